# The libraries of the Windows build, none of which Debian ships for mingw-w64.

enable_language(C)

# nlohmann/json is header-only, but adding /usr/include to the search path would put the build
# machine's C headers before mingw's own: a folder holding only the "nlohmann" directory is added.
find_path(PLIMO_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(nlohmann_only ${CMAKE_BINARY_DIR}/nlohmann-only)
file(MAKE_DIRECTORY ${nlohmann_only})
file(CREATE_LINK ${PLIMO_NLOHMANN_DIR}/nlohmann ${nlohmann_only}/nlohmann SYMBOLIC)
add_library(plimo_nlohmann_json INTERFACE)
target_include_directories(plimo_nlohmann_json SYSTEM INTERFACE ${nlohmann_only})

# The Brotli decoder, compiled from the C sources of Debian's brotli source package, which the
# Windows build script fetches at build time (scripts/fetch-debian-source.sh).
set(PLIMO_BROTLI_SOURCE_DIR "" CACHE PATH "Unpacked brotli source package (its c/ folder is used)")
if(NOT EXISTS "${PLIMO_BROTLI_SOURCE_DIR}/c/include/brotli/decode.h")
  message(FATAL_ERROR "PLIMO_BROTLI_SOURCE_DIR must name an unpacked brotli source package")
endif()
file(GLOB brotlidec_sources ${PLIMO_BROTLI_SOURCE_DIR}/c/common/*.c ${PLIMO_BROTLI_SOURCE_DIR}/c/dec/*.c)
add_library(plimo_brotlidec STATIC ${brotlidec_sources})
target_include_directories(plimo_brotlidec SYSTEM PUBLIC ${PLIMO_BROTLI_SOURCE_DIR}/c/include)

# libspng, for the checks of clipboard images, compiled from Debian's libspng source package (fetched
# like Brotli's) on the zlib Debian builds for mingw-w64.
set(PLIMO_SPNG_SOURCE_DIR "" CACHE PATH "Unpacked libspng source package (its spng/ folder is used)")
if(NOT EXISTS "${PLIMO_SPNG_SOURCE_DIR}/spng/spng.h")
  message(FATAL_ERROR "PLIMO_SPNG_SOURCE_DIR must name an unpacked libspng source package")
endif()
find_package(ZLIB REQUIRED)
add_library(plimo_spng STATIC ${PLIMO_SPNG_SOURCE_DIR}/spng/spng.c)
target_include_directories(plimo_spng SYSTEM PUBLIC ${PLIMO_SPNG_SOURCE_DIR}/spng)
# Linked statically, as the rest of the Windows build.
target_compile_definitions(plimo_spng PUBLIC SPNG_STATIC)
target_link_libraries(plimo_spng PUBLIC ZLIB::ZLIB)

# GoogleTest from Debian's sources, built with the cross compiler.
set(PLIMO_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${PLIMO_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
