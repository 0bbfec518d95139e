# Fails when an npm package's version is not the one given: the web app's kit is released with
# the shell and names the shell's version.
#   cmake -DPACKAGE=<package.json> -DVERSION=<version> -P check-package-version.cmake
file(READ ${PACKAGE} manifest)
string(JSON version ERROR_VARIABLE error GET "${manifest}" version)
if(error)
  message(FATAL_ERROR "${PACKAGE} has no version: ${error}")
endif()
if(NOT version STREQUAL VERSION)
  message(FATAL_ERROR "${PACKAGE} says version ${version}, the shell is ${VERSION}: set the same version in both")
endif()
