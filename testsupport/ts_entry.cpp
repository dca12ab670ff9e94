// Entry point of the stand-in test-support driver (TestSupport.efi): it
// installs TEST_SUPPORT_PROTOCOL and its own control protocol, watches for
// modules announcing TEST_MODULE_PROTOCOL and connects the PCI controllers
// again when one does, so that the module's Start runs with the stand-in
// present.
#include "testsupport.h"

extern "C" {

// Event and task priority values of the boot services (EFI 1.10).
#define TS_EVT_NOTIFY_SIGNAL 0x00000200u
#define TS_TPL_CALLBACK 8u

TS_STATE gTsState;
EFI_GUID gTsModuleProtocolGuid = TEST_MODULE_PROTOCOL_GUID;
EFI_GUID gTsSupportProtocolGuid = TEST_SUPPORT_PROTOCOL_GUID;
EFI_GUID gTsPropertyProtocolGuid = TEST_PROPERTY_PROTOCOL_GUID;
TEST_SUPPORT_PROTOCOL gTsProtocol;

// ---- Control protocol ---------------------------------------------------------

// Connects every handle of the platform, recursively, with every driver.
// Failures of single handles are normal (most handles have no driver).
static VOID EFIAPI TsConnectAll(VOID) {
  EFI_STATUS Status = ConnectControllers(NULL, NULL, TRUE, NULL);
  if (EFI_ERROR(Status)) TsLogLine(u"TS: connect: LocateHandleBuffer: %r", Status);
}

// Connects every PCI controller with every driver, not recursively.
// What an announced module needs: its Start on each controller it takes, and
// the drivers that build a controller's network interface (the module reads
// the MAC address from it) started on the same handle. The handles those
// drivers create and everything above them are left alone: connecting the
// whole handle database again costs more the more NICs there are, and
// changes nothing the module sees.
// A platform without PCI controllers has nothing to connect: not an error.
VOID TsConnectPciControllers(VOID) {
  EFI_STATUS Status = ConnectControllers(&gEfiPciIoProtocolGuid, NULL, FALSE, NULL);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    TsLogLine(u"TS: connect: LocateHandleBuffer: %r", Status);
  }
}

static UINT32 EFIAPI TsControlRunPass(VOID) { return TsRunPass(); }

static UINT32 EFIAPI TsControlDeviceCount(VOID) {
  UINT32 Count = 0;
  for (TS_DEVICE *Device = gTsState.Devices; Device != NULL; Device = Device->Next) Count++;
  return Count;
}

// The Index-th device in creation order.
static EFI_STATUS EFIAPI TsControlGetDevice(UINT32 Index, EFI_HANDLE *Controller, UINT32 *Number) {
  if (Controller == NULL || Number == NULL) return EFI_INVALID_PARAMETER;
  TS_DEVICE *Device = gTsState.Devices;
  for (; Device != NULL && Index != 0; Index--) Device = Device->Next;
  if (Device == NULL) return EFI_NOT_FOUND;
  *Controller = Device->Controller;
  *Number = Device->Number;
  return EFI_SUCCESS;
}

// A property value of a controller's device, cut to ValueChars characters.
static EFI_STATUS EFIAPI TsControlGetProperty(EFI_HANDLE Controller, const CHAR16 *Name,
                                              CHAR16 *Value, UINT32 ValueChars) {
  if (Name == NULL || Value == NULL || ValueChars == 0) return EFI_INVALID_PARAMETER;
  Value[0] = 0;
  TS_DEVICE *Device = TsFindDevice(Controller);
  if (Device == NULL) return EFI_NOT_FOUND;
  const CHAR16 *Stored = TsFindProperty(Device, Name);
  if (Stored == NULL) return EFI_NOT_FOUND;
  return TsBoundedCopy(Value, ValueChars, Stored) ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}

static UINT32 EFIAPI TsControlResultCount(VOID) { return gTsState.ResultCount; }

static EFI_STATUS EFIAPI TsControlGetResult(UINT32 Index, TS_RESULT *Result) {
  if (Result == NULL) return EFI_INVALID_PARAMETER;
  if (Index >= gTsState.ResultCount) return EFI_NOT_FOUND;
  *Result = gTsState.Results[Index];
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI TsControlGetLog(const CHAR16 **Text, UINTN *Length) {
  if (Text == NULL || Length == NULL) return EFI_INVALID_PARAMETER;
  *Text = gTsState.Log.Text != NULL ? gTsState.Log.Text : u"";
  *Length = gTsState.Log.Length;
  return EFI_SUCCESS;
}

// TRUE when Pointer lies inside [Base, Base + Size).
static BOOLEAN TsInside(const VOID *Pointer, const VOID *Base, UINTN Size) {
  UINTN Address = (UINTN)Pointer;
  UINTN Start = (UINTN)Base;
  return Size != 0 && Address >= Start && Address - Start < Size;
}

// Drops remembered announcements whose protocol is no longer installed.
// So nothing kept points at an interface that went away.
static VOID TsForgetGoneModules(VOID) {
  UINT32 Kept = 0;
  for (UINT32 Index = 0; Index < gTsState.ModuleCount; Index++) {
    VOID *Interface = NULL;
    EFI_STATUS Status = gBootServices->HandleProtocol(gTsState.Modules[Index].Handle,
                                                      &gTsModuleProtocolGuid, &Interface);
    if (!EFI_ERROR(Status) && Interface == gTsState.Modules[Index].Interface) {
      gTsState.Modules[Kept++] = gTsState.Modules[Index];
    }
  }
  gTsState.ModuleCount = Kept;
}

// Counts what the stand-in still holds and its pointers into the given image.
static EFI_STATUS EFIAPI TsControlGetLeftovers(VOID *ImageBase, UINTN ImageSize,
                                               TS_LEFTOVERS *Leftovers) {
  if (Leftovers == NULL) return EFI_INVALID_PARAMETER;
  ByteZero(Leftovers, sizeof(*Leftovers));
  for (TS_DEVICE *Device = gTsState.Devices; Device != NULL; Device = Device->Next) {
    Leftovers->Devices++;
    if (Device->PropertyInstalled) Leftovers->PropertyProtocols++;
  }
  for (TS_REGISTRATION *Entry = gTsState.Registrations; Entry != NULL; Entry = Entry->Next) {
    Leftovers->Registrations++;
    if (TsInside(Entry->Tests, ImageBase, ImageSize)) Leftovers->ReferencesIntoImage++;
    if (TsInside(Entry->Errors, ImageBase, ImageSize)) Leftovers->ReferencesIntoImage++;
    if (TsInside(Entry->Context.ControllerHandle, ImageBase, ImageSize)) {
      Leftovers->ReferencesIntoImage++;
    }
  }
  TsForgetGoneModules();
  for (UINT32 Index = 0; Index < gTsState.ModuleCount; Index++) {
    Leftovers->ModuleProtocols++;
    if (TsInside(gTsState.Modules[Index].Interface, ImageBase, ImageSize)) {
      Leftovers->ReferencesIntoImage++;
    }
  }
  return EFI_SUCCESS;
}

static UINT32 EFIAPI TsControlAnnouncementCount(VOID) { return gTsState.AnnouncementCount; }

static EFI_STATUS EFIAPI TsControlGetTest(EFI_HANDLE Controller, UINT32 Row, UINT32 *TestId) {
  return TsGetTest(Controller, Row, TestId);
}

static EFI_STATUS EFIAPI TsControlRunTest(EFI_HANDLE Controller, UINT32 TestId, UINT32 *Index) {
  return TsRunTest(Controller, TestId, Index);
}

TS_CONTROL_PROTOCOL gTsControl = {
    TS_CONTROL_REVISION,  TsConnectAll,         TsControlRunPass,      TsControlDeviceCount,
    TsControlGetDevice,   TsControlGetProperty, TsControlResultCount,  TsControlGetResult,
    TsControlGetLog,      TsControlGetLeftovers, TsControlAnnouncementCount, TsControlGetTest,
    TsControlRunTest,
};

// ---- Module announcements -------------------------------------------------------

// Notification for TEST_MODULE_PROTOCOL: takes in each newly announced module.
// For a module whose descriptor carries the module signature it remembers
// it, logs its name and connects the PCI controllers again. Runs at
// TPL_CALLBACK.
static VOID EFIAPI TsModuleAnnounced(EFI_EVENT Event, VOID *Context) {
  BOOLEAN Connect = FALSE;
  for (;;) {
    EFI_HANDLE Handle = NULL;
    UINTN Size = sizeof(Handle);
    EFI_STATUS Status = gBootServices->LocateHandle(ByRegisterNotify, NULL,
                                                    gTsState.AnnounceRegistration, &Size, &Handle);
    if (EFI_ERROR(Status)) break;
    VOID *Interface = NULL;
    Status = gBootServices->HandleProtocol(Handle, &gTsModuleProtocolGuid, &Interface);
    if (EFI_ERROR(Status) || Interface == NULL) continue;
    // The descriptor lies its own size (28 bytes on IA32, 48 on X64) before
    // the interface record.
    const TEST_MODULE_INFO *Info =
        (const TEST_MODULE_INFO *)((const UINT8 *)Interface - sizeof(TEST_MODULE_INFO));
    if (Info->Signature != TEST_MODULE_SIGNATURE) {
      TsLogLine(u"TS: module protocol without descriptor signature (0x%08x) ignored",
                Info->Signature);
      continue;
    }
    gTsState.AnnouncementCount++;
    TsLogLine(u"TS: module announced: %s, %d tests", Info->Name, Info->TestCount);
    TsForgetGoneModules();
    if (gTsState.ModuleCount < TS_MAX_MODULES) {
      gTsState.Modules[gTsState.ModuleCount].Handle = Handle;
      gTsState.Modules[gTsState.ModuleCount].Interface = (TEST_MODULE_PROTOCOL *)Interface;
      gTsState.ModuleCount++;
    }
    Connect = TRUE;
  }
  if (Connect) TsConnectPciControllers();
}

// ---- Slot table, entry and unload -------------------------------------------------

// Fills every slot: the module's slots with their functions, others unsupported.
// Every slot the module does not call gets the EFI_UNSUPPORTED function.
// Filled at run time because image code has no global constructors.
VOID TsFillSlotTable(TEST_SUPPORT_PROTOCOL *Protocol) {
  for (UINTN Index = 0; Index < TEST_SUPPORT_SLOT_COUNT; Index++) {
    Protocol->Slot[Index] = (TEST_SUPPORT_SLOT)TsUnsupportedSlot;
  }
  Protocol->Slot[TS_SLOT_CREATE_DEVICE] = (TEST_SUPPORT_SLOT)TsCreateDevice;
  Protocol->Slot[TS_SLOT_DESTROY_DEVICE] = (TEST_SUPPORT_SLOT)TsDestroyDevice;
  Protocol->Slot[TS_SLOT_REGISTER_TESTS] = (TEST_SUPPORT_SLOT)TsRegisterTests;
  Protocol->Slot[TS_SLOT_UNREGISTER_TESTS] = (TEST_SUPPORT_SLOT)TsUnregisterTests;
  Protocol->Slot[TS_SLOT_REPORT_RESULT] = (TEST_SUPPORT_SLOT)TsReportResult;
  Protocol->Slot[TS_SLOT_LOG_PRINT] = (TEST_SUPPORT_SLOT)TsLogPrint;
  Protocol->Slot[TS_SLOT_SWAP_BYTES32] = (TEST_SUPPORT_SLOT)TsSwapBytes32;
  Protocol->Slot[TS_SLOT_ASCII_VSPRINT] = (TEST_SUPPORT_SLOT)TsAsciiVSPrint;
  Protocol->Slot[TS_SLOT_ASCII_STRCPY] = (TEST_SUPPORT_SLOT)TsAsciiStrCpy;
  Protocol->Slot[TS_SLOT_ASCII_STRNCPY] = (TEST_SUPPORT_SLOT)TsAsciiStrnCpy;
  Protocol->Slot[TS_SLOT_GET_PARENT_DEVICE_PATH] = (TEST_SUPPORT_SLOT)TsGetParentDevicePath;
}

// Frees every device, registration, result and the log.
// The property protocols are removed from their controllers; devices whose
// protocol the firmware refuses to remove stay.
VOID TsReleaseAll(VOID) {
  while (gTsState.Registrations != NULL) TsUnregisterTests(gTsState.Registrations->Controller);
  TS_DEVICE *Device = gTsState.Devices;
  while (Device != NULL) {
    TS_DEVICE *Next = Device->Next;
    TsDestroyDevice(Device->Controller);
    Device = Next;
  }
  if (gTsState.Results != NULL) gBootServices->FreePool(gTsState.Results);
  gTsState.Results = NULL;
  gTsState.ResultCount = gTsState.ResultCapacity = 0;
  TextLogFree(&gTsState.Log);
}

// Image entry point: installs the stand-in's protocols; returns the first failure.
// TEST_SUPPORT_PROTOCOL and the control protocol go on a new handle, then
// the unload handler is set and module announcements registered for. A
// failing step removes what the earlier steps installed and returns its
// status (the firmware then frees the image).
EFI_STATUS EFIAPI TestSupportEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeGlobals(ImageHandle, SystemTable);
  if (gTsState.Started) return EFI_ALREADY_STARTED;
  ByteZero(&gTsState, sizeof(gTsState));
  gTsState.Log.Limit = TS_LOG_LIMIT_CHARS;
  gTsState.Log.Ring = TRUE;
  gTsState.ImageHandle = ImageHandle;
  TsFillSlotTable(&gTsProtocol);

  EFI_LOADED_IMAGE_PROTOCOL *Image = NULL;
  EFI_STATUS Status =
      gBootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Image);
  if (EFI_ERROR(Status)) return Status;

  Status = gBootServices->CreateEvent(TS_EVT_NOTIFY_SIGNAL, TS_TPL_CALLBACK, TsModuleAnnounced,
                                      NULL, &gTsState.AnnounceEvent);
  if (EFI_ERROR(Status)) return Status;
  Status = gBootServices->RegisterProtocolNotify(&gTsModuleProtocolGuid, gTsState.AnnounceEvent,
                                                 &gTsState.AnnounceRegistration);
  if (EFI_ERROR(Status)) goto CloseEvent;

  gTsState.ProtocolHandle = NULL;
  Status = gBootServices->InstallProtocolInterface(&gTsState.ProtocolHandle,
                                                   &gTsSupportProtocolGuid,
                                                   EFI_NATIVE_INTERFACE, &gTsProtocol);
  if (EFI_ERROR(Status)) goto CloseEvent;
  Status = gBootServices->InstallProtocolInterface(
      &gTsState.ProtocolHandle, (EFI_GUID *)&kTsControlProtocolGuid, EFI_NATIVE_INTERFACE,
      &gTsControl);
  if (EFI_ERROR(Status)) goto UninstallSupport;

  Image->Unload = TestSupportUnload;
  gTsState.Started = TRUE;
  TsLogLine(u"TS: test-support driver started");
  return EFI_SUCCESS;

UninstallSupport:
  gBootServices->UninstallProtocolInterface(gTsState.ProtocolHandle, &gTsSupportProtocolGuid,
                                            &gTsProtocol);
CloseEvent:
  gBootServices->CloseEvent(gTsState.AnnounceEvent);
  gTsState.AnnounceEvent = NULL;
  return Status;
}

// Unload handler: removes and frees everything; EFI_ACCESS_DENIED while in use.
// It is refused while a module still has devices or tests registered (they
// would point at freed code); otherwise it removes both protocols, closes
// the event and frees everything.
//
// TestSupport-unloadable.efi, a build for the firmware tests only (made
// with TS_UNLOAD_WITH_REGISTRATIONS defined, never shipped), does not
// refuse: removing TEST_SUPPORT_PROTOCOL makes the firmware stop the
// module that holds it by driver first, which releases what it
// registered; the line "TS: unload: N devices and N registrations left"
// then says what the stand-in had to free itself.
EFI_STATUS EFIAPI TestSupportUnload(EFI_HANDLE ImageHandle) {
#ifndef TS_UNLOAD_WITH_REGISTRATIONS
  if (gTsState.Devices != NULL || gTsState.Registrations != NULL) {
    TsLogLine(u"TS: unload refused: devices or tests still registered");
    return EFI_ACCESS_DENIED;
  }
#endif
  EFI_STATUS Status = gBootServices->UninstallProtocolInterface(
      gTsState.ProtocolHandle, (EFI_GUID *)&kTsControlProtocolGuid, &gTsControl);
  if (EFI_ERROR(Status)) return Status;
  Status = gBootServices->UninstallProtocolInterface(gTsState.ProtocolHandle,
                                                     &gTsSupportProtocolGuid, &gTsProtocol);
  if (EFI_ERROR(Status)) {
    // Put the control protocol back so the driver stays whole.
    gBootServices->InstallProtocolInterface(&gTsState.ProtocolHandle,
                                            (EFI_GUID *)&kTsControlProtocolGuid,
                                            EFI_NATIVE_INTERFACE, &gTsControl);
    return Status;
  }
#ifdef TS_UNLOAD_WITH_REGISTRATIONS
  // What the modules left registered, counted as the control protocol counts it.
  TS_LEFTOVERS Left;
  TsControlGetLeftovers(NULL, 0, &Left);
  TsLogLine(u"TS: unload: %d devices and %d registrations left", Left.Devices,
            Left.Registrations);
#endif
  // Closing the event also ends the protocol notification registration.
  gBootServices->CloseEvent(gTsState.AnnounceEvent);
  TsReleaseAll();
  gTsState.Started = FALSE;
  return EFI_SUCCESS;
}

}  // extern "C"
