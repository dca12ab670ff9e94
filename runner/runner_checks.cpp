// Checks of what the module publishes on its image handle, of what is left
// after it was unloaded, and the diagnostic variables it wrote.
#include "runner.h"

extern "C" {

// Vendor GUID of the diagnostic variables: bcde375e-0999-4ee4-8691-b573fd1ffcb0.
static EFI_GUID kDiagVariableGuid = {0xBCDE375E, 0x0999, 0x4EE4,
                                     {0x86, 0x91, 0xB5, 0x73, 0xFD, 0x1F, 0xFC, 0xB0}};

#define RUNNER_DRIVER_BINDING_VERSION 0x10u

// Checks the three protocols of an announced module on its image handle.
// Driver Binding (version 0x10, bound to the image), Component Name ("eng"
// gives the module's name, another language EFI_UNSUPPORTED) and
// TEST_MODULE_PROTOCOL (the descriptor signature one descriptor, 28 bytes
// on IA32 and 48 on X64, before it).
VOID RunnerCheckModule(EFI_HANDLE Module) {
  EFI_DRIVER_BINDING_PROTOCOL *Binding = NULL;
  EFI_STATUS Status =
      gBootServices->HandleProtocol(Module, &gEfiDriverBindingProtocolGuid, (VOID **)&Binding);
  if (EFI_ERROR(Status)) {
    RunnerCheck(FALSE, "driver-binding", "HandleProtocol: %r", Status);
  } else {
    RunnerCheck(Binding->Version == RUNNER_DRIVER_BINDING_VERSION && Binding->ImageHandle == Module,
                "driver-binding", "version 0x%x", Binding->Version);
  }

  EFI_COMPONENT_NAME_PROTOCOL *Name = NULL;
  Status = gBootServices->HandleProtocol(Module, &gEfiComponentNameProtocolGuid, (VOID **)&Name);
  if (EFI_ERROR(Status)) {
    RunnerCheck(FALSE, "component-name", "HandleProtocol: %r", Status);
  } else {
    CHAR16 *Text = NULL;
    Status = Name->GetDriverName(Name, (CHAR8 *)"eng", &Text);
    BOOLEAN Right = !EFI_ERROR(Status) && Text != NULL &&
                    WideCompare(Text, u"EthernetController") == 0;
    RunnerCheck(Right, "component-name-eng", "%r %s", Status,
                EFI_ERROR(Status) || Text == NULL ? u"" : Text);
    Text = NULL;
    Status = Name->GetDriverName(Name, (CHAR8 *)"fra", &Text);
    RunnerCheck(Status == EFI_UNSUPPORTED, "component-name-other", "fra: %r", Status);
  }

  VOID *Interface = NULL;
  Status = gBootServices->HandleProtocol(Module, &gRunnerModuleProtocolGuid, &Interface);
  if (EFI_ERROR(Status) || Interface == NULL) {
    RunnerCheck(FALSE, "module-protocol", "HandleProtocol: %r", Status);
  } else {
    const TEST_MODULE_INFO *Info =
        (const TEST_MODULE_INFO *)((const UINT8 *)Interface - sizeof(TEST_MODULE_INFO));
    RunnerCheck(Info->Signature == TEST_MODULE_SIGNATURE, "module-protocol",
                "signature 0x%08x, %d tests, %d errors, %d controllers", Info->Signature,
                Info->TestCount, Info->ErrorCount,
                ((const TEST_MODULE_PROTOCOL *)Interface)->ControllerCount);
  }
}

// TRUE when the handle still carries Protocol.
static BOOLEAN RunnerHas(EFI_HANDLE Handle, EFI_GUID *Protocol) {
  VOID *Interface = NULL;
  return !EFI_ERROR(gBootServices->HandleProtocol(Handle, Protocol, &Interface));
}

// Checks that the module's unload left nothing of it behind.
// Its three protocols are gone, no handle carries TEST_MODULE_PROTOCOL or
// the property protocol any more, and the stand-in holds nothing of the
// module.
VOID RunnerCheckGone(EFI_HANDLE Module, TS_CONTROL_PROTOCOL *Control, VOID *ImageBase,
                     UINTN ImageSize) {
  BOOLEAN Binding = RunnerHas(Module, &gEfiDriverBindingProtocolGuid);
  BOOLEAN Name = RunnerHas(Module, &gEfiComponentNameProtocolGuid);
  BOOLEAN ModuleProtocol = RunnerHas(Module, &gRunnerModuleProtocolGuid);
  RunnerCheck(!Binding && !Name && !ModuleProtocol, "protocols-removed",
              "binding %d, component name %d, module protocol %d", Binding, Name,
              ModuleProtocol);
  UINTN Modules = CountHandles(&gRunnerModuleProtocolGuid);
  UINTN Properties = CountHandles(&gRunnerPropertyProtocolGuid);
  RunnerCheck(Modules == 0 && Properties == 0, "no-handles-left",
              "module protocols %d, property protocols %d", Modules, Properties);
  if (Control == NULL) return;
  TS_LEFTOVERS Left;
  EFI_STATUS Status = Control->GetLeftovers(ImageBase, ImageSize, &Left);
  if (EFI_ERROR(Status)) {
    RunnerCheck(FALSE, "registrations-left", "GetLeftovers: %r", Status);
    return;
  }
  RunnerSay("DIAG|LEFT|devices=%d|properties=%d|registrations=%d|modules=%d|references=%d",
            Left.Devices, Left.PropertyProtocols, Left.Registrations, Left.ModuleProtocols,
            Left.ReferencesIntoImage);
  UINT32 Total = Left.Devices + Left.PropertyProtocols + Left.Registrations +
                 Left.ModuleProtocols + Left.ReferencesIntoImage;
  RunnerCheck(Total == 0, "registrations-left", "registrations left: %d", Total);
}

// Checks that no Driver Binding of the platform belongs to Module.
// After a failed entry the firmware frees the image, so a binding left
// behind would point into freed memory.
VOID RunnerCheckNoBindingOf(EFI_HANDLE Module) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  UINTN Left = 0;
  EFI_STATUS Status = gBootServices->LocateHandleBuffer(ByProtocol, &gEfiDriverBindingProtocolGuid,
                                                        NULL, &Count, &Handles);
  if (!EFI_ERROR(Status)) {
    for (UINTN Index = 0; Index < Count; Index++) {
      EFI_DRIVER_BINDING_PROTOCOL *Binding = NULL;
      if (EFI_ERROR(gBootServices->HandleProtocol(Handles[Index], &gEfiDriverBindingProtocolGuid,
                                                  (VOID **)&Binding))) {
        continue;
      }
      if (Handles[Index] == Module || Binding->ImageHandle == Module) Left++;
    }
    gBootServices->FreePool(Handles);
  }
  RunnerCheck(Left == 0, "no-binding-left", "bindings of the failed module: %d", Left);
}

// TRUE when Size bytes at Path hold a well-formed device path.
// Every node at least a header long and inside the data, ended by an
// end-of-entire-path node.
static BOOLEAN RunnerPathIsSound(const UINT8 *Path, UINTN Size) {
  NODE_WALK Walk = NodeWalkStart((const EFI_DEVICE_PATH_PROTOCOL *)Path);
  for (; Walk.Offset + DEVICE_PATH_HEADER_SIZE <= Size; NodeWalkNext(&Walk)) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = NodeWalkNode(&Walk);
    UINTN Length = NodeLength(Node);
    if (Length < DEVICE_PATH_HEADER_SIZE || Walk.Offset + Length > Size) return FALSE;
    if (IsEndOfPath(Node)) return TRUE;
    if (NodeWalkAtEnd(&Walk)) return FALSE;  // no end within 64 KiB
  }
  return FALSE;
}

// Says the diagnostic variables, "DIAG|VAR|name|detail|value".
// "boot-device" as device path text, "boot-path" as text, and the
// test-support driver's reference count; an absent variable has an empty
// value.
VOID RunnerShowVariables(VOID) {
  UINT8 Data[512];
  UINT32 Attributes = 0;
  UINTN Size = sizeof(Data);
  EFI_STATUS Status = gRuntimeServices->GetVariable((CHAR16 *)u"boot-device", &kDiagVariableGuid,
                                                    &Attributes, &Size, Data);
  if (EFI_ERROR(Status)) {
    RunnerSay("DIAG|VAR|boot-device|absent: %r|", Status);
  } else if (!RunnerPathIsSound(Data, Size)) {
    RunnerSay("DIAG|VAR|boot-device|malformed, %d bytes|", Size);
  } else {
    CHAR16 Text[256];
    Text[0] = 0;
    FormatDevicePath((const EFI_DEVICE_PATH_PROTOCOL *)Data, Text, sizeof(Text));
    RunnerSay("DIAG|VAR|boot-device|attributes 0x%x, %d bytes|%s", Attributes, Size, Text);
  }

  CHAR8 Text[257];
  Size = sizeof(Text) - 1;
  Status = gRuntimeServices->GetVariable((CHAR16 *)u"boot-path", &kDiagVariableGuid, &Attributes,
                                         &Size, Text);
  if (EFI_ERROR(Status)) {
    RunnerSay("DIAG|VAR|boot-path|absent: %r|", Status);
  } else {
    Text[Size] = 0;
    RunnerSay("DIAG|VAR|boot-path|attributes 0x%x, %d bytes|%a", Attributes, Size, Text);
  }

  UINT8 Count = 0;
  Size = sizeof(Count);
  Status = gRuntimeServices->GetVariable((CHAR16 *)u"TestSupport", &kDiagVariableGuid, &Attributes,
                                         &Size, &Count);
  if (EFI_ERROR(Status)) {
    RunnerSay("DIAG|VAR|TestSupport|absent: %r|", Status);
  } else {
    RunnerSay("DIAG|VAR|TestSupport|attributes 0x%x, %d bytes|%d", Attributes, Size, Count);
  }
}

}  // extern "C"
