# Adds the desktop benchmarks to a build of the whole tree without touching its CMake files:
# bench/run-desktop.sh configures with -DCMAKE_PROJECT_INCLUDE=<this file>, which runs at the end
# of the top-level project() call, too early for the shell's targets; the deferred include runs
# once the top level has defined them. (A deferred call reads its variables when it runs.)
set(PLIMO_BENCH_DESKTOP_TARGETS ${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
cmake_language(DEFER CALL include ${PLIMO_BENCH_DESKTOP_TARGETS})
