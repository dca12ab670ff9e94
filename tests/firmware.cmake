# Firmware tests: whole diagnostic passes in QEMU with IA32 OVMF, one test per
# scenario of tools/fw_scenarios.py (the scenarios and their expected values
# live there). Registered only when the images were built (EFI_IMAGE_DIR, set
# by `make test`, with EFI_SIGNED_DIR and EFI_KEYS_DIR for the Secure Boot
# scenarios and EFI_TEST_IMAGE_DIR for the test-only images of make
# test-images). Each scenario boots in 5 to 45 seconds under TCG; the
# timeouts leave room for a slow, loaded machine, and a run that hangs fails
# by fwrun's own timeout with the last transcript lines shown.
if(EFI_IMAGE_DIR)
  set(FW_SCENARIOS
    spine:240 preloaded:240 connect-fails:240 no-module:240 widths:300 conventional:300
    no-driver:240 mix:300 many:420 shell:420 secure-boot:240 secure-unsigned-support:240
    secure-unsigned-module:240 usb:240 choose:300 stop-on-failure:240
    shell-bootstrap:420 hostile:240 hostile-nvram:600 soak:420 shell-unload:300
    shell-unloadable:300 shell-reconnect:360 shell-network:300)
  set(FW_ARGS)
  if(EFI_SIGNED_DIR AND EFI_KEYS_DIR)
    set(FW_ARGS --signed ${EFI_SIGNED_DIR} --keys ${EFI_KEYS_DIR})
  endif()
  if(EFI_TEST_IMAGE_DIR)
    list(APPEND FW_ARGS --test-images ${EFI_TEST_IMAGE_DIR})
  endif()
  foreach(entry ${FW_SCENARIOS})
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 name)
    list(GET parts 1 seconds)
    add_test(NAME fw_${name}
      COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/fw_scenarios.py
              --images ${EFI_IMAGE_DIR} ${FW_ARGS} --out ${CMAKE_BINARY_DIR}/fw ${name})
    set_tests_properties(fw_${name} PROPERTIES LABELS firmware TIMEOUT ${seconds})
  endforeach()
endif()
