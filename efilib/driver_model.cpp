// Firmware table globals, the protocol look-up of a handle, driver-model
// protocol installation and the language-keyed string table behind
// Component Name.
#include "efilib.h"
#include "test_module.h"

extern "C" {

EFI_SYSTEM_TABLE *gSystemTable;
EFI_BOOT_SERVICES *gBootServices;
EFI_RUNTIME_SERVICES *gRuntimeServices;

// Keeps the system table and its service tables in globals. Returns EFI_SUCCESS.
// ImageHandle is not kept.
EFI_STATUS InitializeGlobals(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gSystemTable = SystemTable;
  gBootServices = SystemTable->BootServices;
  gRuntimeServices = SystemTable->RuntimeServices;
  return EFI_SUCCESS;
}

// The boot service HandleProtocol: Protocol's interface on Handle into
// *Interface, its status returned unchanged.
EFI_STATUS HandleInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  return gBootServices->HandleProtocol(Handle, Protocol, Interface);
}

// TRUE when Handle carries Protocol now.
// The probe leaves no open record behind and gets no interface, so it holds
// nothing it must give back.
BOOLEAN HandleCarries(EFI_HANDLE Handle, EFI_GUID *Protocol) {
  return !EFI_ERROR(gBootServices->OpenProtocol(Handle, Protocol, NULL, NULL, Handle,
                                                EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

// Connects the handles that carry Protocol; returns the handle search's status.
// Every handle when Protocol is NULL; to DriverImage's driver alone (to
// every driver when it is NULL), recursively or not. A handle that no driver
// takes is not an error of the whole step, so single connections report
// nothing. Count, when not NULL, receives the number of handles found when
// the search succeeds.
EFI_STATUS ConnectControllers(EFI_GUID *Protocol, EFI_HANDLE DriverImage, BOOLEAN Recursive,
                              UINTN *Count) {
  UINTN Found = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = gBootServices->LocateHandleBuffer(Protocol != NULL ? ByProtocol : AllHandles,
                                                        Protocol, NULL, &Found, &Handles);
  if (EFI_ERROR(Status)) return Status;
  if (Count != NULL) *Count = Found;
  EFI_HANDLE Drivers[2] = {DriverImage, NULL};
  for (UINTN Index = 0; Index < Found; Index++) {
    gBootServices->ConnectController(Handles[Index], DriverImage != NULL ? Drivers : NULL, NULL,
                                     Recursive);
  }
  PoolFree(Handles);
  return Status;
}

// Returns the number of handles that carry Protocol; 0 on none or a failed search.
// Protocol NULL counts every handle.
UINTN CountHandles(EFI_GUID *Protocol) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBootServices->LocateHandleBuffer(Protocol != NULL ? ByProtocol : AllHandles,
                                                  Protocol, NULL, &Count, &Handles))) {
    return 0;
  }
  PoolFree(Handles);
  return Count;
}

// Returns the handle of a test module announced with Signature, or NULL.
// The module is announced under ModuleProtocol and its descriptor (the
// TEST_MODULE_INFO that lies just before the interface) carries Signature;
// the interface Except (may be NULL) is left out. Modules of other kinds
// announced under the same protocol do not count.
EFI_HANDLE FindAnnouncedModule(EFI_GUID *ModuleProtocol, UINT32 Signature, const VOID *Except) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBootServices->LocateHandleBuffer(ByProtocol, ModuleProtocol, NULL, &Count,
                                                  &Handles))) {
    return NULL;
  }
  EFI_HANDLE Found = NULL;
  for (UINTN Index = 0; Index < Count && Found == NULL; Index++) {
    VOID *Interface = NULL;
    if (HandleInterface(Handles[Index], ModuleProtocol, &Interface) != EFI_SUCCESS ||
        Interface == NULL || Interface == Except) {
      continue;
    }
    const TEST_MODULE_INFO *Info =
        (const TEST_MODULE_INFO *)((const UINT8 *)Interface - sizeof(TEST_MODULE_INFO));
    if (Info->Signature == Signature) Found = Handles[Index];
  }
  PoolFree(Handles);
  return Found;
}

// Sets the globals and installs the binding; returns the install's status.
// The binding's image and binding handles are filled in and it is installed
// on DriverBindingHandle. The member's address is the handle argument, so a
// NULL handle makes the firmware create one and the binding records it.
EFI_STATUS DriverModelInstallBinding(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                                     EFI_DRIVER_BINDING_PROTOCOL *DriverBinding,
                                     EFI_HANDLE DriverBindingHandle) {
  InitializeGlobals(ImageHandle, SystemTable);
  DriverBinding->ImageHandle = ImageHandle;
  DriverBinding->DriverBindingHandle = DriverBindingHandle;
  return gBootServices->InstallProtocolInterface(&DriverBinding->DriverBindingHandle,
                                                 &gEfiDriverBindingProtocolGuid,
                                                 EFI_NATIVE_INTERFACE, DriverBinding);
}

// Installs Interface as Protocol on the binding's handle when given; returns the status.
// EFI_SUCCESS when it is not given; otherwise the install's status
// unchanged.
static EFI_STATUS InstallOptional(EFI_DRIVER_BINDING_PROTOCOL *DriverBinding, EFI_GUID *Protocol,
                                  VOID *Interface) {
  if (Interface == NULL) return EFI_SUCCESS;
  return gBootServices->InstallProtocolInterface(&DriverBinding->DriverBindingHandle, Protocol,
                                                 EFI_NATIVE_INTERFACE, Interface);
}

// Installs the binding and the optional protocols given; returns the first error.
// Component Name, Driver Configuration and Driver Diagnostics go on the
// binding's handle. The first error is returned at once; nothing installed
// before it is removed.
EFI_STATUS DriverModelInstallAll(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                                 EFI_DRIVER_BINDING_PROTOCOL *DriverBinding,
                                 EFI_HANDLE DriverBindingHandle,
                                 EFI_COMPONENT_NAME_PROTOCOL *ComponentName,
                                 EFI_DRIVER_CONFIGURATION_PROTOCOL *DriverConfiguration,
                                 EFI_DRIVER_DIAGNOSTICS_PROTOCOL *DriverDiagnostics) {
  EFI_STATUS Status =
      DriverModelInstallBinding(ImageHandle, SystemTable, DriverBinding, DriverBindingHandle);
  if (EFI_ERROR(Status)) return Status;
  Status = InstallOptional(DriverBinding, &gEfiComponentNameProtocolGuid, ComponentName);
  if (EFI_ERROR(Status)) return Status;
  Status =
      InstallOptional(DriverBinding, &gEfiDriverConfigurationProtocolGuid, DriverConfiguration);
  if (EFI_ERROR(Status)) return Status;
  Status = InstallOptional(DriverBinding, &gEfiDriverDiagnosticsProtocolGuid, DriverDiagnostics);
  if (EFI_ERROR(Status)) return Status;
  return EFI_SUCCESS;
}

// TRUE when the first three bytes of the two language codes are equal.
// A terminator is never looked for: codes are exactly three bytes.
BOOLEAN LanguageCodeEqual(CHAR8 *First, CHAR8 *Second) {
  return First[0] == Second[0] && First[1] == Second[1] && First[2] == Second[2];
}

// TRUE when Language is one of the three-byte codes of SupportedLanguages.
static BOOLEAN LanguageSupported(CHAR8 *Language, CHAR8 *SupportedLanguages) {
  for (CHAR8 *Code = SupportedLanguages; *Code != '\0'; Code += 3) {
    if (LanguageCodeEqual(Code, Language)) return TRUE;
  }
  return FALSE;
}

// Hands out Table's own text for Language; returns the status.
// Table must be one of SupportedLanguages.
EFI_STATUS StringTableFind(CHAR8 *Language, CHAR8 *SupportedLanguages,
                           EFI_UNICODE_STRING_TABLE *Table, CHAR16 **UnicodeString) {
  if (Language == NULL || UnicodeString == NULL) return EFI_INVALID_PARAMETER;
  if (SupportedLanguages == NULL || Table == NULL) return EFI_UNSUPPORTED;
  if (!LanguageSupported(Language, SupportedLanguages)) return EFI_UNSUPPORTED;
  for (; Table->Language != NULL; Table++) {
    if (LanguageCodeEqual(Table->Language, Language)) {
      *UnicodeString = Table->UnicodeString;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

// Adds a row for Language to a pool-built table; returns the status.
// The array is replaced with one that is a row longer. The table owns copies
// of the code and the text. On any failure the caller's table is left as it
// was.
EFI_STATUS StringTableAdd(CHAR8 *Language, CHAR8 *SupportedLanguages,
                          EFI_UNICODE_STRING_TABLE **Table, CHAR16 *UnicodeString) {
  if (Language == NULL || UnicodeString == NULL || Table == NULL) return EFI_INVALID_PARAMETER;
  if (SupportedLanguages == NULL) return EFI_UNSUPPORTED;
  if (UnicodeString[0] == 0) return EFI_INVALID_PARAMETER;
  if (!LanguageSupported(Language, SupportedLanguages)) return EFI_UNSUPPORTED;

  EFI_UNICODE_STRING_TABLE *Old = *Table;
  UINTN Count = 0;
  if (Old != NULL) {
    for (; Old[Count].Language != NULL; Count++) {
      if (LanguageCodeEqual(Old[Count].Language, Language)) return EFI_ALREADY_STARTED;
    }
  }

  EFI_UNICODE_STRING_TABLE *New =
      (EFI_UNICODE_STRING_TABLE *)BootPoolAlloc((Count + 2) * sizeof(EFI_UNICODE_STRING_TABLE));
  if (New == NULL) return EFI_OUT_OF_RESOURCES;
  for (UINTN Index = 0; Index < Count; Index++) New[Index] = Old[Index];

  CHAR8 *Code = (CHAR8 *)BootPoolAllocCopy(3, Language);
  if (Code == NULL) goto FreeArray;
  New[Count].Language = Code;
  New[Count].UnicodeString = (CHAR16 *)BootPoolAllocCopy(WideSize(UnicodeString), UnicodeString);
  if (New[Count].UnicodeString == NULL) goto FreeCode;
  New[Count + 1].Language = NULL;
  New[Count + 1].UnicodeString = NULL;

  // The old array's strings now belong to the new array.
  if (Old != NULL) PoolFree(Old);
  *Table = New;
  return EFI_SUCCESS;

FreeCode:
  PoolFree(Code);
FreeArray:
  PoolFree(New);
  return EFI_OUT_OF_RESOURCES;
}

// Frees a pool-built table with every string it owns. NULL is accepted.
EFI_STATUS StringTableFree(EFI_UNICODE_STRING_TABLE *Table) {
  if (Table == NULL) return EFI_SUCCESS;
  for (EFI_UNICODE_STRING_TABLE *Row = Table; Row->Language != NULL; Row++) {
    PoolFree(Row->Language);
    if (Row->UnicodeString != NULL) PoolFree(Row->UnicodeString);
  }
  PoolFree(Table);
  return EFI_SUCCESS;
}

}  // extern "C"
