// Connect step of the entry (first cut): locate the running test-support
// driver; loading it from the boot volume comes later.
#include "efilib.h"
#include "support.h"

extern "C" EFI_STATUS TestSupportBootstrap(EFI_HANDLE ImageHandle) {
  EFI_STATUS Status =
      gBootServices->LocateProtocol(&gTestSupportProtocolGuid, NULL, (VOID **)&gTestSupport);
  if (gTestSupport != NULL) gTestModuleProtocol.ImageHandle = ImageHandle;
  return Status;
}
