# cmake -DNM=... -DEXECUTABLE=... -P check_no_thread_library.cmake
# Fails when EXECUTABLE has a thread library linked in (its symbols name pthread), or has no
# symbols to tell by.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${NM}" "${EXECUTABLE}" OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed OR NOT symbols MATCHES "[ \t]main\n")
  message(FATAL_ERROR "${NM} found no symbol table in ${EXECUTABLE}, so it cannot tell what is linked in")
endif()
string(REGEX MATCHALL "[^\n]*[Pp][Tt][Hh][Rr][Ee][Aa][Dd][^\n]*" threads "${symbols}")
if(threads)
  list(JOIN threads "\n" listing)
  message(FATAL_ERROR "${EXECUTABLE} has a thread library linked in:\n${listing}")
endif()
message(STATUS "${EXECUTABLE}: no thread library")
