# post_step_fixture_warnings: the warnings the program and the tests are kept clean of, errors
# when POST_STEP_FIXTURE_WARNINGS_AS_ERRORS is on. Linked privately by every target here, so
# nothing of it reaches a host's own targets.
add_library(post_step_fixture_warnings INTERFACE)
if(MSVC)
  # /W4 holds the shadowing and narrowing warnings; C4365 (signed/unsigned) is off unless asked for.
  target_compile_options(post_step_fixture_warnings INTERFACE /W4 /permissive- /w44365
                         $<$<BOOL:${POST_STEP_FIXTURE_WARNINGS_AS_ERRORS}>:/WX>)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(post_step_fixture_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    $<$<BOOL:${POST_STEP_FIXTURE_WARNINGS_AS_ERRORS}>:-Werror>)
endif()
