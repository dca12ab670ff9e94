# Replays the committed corpus of every fuzz target (clang, libFuzzer), built
# for each architecture of the host tests: fuzz_replay for IA32 (32-bit),
# fuzz_replay_x64 for X64 (64-bit, the same corpora); each fails on any crash
# or sanitizer report.
add_test(NAME fuzz_replay COMMAND ${CMAKE_CURRENT_LIST_DIR}/fuzz.sh replay)
set_tests_properties(fuzz_replay PROPERTIES LABELS fuzz TIMEOUT 900)
add_test(NAME fuzz_replay_x64 COMMAND ${CMAKE_CURRENT_LIST_DIR}/fuzz.sh replay)
set_tests_properties(fuzz_replay_x64 PROPERTIES LABELS fuzz TIMEOUT 900
  ENVIRONMENT FUZZ_ARCH=x64)
