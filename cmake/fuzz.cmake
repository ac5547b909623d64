# libFuzzer targets, built with clang: fuzz_utf8 and fuzz_seam_record. Run one with its
# seed corpus, e.g.  build-fuzz/fuzz_utf8 -max_total_time=30 corpus-copy/ src/fuzz_corpus/utf8
set(fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
target_compile_options(post_step_fixture_core PRIVATE -fsanitize=fuzzer-no-link,address,undefined
                       -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
target_link_options(post_step_fixture_core INTERFACE -fsanitize=address,undefined)
foreach(name utf8 seam_record)
  add_executable(fuzz_${name} src/${name}_fuzz.cpp)
  target_compile_options(fuzz_${name} PRIVATE ${fuzz_flags})
  target_link_options(fuzz_${name} PRIVATE ${fuzz_flags})
  target_link_libraries(fuzz_${name} PRIVATE post_step_fixture_core)
endforeach()
