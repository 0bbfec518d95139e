# Benchmarks of the desktop program (bench/run-desktop.sh builds and runs them in a Release build):
#   bridge_floor          the bare WebKit round trips the bridge is compared with
#   plimo-desktop-timed   the shell with its commands stamped on arrival and answer
#   paint_watch           starts a program and times when colours first show on the X screen
#   bare_window           GTK + WebKitGTK alone showing the start page: the start-up baseline
# The floor program reads the shell's page end of its channel from the source tree at run time and
# loads the shell's web-process extension from this build, so that it always measures the channel
# as it is.
# Only next to the desktop program: without it (PLIMO_DESKTOP=OFF) there is nothing to measure.
if(NOT TARGET plimo_linux)
  return()
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
pkg_check_modules(BENCH_GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(BENCH_WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(BENCH_X11 REQUIRED IMPORTED_TARGET x11)

# The same GLib posting helper as the shell, so the floor's thread hop costs what the shell's does.
add_executable(bridge_floor ${CMAKE_CURRENT_LIST_DIR}/bridge_floor.cpp
               ${CMAKE_SOURCE_DIR}/src/platform/linux/glib/post_to_context.cpp)
target_include_directories(bridge_floor PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_features(bridge_floor PRIVATE cxx_std_20)
target_compile_options(bridge_floor PRIVATE ${warnings})
target_compile_definitions(bridge_floor PRIVATE PLIMO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(bridge_floor PRIVATE PkgConfig::BENCH_GTK3 PkgConfig::BENCH_WEBKITGTK
                      nlohmann_json::nlohmann_json Threads::Threads)

# The floor measures the shell's own channel: its web-process extension, from this build.
target_compile_definitions(bridge_floor PRIVATE PLIMO_BENCH_EXTENSION_DIR="${CMAKE_BINARY_DIR}/web-extensions")
add_dependencies(bridge_floor plimo-invoke)

add_executable(paint_watch ${CMAKE_CURRENT_LIST_DIR}/paint_watch.cpp)
target_compile_features(paint_watch PRIVATE cxx_std_20)
target_compile_options(paint_watch PRIVATE ${warnings})
target_link_libraries(paint_watch PRIVATE PkgConfig::BENCH_X11)

add_executable(plimo-desktop-timed ${CMAKE_CURRENT_LIST_DIR}/timed_main.cpp)
target_compile_options(plimo-desktop-timed PRIVATE ${warnings})
target_link_libraries(plimo-desktop-timed PRIVATE plimo_linux)

# The start page's own file, uncompressed, for the bare window that shows it as the baseline.
set(bare_page_source ${CMAKE_BINARY_DIR}/generated/bare_start_page.cpp)
add_custom_command(
  OUTPUT ${bare_page_source}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/web-assets/index.html -DOUTPUT=${bare_page_source}
          -DSYMBOL=bare_start_page -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/web-assets/index.html ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  VERBATIM)
add_executable(bare_window ${CMAKE_CURRENT_LIST_DIR}/bare_window.cpp ${bare_page_source})
target_compile_features(bare_window PRIVATE cxx_std_20)
target_compile_options(bare_window PRIVATE ${warnings})
target_link_libraries(bare_window PRIVATE PkgConfig::BENCH_GTK3 PkgConfig::BENCH_WEBKITGTK)
