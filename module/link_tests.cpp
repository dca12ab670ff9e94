// PCI Express link width tests: one check that identifies the controller in
// the log and compares its negotiated link width with an expected width (or,
// with an expected width of 0, with the width the controller and the PCI
// root bridge above it can both reach), and the four registered tests.
#include "efilib.h"
#include "module.h"
#include "pci_config.h"
#include "support.h"

namespace {

// Check results of VerifyLinkWidth.
constexpr UINT32 kCheckPassed = 0;
constexpr UINT32 kCheckNoLinkStatus = 1;
constexpr UINT32 kCheckWidthMismatch = 2;
constexpr UINT32 kCheckNoParentLinkStatus = 3;

// A failed check becomes the error-table code of the same meaning.
constexpr UINT32 kCheckToResultCode = 0x40000004u;

constexpr UINT32 kNameChars = 64;

// Returns the identification of a function as logged: failed reads give 0.
// The values are only logged, so a failed read does not end the test.
pci::Identity LoggedIdentity(VOID *Io, UINT16 AccessKind) {
  pci::Identity Identity;
  (VOID) pci::ReadIdentity(Io, AccessKind, &Identity);
  return Identity;
}

// Logs the identification of a function on Controller's log.
// IDs and class code, then the class, subclass and programming-interface
// names. Parent selects the parent node's lines instead of the controller's
// own.
VOID LogIdentity(EFI_HANDLE Controller, const pci::Identity &Identity, BOOLEAN Parent) {
  LogPrintAscii(Controller, TXT3,
                Parent ? "Parent node: VendorID=%x, DeviceID=%x, Class Code=%08x\n"
                       : "VendorID=%x, DeviceID=%x, Class Code=%08x\n",
                (UINT32)Identity.VendorId, (UINT32)Identity.DeviceId, Identity.ClassCode);

  CHAR8 *ClassName = (CHAR8 *)gDefaultName;
  CHAR8 *SubclassName = (CHAR8 *)gDefaultName;
  CHAR8 *ProgIfName = (CHAR8 *)gDefaultName;
  GetClassNames(Identity.ClassCode, &ClassName, &SubclassName, &ProgIfName);
  CHAR16 ClassText[kNameChars];
  CHAR16 SubclassText[kNameChars];
  CHAR16 ProgIfText[kNameChars];
  AsciiToWide(ClassName, ClassText, kNameChars);
  AsciiToWide(SubclassName, SubclassText, kNameChars);
  AsciiToWide(ProgIfName, ProgIfText, kNameChars);
  LogPrintAscii(Controller, TXT3, Parent ? "Parent node: %s - %s - %s\n" : "%s - %s - %s\n",
                ClassText, SubclassText, ProgIfText);
}

// Parent-node mode of VerifyLinkWidth; returns a check result.
// It finds the PCI root bridge that owns the controller's parent path, logs
// its identification and link widths and checks Negotiated against the
// smaller of the two maximum widths. The parent path is freed on every path
// once delivered.
UINT32 VerifyAgainstParent(EFI_HANDLE Controller, UINT16 Negotiated, UINT16 Maximum) {
  LogPrintAscii(Controller, TXT1, "Get linkwidth status from parent node.\n");

  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  EFI_STATUS Status =
      HandleInterface(Controller, &gEfiDevicePathProtocolGuid, (VOID **)&Path);
  if (EFI_ERROR(Status)) {
    LogPrintAscii(Controller, TXT1, "HandleProtocol returns error = %" UINTN_FLAG "d\n", Status);
    return kCheckNoParentLinkStatus;
  }

  EFI_DEVICE_PATH_PROTOCOL *ParentPath = NULL;
  Status = GetParentDevicePath(Path, &ParentPath);
  if (EFI_ERROR(Status)) {
    LogPrintAscii(Controller, TXT1, "GetParentDevicePath returns error = %" UINTN_FLAG "d\n",
                  Status);
    return kCheckNoParentLinkStatus;
  }
  if (ParentPath == NULL) {
    // Success without a path: there is no status to name, only the absence.
    LogPrintAscii(Controller, TXT1, "GetParentDevicePath returns no parent path\n");
    return kCheckNoParentLinkStatus;
  }

  // LocateDevicePath moves the cursor; the pool block is the path itself.
  EFI_DEVICE_PATH_PROTOCOL *Cursor = ParentPath;
  EFI_HANDLE RootBridge = NULL;
  Status = gBootServices->LocateDevicePath(&gEfiPciRootBridgeIoProtocolGuid, &Cursor, &RootBridge);
  PoolFree(ParentPath);
  if (EFI_ERROR(Status)) {
    LogPrintAscii(Controller, TXT1, "LocateDevicePath returns error = %" UINTN_FLAG "d\n", Status);
    return kCheckNoParentLinkStatus;
  }

  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo = NULL;
  if (!EFI_ERROR(HandleInterface(RootBridge, &gEfiPciRootBridgeIoProtocolGuid,
                                               (VOID **)&RootBridgeIo)) &&
      RootBridgeIo != NULL) {
    LogIdentity(Controller, LoggedIdentity(RootBridgeIo, PCI_ACCESS_ROOT_BRIDGE_IO), TRUE);
  }

  UINT16 ParentNegotiated = 0;
  UINT16 ParentMaximum = 0;
  if (EFI_ERROR(GetPcieLinkStatus(RootBridge, &ParentNegotiated, &ParentMaximum)) ||
      (ParentNegotiated == 0 && ParentMaximum == 0)) {
    LogPrintAscii(Controller, TXT1, "Couldn't get link width status for the parent node\n");
    return kCheckNoParentLinkStatus;
  }
  LogPrintAscii(Controller, TXT3, "Parent node: Max link width = %d, Negotiated link width = %d\n",
                (UINT32)ParentMaximum, (UINT32)ParentNegotiated);

  UINT16 Expected = Maximum < ParentMaximum ? Maximum : ParentMaximum;
  if (Negotiated == Expected) return kCheckPassed;
  LogPrintAscii(Controller, TXT1, "The negotiated linkwidth (%d) does not equal to expected (%d)\n",
                (UINT32)Negotiated, (UINT32)Expected);
  return kCheckWidthMismatch;
}

// Runs and reports the check for one test; returns the test result code.
// The code is 0, or the check result plus 0x40000004, reported for the
// context's controller under TestId.
UINT32 RunLinkWidthTest(TEST_CONTEXT *Context, UINT32 TestId, UINT16 ExpectedWidth) {
  UINT32 Check = VerifyLinkWidth(Context, ExpectedWidth);
  UINT32 Code = Check == kCheckPassed ? TEST_RESULT_PASS : Check + kCheckToResultCode;
  ReportResult(Context != NULL ? Context->ControllerHandle : NULL, TestId, Code);
  return Code;
}

}  // namespace

extern "C" {

// Checks the controller's PCI Express link width; returns 0 when it passed.
// The controller is Context's ControllerHandle: its identification and widths
// are logged, then the negotiated width is compared with ExpectedWidth, or in
// parent-node mode (ExpectedWidth 0) with the smaller of its own and its root
// bridge's maximum widths. Other results: 1 link status not obtained, 2 width
// mismatch, 3 parent status not obtained.
UINT32 VerifyLinkWidth(TEST_CONTEXT *Context, UINT16 ExpectedWidth) {
  // Without a context there is no controller to read or to log against.
  if (Context == NULL) return kCheckNoLinkStatus;
  EFI_HANDLE Controller = Context->ControllerHandle;

  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  EFI_STATUS Status =
      HandleInterface(Controller, &gEfiPciIoProtocolGuid, (VOID **)&PciIo);
  if (!EFI_ERROR(Status) && PciIo == NULL) Status = EFI_NOT_FOUND;  // no interface delivered
  if (EFI_ERROR(Status)) {
    LogPrintAscii(Controller, TXT1, "HandleProtocol returns error (%" UINTN_FLAG "d).\n", Status);
    return kCheckNoLinkStatus;
  }

  // Identification first, so it is in the log also when the link read fails.
  LogIdentity(Controller, LoggedIdentity(PciIo, PCI_ACCESS_PCI_IO), FALSE);

  UINT16 Negotiated = 0;
  UINT16 Maximum = 0;
  // The PCI I/O found above is the one the link is read through.
  if (EFI_ERROR(ReadPcieLinkStatus(Controller, PciIo, PCI_ACCESS_PCI_IO, &Negotiated, &Maximum))) {
    LogPrintAscii(Controller, TXT1, "Couldn't get pci-e link status.\n");
    return kCheckNoLinkStatus;
  }
  LogPrintAscii(Controller, TXT3, "Max link width = %d, Negotiated link width = %d\n",
                (UINT32)Maximum, (UINT32)Negotiated);

  if (ExpectedWidth == 0) return VerifyAgainstParent(Controller, Negotiated, Maximum);

  if (Negotiated == ExpectedWidth) {
    LogPrintAscii(Controller, TXT2,
                  "Link width verification test passed (actual: %d, expected: %d)\n",
                  (UINT32)Negotiated, (UINT32)ExpectedWidth);
    return kCheckPassed;
  }
  LogPrintAscii(Controller, TXT1, "The negotiated linkwidth (%d) does not equal to expected (%d)\n",
                (UINT32)Negotiated, (UINT32)ExpectedWidth);
  return kCheckWidthMismatch;
}

// The four registered link width tests; each returns its result code.
// Each checks for its width and reports the code under its test number.
UINTN EFIAPI LinkWidth1Test(TEST_CONTEXT *Context) {
  return RunLinkWidthTest(Context, TEST_ID_LINK_WIDTH_1, 1);
}

UINTN EFIAPI LinkWidth2Test(TEST_CONTEXT *Context) {
  return RunLinkWidthTest(Context, TEST_ID_LINK_WIDTH_2, 2);
}

UINTN EFIAPI LinkWidth4Test(TEST_CONTEXT *Context) {
  return RunLinkWidthTest(Context, TEST_ID_LINK_WIDTH_4, 4);
}

UINTN EFIAPI LinkWidth8Test(TEST_CONTEXT *Context) {
  return RunLinkWidthTest(Context, TEST_ID_LINK_WIDTH_8, 8);
}

}  // extern "C"
