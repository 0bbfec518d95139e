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
# Windows build script fetches at build time (scripts/fetch-brotli-source.sh).
set(PLIMO_BROTLI_SOURCE_DIR "" CACHE PATH "Unpacked brotli source package (its c/ folder is used)")
if(NOT EXISTS "${PLIMO_BROTLI_SOURCE_DIR}/c/include/brotli/decode.h")
  message(FATAL_ERROR "PLIMO_BROTLI_SOURCE_DIR must name an unpacked brotli source package")
endif()
file(GLOB brotlidec_sources ${PLIMO_BROTLI_SOURCE_DIR}/c/common/*.c ${PLIMO_BROTLI_SOURCE_DIR}/c/dec/*.c)
add_library(plimo_brotlidec STATIC ${brotlidec_sources})
target_include_directories(plimo_brotlidec SYSTEM PUBLIC ${PLIMO_BROTLI_SOURCE_DIR}/c/include)

# GoogleTest from Debian's sources, built with the cross compiler.
set(PLIMO_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${PLIMO_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
