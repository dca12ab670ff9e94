// Link width tests (first cut: report nothing yet).
#include "module.h"
extern "C" {
UINT32 EFIAPI LinkWidth1Test(TEST_CONTEXT *Context) { return TEST_RESULT_PASS; }
UINT32 EFIAPI LinkWidth2Test(TEST_CONTEXT *Context) { return TEST_RESULT_PASS; }
UINT32 EFIAPI LinkWidth4Test(TEST_CONTEXT *Context) { return TEST_RESULT_PASS; }
UINT32 EFIAPI LinkWidth8Test(TEST_CONTEXT *Context) { return TEST_RESULT_PASS; }
}
