# Firmware tests: whole diagnostic passes in QEMU with IA32 and x64 OVMF, one
# test per scenario of fw_scenarios.py here (the scenarios, their expected
# values and their time limits live there; the x64 ones are named fw_NAME_x64).
# Registered only when the images were built (EFI_IMAGE_DIR, set by `make test`,
# with EFI_SIGNED_DIR and EFI_KEYS_DIR for the Secure Boot scenarios and
# EFI_TEST_IMAGE_DIR for the test-only images of make test-images; the x64
# scenarios when EFI_IMAGE_DIR_X64 is set too, with EFI_SIGNED_DIR_X64 and
# EFI_TEST_IMAGE_DIR_X64). Each scenario boots in 5 to 45 seconds under TCG;
# the time limits leave room for a slow, loaded machine, and a run that hangs
# fails by fwrun's own timeout with the last transcript lines shown.
set(EFI_IMAGE_DIR_X64 "" CACHE PATH "Directory with the built X64 EFI images")
set(EFI_SIGNED_DIR_X64 "" CACHE PATH "Directory with the X64 images signed with the test key set")
set(EFI_TEST_IMAGE_DIR_X64 "" CACHE PATH "Directory with the X64 test-only images")
if(EFI_IMAGE_DIR)
  # The scenarios and their time limits, from fw_scenarios.py itself;
  # an edit of it configures again.
  set(FW_SCENARIOS_PY ${CMAKE_CURRENT_LIST_DIR}/fw_scenarios.py)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${FW_SCENARIOS_PY})
  execute_process(COMMAND python3 ${FW_SCENARIOS_PY} --ctest
    OUTPUT_VARIABLE FW_SCENARIOS RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tests/firmware/fw_scenarios.py --ctest failed (${status})")
  endif()
  string(REPLACE "\n" ";" FW_SCENARIOS "${FW_SCENARIOS}")
  list(FILTER FW_SCENARIOS EXCLUDE REGEX "^$")
  if(NOT EFI_IMAGE_DIR_X64)
    list(FILTER FW_SCENARIOS EXCLUDE REGEX "^[^ ]*_x64 ")
  endif()
  set(FW_ARGS)
  if(EFI_SIGNED_DIR AND EFI_KEYS_DIR)
    set(FW_ARGS --signed ${EFI_SIGNED_DIR} --keys ${EFI_KEYS_DIR})
  endif()
  if(EFI_TEST_IMAGE_DIR)
    list(APPEND FW_ARGS --test-images ${EFI_TEST_IMAGE_DIR})
  endif()
  if(EFI_IMAGE_DIR_X64)
    list(APPEND FW_ARGS --images-x64 ${EFI_IMAGE_DIR_X64})
  endif()
  if(EFI_SIGNED_DIR_X64)
    list(APPEND FW_ARGS --signed-x64 ${EFI_SIGNED_DIR_X64})
  endif()
  if(EFI_TEST_IMAGE_DIR_X64)
    list(APPEND FW_ARGS --test-images-x64 ${EFI_TEST_IMAGE_DIR_X64})
  endif()
  foreach(entry ${FW_SCENARIOS})
    string(REPLACE " " ";" parts ${entry})
    list(GET parts 0 name)
    list(GET parts 1 seconds)
    add_test(NAME fw_${name}
      COMMAND python3 ${FW_SCENARIOS_PY}
              --images ${EFI_IMAGE_DIR} ${FW_ARGS} --out ${CMAKE_BINARY_DIR}/fw ${name})
    # The longest scenarios start first under ctest -j (COST orders them).
    set_tests_properties(fw_${name} PROPERTIES LABELS firmware TIMEOUT ${seconds}
      COST ${seconds})
  endforeach()
endif()
