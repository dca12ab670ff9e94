# Replays the committed corpus of every fuzz target (clang, libFuzzer,
# 32-bit); fails on any crash or sanitizer report.
add_test(NAME fuzz_replay COMMAND ${CMAKE_CURRENT_LIST_DIR}/fuzz.sh replay)
set_tests_properties(fuzz_replay PROPERTIES LABELS fuzz TIMEOUT 900)
