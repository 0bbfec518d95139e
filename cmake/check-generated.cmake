# Fails when the file a tool prints differs from the copy kept in the repository.
#   cmake -DTOOL=<program> -DEXPECTED=<file> -DREMEDY=<text> -P check-generated.cmake
execute_process(COMMAND ${TOOL} OUTPUT_VARIABLE printed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed: ${status}")
endif()
file(READ ${EXPECTED} kept)
if(NOT printed STREQUAL kept)
  message(FATAL_ERROR "${EXPECTED} is not what ${TOOL} prints: ${REMEDY}")
endif()
