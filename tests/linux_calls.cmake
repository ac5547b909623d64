# cmake -DVALGRIND=... -DPROGRAM=... -DINPUT=FILE -DPORTABLE=ON|OFF -P linux_calls.cmake
# Runs PROGRAM on a large piped input, once recording it and once not, and lists its system
# calls (valgrind --trace-syscalls). A Linux build must make each of Linux's own calls the
# platform layer uses, a portable build none of them: so the portable lane really runs the
# code macOS and the BSDs run, and the Linux build keeps what makes it fast.
cmake_minimum_required(VERSION 3.25)
# Each call, and the pattern of it in valgrind's trace (fcntl by its command's number).
set(calls "splice=sys_splice \\(" "mremap=sys_mremap \\(" "madvise=sys_madvise \\("
          "F_GETPIPE_SZ=sys_fcntl \\( 0, 1032 \\)" "F_SETPIPE_SZ=sys_fcntl[^(]*\\( 0, 1031,")
string(REPEAT "0123456789abcdef" 524288 large_input)  # 8 MiB: grows the memory, crosses large pages
file(WRITE "${INPUT}" "${large_input}")
set(trace "")
foreach(seam IN ITEMS "${INPUT}.record" "")
  set(environment POST_FIXTURE_MODE=empty)
  if(seam)
    list(APPEND environment "POST_FIXTURE_SEAM_OUT=${seam}")
  endif()
  # Piped, as a host sends it: splice and the pipe's width apply only to a pipe.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E cat "${INPUT}"
                  COMMAND "${CMAKE_COMMAND}" -E env ${environment} "${VALGRIND}" --tool=none --trace-syscalls=yes "${PROGRAM}"
                  RESULT_VARIABLE status ERROR_VARIABLE run_trace)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} exited with ${status}:\n${run_trace}")
  endif()
  string(APPEND trace "${run_trace}")
endforeach()
set(wrong "")
foreach(call IN LISTS calls)
  string(REGEX MATCH "^[^=]+" name "${call}")
  string(REGEX REPLACE "^[^=]+=" "" pattern "${call}")
  if(trace MATCHES "${pattern}")
    set(made ON)
  else()
    set(made OFF)
  endif()
  if(PORTABLE AND made)
    list(APPEND wrong "${name} made by a portable build")
  elseif(NOT PORTABLE AND NOT made)
    list(APPEND wrong "${name} not made by a Linux build")
  else()
    message(STATUS "${name}: made ${made}")
  endif()
endforeach()
if(wrong)
  list(JOIN wrong "\n" listing)
  message(FATAL_ERROR "${listing}")
endif()
