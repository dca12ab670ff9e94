// Forwarders into the test-support driver (first cut: the two that Unload
// and Stop need).
#include "support.h"

extern "C" {
TEST_SUPPORT_PROTOCOL *gTestSupport;

VOID DestroyDevice(EFI_HANDLE Controller) {
  TEST_SUPPORT_PROTOCOL *Ts = gTestSupport;
  if (Ts == NULL) return;
  ((UINTN(EFIAPI *)(EFI_HANDLE))Ts->Slot[TS_SLOT_DESTROY_DEVICE])(Controller);
}

VOID UnregisterTests(EFI_HANDLE Controller) {
  TEST_SUPPORT_PROTOCOL *Ts = gTestSupport;
  if (Ts == NULL) return;
  ((UINTN(EFIAPI *)(EFI_HANDLE))Ts->Slot[TS_SLOT_UNREGISTER_TESTS])(Controller);
}
}
