// MAC address verification test (first cut: reports nothing yet).
#include "module.h"
extern "C" UINT32 EFIAPI MacAddressTest(TEST_CONTEXT *Context) { return TEST_RESULT_PASS; }
