# cmake -DVALGRIND=... -DPROGRAM=... -DINPUT=FILE -DPORTABLE=ON|OFF -P linux_calls.cmake
# Runs PROGRAM on a large piped input, once recording it and once not, and lists its system
# calls (valgrind --trace-syscalls). A Linux build must make each of Linux's own calls the
# platform layer uses, a portable build none of them: so the portable lane really runs the
# code macOS and the BSDs run, and the Linux build keeps what makes it fast. Either way the
# record reaches the file in writes of at most 128 KiB, and a run that records nothing, with
# nothing on its standard input, maps no memory.
cmake_minimum_required(VERSION 3.25)
set(record_piece 131072)
# Each call, and the pattern of it in valgrind's trace (fcntl by its command's number).
set(calls "splice=sys_splice \\(" "mremap=sys_mremap \\(" "madvise=sys_madvise \\("
          "F_GETPIPE_SZ=sys_fcntl \\( 0, 1032 \\)" "F_SETPIPE_SZ=sys_fcntl[^(]*\\( 0, 1031,")
string(REPEAT "0123456789abcdef" 524288 large_input)  # 8 MiB: grows the memory, crosses large pages
file(WRITE "${INPUT}" "${large_input}")
# The calls the program makes itself, from its first (blocking SIGPIPE) on, leaving out the
# dynamic loader's, in `trace_variable`. Piped, as a host sends it, unless `stdin_file` is
# given: splice and the pipe's width apply only to a pipe.
function(trace_program trace_variable seam stdin_file)
  set(environment POST_FIXTURE_MODE=empty)
  if(seam)
    list(APPEND environment "POST_FIXTURE_SEAM_OUT=${seam}")
  endif()
  set(traced "${CMAKE_COMMAND}" -E env ${environment} "${VALGRIND}" --tool=none --trace-syscalls=yes "${PROGRAM}")
  if(stdin_file)
    execute_process(COMMAND ${traced} INPUT_FILE "${stdin_file}" RESULT_VARIABLE status ERROR_VARIABLE run_trace)
  else()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E cat "${INPUT}" COMMAND ${traced}
                    RESULT_VARIABLE status ERROR_VARIABLE run_trace)
  endif()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} exited with ${status}:\n${run_trace}")
  endif()
  string(FIND "${run_trace}" "sys_rt_sigprocmask" own)
  string(SUBSTRING "${run_trace}" ${own} -1 run_trace)
  set(${trace_variable} "${run_trace}" PARENT_SCOPE)
endfunction()

set(wrong "")
set(seam "${INPUT}.record")
trace_program(recording "${seam}" "")
trace_program(draining "" "")
string(APPEND trace "${recording}${draining}")

# The seam's descriptor, from the result of the call that opened it.
string(FIND "${recording}" "(${seam}), " at)
string(SUBSTRING "${recording}" ${at} -1 after_open)
string(REGEX MATCH "Success\\(0x([0-9a-f]+)\\)" descriptor "${after_open}")
math(EXPR seam_descriptor "0x${CMAKE_MATCH_1}")
string(REGEX MATCHALL "sys_write \\( ${seam_descriptor}, 0x[0-9a-f]+, [0-9]+ \\)" record_writes "${after_open}")
list(LENGTH record_writes record_write_count)
file(SIZE "${INPUT}" input_size)
math(EXPR fewest_writes "${input_size} / ${record_piece}")
if(record_write_count LESS fewest_writes)
  list(APPEND wrong "the record took ${record_write_count} writes, fewer than ${input_size} bytes in pieces of ${record_piece}")
endif()
foreach(write IN LISTS record_writes)
  string(REGEX MATCH "[0-9]+ \\)$" size "${write}")
  string(REGEX REPLACE " \\)$" "" size "${size}")
  if(size GREATER record_piece)
    list(APPEND wrong "a write of ${size} bytes to the record, more than ${record_piece}")
  endif()
endforeach()
message(STATUS "the record: ${record_write_count} writes to descriptor ${seam_descriptor}")

trace_program(empty_input "" /dev/null)
if(empty_input MATCHES "sys_mmap")
  list(APPEND wrong "a run with nothing to read and nothing to record mapped memory:\n${empty_input}")
endif()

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
