// The simulated firmware's core: handle database, pool, fault plan,
// variables, console capture and the EFIAPI thunks that route the real
// system table into the current Firmware object.
#include "sim.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include "module.h"
#include "support.h"
}

namespace sim {
namespace {

Firmware *gCurrent = nullptr;

constexpr size_t kGuardBytes = 16;
constexpr uint8_t kGuardFill = 0xA5;
constexpr uint8_t kFreshFill = 0xCD;  // new pool blocks hold garbage, as real pool does

const char *const kServiceNames[] = {
    "AllocatePool", "FreePool", "InstallProtocolInterface", "ReinstallProtocolInterface",
    "UninstallProtocolInterface", "UninstallMultipleProtocolInterfaces",
    "InstallMultipleProtocolInterfaces", "HandleProtocol", "LocateHandle", "LocateHandleBuffer",
    "LocateProtocol", "LocateDevicePath", "OpenProtocol", "CloseProtocol",
    "OpenProtocolInformation", "ConnectController", "DisconnectController", "LoadImage",
    "StartImage", "UnloadImage", "Exit", "Stall", "GetVariable", "SetVariable", "OutputString",
    "SetAttribute"};
static_assert(sizeof(kServiceNames) / sizeof(kServiceNames[0]) == (size_t)Service::Count,
              "a name per service");

Firmware &Fw() {
  if (gCurrent == nullptr) {
    fprintf(stderr, "sim: firmware service called with no simulated firmware alive\n");
    abort();
  }
  return *gCurrent;
}

// ---- Thunks of services the product must not call -------------------------
#define UNEXPECTED(Name)                                                  \
  ADD_FAILURE() << "unexpected firmware call: " #Name " (not simulated)"; \
  return EFI_UNSUPPORTED

EFI_TPL EFIAPI ThunkRaiseTPL(EFI_TPL) {
  ADD_FAILURE() << "unexpected firmware call: RaiseTPL";
  return 4;
}
VOID EFIAPI ThunkRestoreTPL(EFI_TPL) { ADD_FAILURE() << "unexpected firmware call: RestoreTPL"; }
EFI_STATUS EFIAPI ThunkAllocatePages(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN,
                                     EFI_PHYSICAL_ADDRESS *) {
  UNEXPECTED(AllocatePages);
}
EFI_STATUS EFIAPI ThunkFreePages(EFI_PHYSICAL_ADDRESS, UINTN) { UNEXPECTED(FreePages); }
EFI_STATUS EFIAPI ThunkGetMemoryMap(UINTN *, EFI_MEMORY_DESCRIPTOR *, UINTN *, UINTN *, UINT32 *) {
  UNEXPECTED(GetMemoryMap);
}
EFI_STATUS EFIAPI ThunkCreateEvent(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, VOID *, EFI_EVENT *) {
  UNEXPECTED(CreateEvent);
}
EFI_STATUS EFIAPI ThunkSetTimer(EFI_EVENT, UINTN, UINT64) { UNEXPECTED(SetTimer); }
EFI_STATUS EFIAPI ThunkWaitForEvent(UINTN, EFI_EVENT *, UINTN *) { UNEXPECTED(WaitForEvent); }
EFI_STATUS EFIAPI ThunkSignalEvent(EFI_EVENT) { UNEXPECTED(SignalEvent); }
EFI_STATUS EFIAPI ThunkCloseEvent(EFI_EVENT) { UNEXPECTED(CloseEvent); }
EFI_STATUS EFIAPI ThunkCheckEvent(EFI_EVENT) { UNEXPECTED(CheckEvent); }
EFI_STATUS EFIAPI ThunkRegisterProtocolNotify(EFI_GUID *, EFI_EVENT, VOID **) {
  UNEXPECTED(RegisterProtocolNotify);
}
EFI_STATUS EFIAPI ThunkInstallConfigurationTable(EFI_GUID *, VOID *) {
  UNEXPECTED(InstallConfigurationTable);
}
EFI_STATUS EFIAPI ThunkExitBootServices(EFI_HANDLE, UINTN) { UNEXPECTED(ExitBootServices); }
EFI_STATUS EFIAPI ThunkGetNextMonotonicCount(UINT64 *) { UNEXPECTED(GetNextMonotonicCount); }
EFI_STATUS EFIAPI ThunkSetWatchdogTimer(UINTN, UINT64, UINTN, CHAR16 *) {
  UNEXPECTED(SetWatchdogTimer);
}
EFI_STATUS EFIAPI ThunkProtocolsPerHandle(EFI_HANDLE, EFI_GUID ***, UINTN *) {
  UNEXPECTED(ProtocolsPerHandle);
}
EFI_STATUS EFIAPI ThunkCalculateCrc32(VOID *, UINTN, UINT32 *) { UNEXPECTED(CalculateCrc32); }
EFI_STATUS EFIAPI ThunkGetTime(EFI_TIME *, VOID *) { UNEXPECTED(GetTime); }
EFI_STATUS EFIAPI ThunkSetTime(EFI_TIME *) { UNEXPECTED(SetTime); }
EFI_STATUS EFIAPI ThunkGetWakeupTime(BOOLEAN *, BOOLEAN *, EFI_TIME *) {
  UNEXPECTED(GetWakeupTime);
}
EFI_STATUS EFIAPI ThunkSetWakeupTime(BOOLEAN, EFI_TIME *) { UNEXPECTED(SetWakeupTime); }
EFI_STATUS EFIAPI ThunkSetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *) {
  UNEXPECTED(SetVirtualAddressMap);
}
EFI_STATUS EFIAPI ThunkConvertPointer(UINTN, VOID **) { UNEXPECTED(ConvertPointer); }
EFI_STATUS EFIAPI ThunkGetNextVariableName(UINTN *, CHAR16 *, EFI_GUID *) {
  UNEXPECTED(GetNextVariableName);
}
EFI_STATUS EFIAPI ThunkGetNextHighMonotonicCount(UINT32 *) {
  UNEXPECTED(GetNextHighMonotonicCount);
}
VOID EFIAPI ThunkResetSystem(UINTN, EFI_STATUS, UINTN, VOID *) {
  ADD_FAILURE() << "unexpected firmware call: ResetSystem";
}
#undef UNEXPECTED

// ---- Thunks of simulated services -------------------------------------------
EFI_STATUS EFIAPI ThunkAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  return Fw().DoAllocatePool(Type, Size, Buffer);
}
EFI_STATUS EFIAPI ThunkFreePool(VOID *Buffer) { return Fw().DoFreePool(Buffer); }
EFI_STATUS EFIAPI ThunkInstall(EFI_HANDLE *Handle, EFI_GUID *Guid, EFI_INTERFACE_TYPE Type,
                               VOID *Interface) {
  if (Type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  return Fw().DoInstall(Handle, Guid, Interface);
}
EFI_STATUS EFIAPI ThunkReinstall(EFI_HANDLE Handle, EFI_GUID *Guid, VOID *Old, VOID *New) {
  return Fw().DoReinstall(Handle, Guid, Old, New);
}
EFI_STATUS EFIAPI ThunkUninstall(EFI_HANDLE Handle, EFI_GUID *Guid, VOID *Interface) {
  return Fw().DoUninstall(Handle, Guid, Interface);
}
EFI_STATUS EFIAPI ThunkHandleProtocol(EFI_HANDLE Handle, EFI_GUID *Guid, VOID **Interface) {
  return Fw().DoHandleProtocol(Handle, Guid, Interface);
}
EFI_STATUS EFIAPI ThunkLocateHandle(EFI_LOCATE_SEARCH_TYPE Type, EFI_GUID *Guid, VOID *Key,
                                    UINTN *Size, EFI_HANDLE *Buffer) {
  return Fw().DoLocateHandle(Type, Guid, Key, Size, Buffer);
}
EFI_STATUS EFIAPI ThunkLocateDevicePath(EFI_GUID *Guid, EFI_DEVICE_PATH_PROTOCOL **Path,
                                        EFI_HANDLE *Device) {
  return Fw().DoLocateDevicePath(Guid, Path, Device);
}
EFI_STATUS EFIAPI ThunkLoadImage(BOOLEAN BootPolicy, EFI_HANDLE Parent,
                                 EFI_DEVICE_PATH_PROTOCOL *Path, VOID *Source, UINTN SourceSize,
                                 EFI_HANDLE *Image) {
  Firmware &F = Fw();
  EFI_STATUS Status;
  if (F.Enter(Service::LoadImage, &Status)) return Status;
  if (!F.OnLoadImage) {
    ADD_FAILURE() << "LoadImage called but no image extension is set up";
    return EFI_UNSUPPORTED;
  }
  return F.OnLoadImage(BootPolicy, Parent, Path, Source, SourceSize, Image);
}
EFI_STATUS EFIAPI ThunkStartImage(EFI_HANDLE Image, UINTN *ExitDataSize, CHAR16 **ExitData) {
  Firmware &F = Fw();
  EFI_STATUS Status;
  if (F.Enter(Service::StartImage, &Status)) return Status;
  if (!F.OnStartImage) {
    ADD_FAILURE() << "StartImage called but no image extension is set up";
    return EFI_UNSUPPORTED;
  }
  return F.OnStartImage(Image, ExitDataSize, ExitData);
}
EFI_STATUS EFIAPI ThunkExit(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16 *) {
  ADD_FAILURE() << "unexpected firmware call: Exit";
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ThunkUnloadImage(EFI_HANDLE Image) {
  Firmware &F = Fw();
  EFI_STATUS Status;
  if (F.Enter(Service::UnloadImage, &Status)) return Status;
  if (!F.OnUnloadImage) {
    ADD_FAILURE() << "UnloadImage called but no image extension is set up";
    return EFI_UNSUPPORTED;
  }
  return F.OnUnloadImage(Image);
}
EFI_STATUS EFIAPI ThunkStall(UINTN) {
  EFI_STATUS Status;
  if (Fw().Enter(Service::Stall, &Status)) return Status;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ThunkConnectController(EFI_HANDLE Controller, EFI_HANDLE *Drivers,
                                         EFI_DEVICE_PATH_PROTOCOL *Remaining, BOOLEAN Recursive) {
  Firmware &F = Fw();
  EFI_STATUS Status;
  if (F.Enter(Service::ConnectController, &Status)) return Status;
  if (!F.OnConnectController) return EFI_NOT_FOUND;  // no driver to connect
  return F.OnConnectController(Controller, Drivers, Remaining, Recursive);
}
EFI_STATUS EFIAPI ThunkDisconnectController(EFI_HANDLE Controller, EFI_HANDLE Driver,
                                            EFI_HANDLE Child) {
  Firmware &F = Fw();
  EFI_STATUS Status;
  if (F.Enter(Service::DisconnectController, &Status)) return Status;
  if (!F.OnDisconnectController) return EFI_SUCCESS;
  return F.OnDisconnectController(Controller, Driver, Child);
}
EFI_STATUS EFIAPI ThunkOpenProtocol(EFI_HANDLE Handle, EFI_GUID *Guid, VOID **Interface,
                                    EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  return Fw().DoOpenProtocol(Handle, Guid, Interface, Agent, Controller, Attributes);
}
EFI_STATUS EFIAPI ThunkCloseProtocol(EFI_HANDLE Handle, EFI_GUID *Guid, EFI_HANDLE Agent,
                                     EFI_HANDLE Controller) {
  return Fw().DoCloseProtocol(Handle, Guid, Agent, Controller);
}
EFI_STATUS EFIAPI ThunkOpenProtocolInformation(EFI_HANDLE Handle, EFI_GUID *Guid,
                                               EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **Entries,
                                               UINTN *Count) {
  return Fw().DoOpenProtocolInformation(Handle, Guid, Entries, Count);
}
EFI_STATUS EFIAPI ThunkLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, EFI_GUID *Guid, VOID *Key,
                                          UINTN *Count, EFI_HANDLE **Buffer) {
  return Fw().DoLocateHandleBuffer(Type, Guid, Key, Count, Buffer);
}
EFI_STATUS EFIAPI ThunkLocateProtocol(EFI_GUID *Guid, VOID *Registration, VOID **Interface) {
  return Fw().DoLocateProtocol(Guid, Registration, Interface);
}

// The GUID/interface pairs of an install- or uninstall-multiple call, up
// to the NULL that ends them.
std::vector<std::pair<EFI_GUID *, void *>> ProtocolPairs(va_list Args) {
  std::vector<std::pair<EFI_GUID *, void *>> Pairs;
  for (;;) {
    EFI_GUID *Guid = va_arg(Args, EFI_GUID *);
    if (Guid == nullptr) break;
    Pairs.push_back({Guid, va_arg(Args, void *)});
  }
  return Pairs;
}

// Installs GUID/interface pairs ended by NULL; on a failure the pairs
// installed so far are removed again, as firmware does.
EFI_STATUS EFIAPI ThunkInstallMultiple(EFI_HANDLE *Handle, ...) {
  Firmware &F = Fw();
  EFI_STATUS Status;
  if (F.Enter(Service::InstallMultipleProtocolInterfaces, &Status)) return Status;
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  va_list Args;
  va_start(Args, Handle);
  std::vector<std::pair<EFI_GUID *, void *>> Pairs = ProtocolPairs(Args);
  va_end(Args);
  for (size_t Index = 0; Index < Pairs.size(); Index++) {
    Status = F.Install(Handle, *Pairs[Index].first, Pairs[Index].second);
    if (EFI_ERROR(Status)) {
      while (Index-- > 0) F.Uninstall(*Handle, *Pairs[Index].first);
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Removes GUID/interface pairs ended by NULL; when one cannot be removed the
// ones removed before it are put back and EFI_INVALID_PARAMETER returned.
EFI_STATUS EFIAPI ThunkUninstallMultiple(EFI_HANDLE Handle, ...) {
  Firmware &F = Fw();
  EFI_STATUS Status;
  if (F.Enter(Service::UninstallMultipleProtocolInterfaces, &Status)) return Status;
  va_list Args;
  va_start(Args, Handle);
  std::vector<std::pair<EFI_GUID *, void *>> Pairs = ProtocolPairs(Args);
  va_end(Args);
  for (size_t Index = 0; Index < Pairs.size(); Index++) {
    if (F.Interface(Handle, *Pairs[Index].first) != Pairs[Index].second ||
        F.Uninstall(Handle, *Pairs[Index].first) != EFI_SUCCESS) {
      while (Index-- > 0) {
        EFI_HANDLE Again = Handle;
        F.Install(&Again, *Pairs[Index].first, Pairs[Index].second);
      }
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

VOID EFIAPI ThunkCopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  memmove(Destination, Source, Length);
}
VOID EFIAPI ThunkSetMem(VOID *Buffer, UINTN Size, UINT8 Value) { memset(Buffer, Value, Size); }

EFI_STATUS EFIAPI ThunkGetVariable(CHAR16 *Name, EFI_GUID *Vendor, UINT32 *Attributes,
                                   UINTN *DataSize, VOID *Data) {
  return Fw().DoGetVariable(Name, Vendor, Attributes, DataSize, Data);
}
EFI_STATUS EFIAPI ThunkSetVariable(CHAR16 *Name, EFI_GUID *Vendor, UINT32 Attributes,
                                   UINTN DataSize, VOID *Data) {
  return Fw().DoSetVariable(Name, Vendor, Attributes, DataSize, Data);
}

// ---- Console ------------------------------------------------------------------
Firmware::Console *ConsoleOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  return reinterpret_cast<Firmware::Console *>(This);  // Protocol is the first member
}
EFI_STATUS EFIAPI ThunkOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  EFI_STATUS Status;
  if (Fw().Enter(Service::OutputString, &Status)) return Status;
  std::u16string Text(String);
  ConsoleOf(This)->Text += Text;
  ConsoleOf(This)->Writes.push_back(Text);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ThunkSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  EFI_STATUS Status;
  if (Fw().Enter(Service::SetAttribute, &Status)) return Status;
  ConsoleOf(This)->Attributes.push_back(Attribute);
  ConsoleOf(This)->Mode.Attribute = (INT32)Attribute;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ThunkConsoleOther(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *) {
  ADD_FAILURE() << "unexpected console call (only OutputString and SetAttribute are simulated)";
  return EFI_UNSUPPORTED;
}

void InitConsole(Firmware::Console &C) {
  memset(&C.Protocol, 0, sizeof(C.Protocol));
  memset(&C.Mode, 0, sizeof(C.Mode));
  C.Protocol.Reset = (decltype(C.Protocol.Reset))ThunkConsoleOther;
  C.Protocol.OutputString = ThunkOutputString;
  C.Protocol.TestString = (decltype(C.Protocol.TestString))ThunkConsoleOther;
  C.Protocol.QueryMode = (decltype(C.Protocol.QueryMode))ThunkConsoleOther;
  C.Protocol.SetMode = (decltype(C.Protocol.SetMode))ThunkConsoleOther;
  C.Protocol.SetAttribute = ThunkSetAttribute;
  C.Protocol.ClearScreen = (decltype(C.Protocol.ClearScreen))ThunkConsoleOther;
  C.Protocol.SetCursorPosition = (decltype(C.Protocol.SetCursorPosition))ThunkConsoleOther;
  C.Protocol.EnableCursor = (decltype(C.Protocol.EnableCursor))ThunkConsoleOther;
  C.Mode.MaxMode = 1;
  C.Mode.Attribute = 0x07;
  C.Protocol.Mode = &C.Mode;
}

// Bytes of a device path up to, not including, its end node (bounded).
size_t PathBodySize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const uint8_t *Start = reinterpret_cast<const uint8_t *>(Path);
  const uint8_t *Node = Start;
  for (int Guard = 0; Guard < 4096; Guard++) {
    const EFI_DEVICE_PATH_PROTOCOL *N = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node);
    if (IsEndOfPath(N) || NodeLength(N) < 4) break;
    Node += NodeLength(N);
  }
  return Node - Start;
}

}  // namespace

const char *ServiceName(Service S) { return kServiceNames[(int)S]; }

bool GuidLess::operator()(const EFI_GUID &A, const EFI_GUID &B) const {
  return memcmp(&A, &B, sizeof(EFI_GUID)) < 0;
}
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return memcmp(&A, &B, sizeof A) == 0; }
std::string GuidText(const EFI_GUID &G) {
  char Text[40];
  snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1,
           G.Data2, G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4],
           G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}
std::u16string Wide(const char *Ascii) {
  std::u16string Text;
  for (; *Ascii != '\0'; Ascii++) Text += (char16_t)(unsigned char)*Ascii;
  return Text;
}
std::string Narrow(const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) Out += (char)(C & 0xFF);
  return Out;
}
std::string Narrow(const CHAR16 *Text) { return Text == nullptr ? "" : Narrow(std::u16string(Text)); }

// ---- Firmware -------------------------------------------------------------------
Firmware::Firmware() : Previous_(gCurrent) {
  memset(&SystemTable_, 0, sizeof SystemTable_);
  memset(&BootServices_, 0, sizeof BootServices_);
  memset(&RuntimeServices_, 0, sizeof RuntimeServices_);
  InitConsole(ConOut_);
  InitConsole(StdErr_);

  SystemTable_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  SystemTable_.Hdr.Revision = 0x0001000A;
  SystemTable_.Hdr.HeaderSize = sizeof SystemTable_;
  SystemTable_.FirmwareVendor = (CHAR16 *)u"Simulated firmware";
  SystemTable_.ConOut = &ConOut_.Protocol;
  SystemTable_.StdErr = &StdErr_.Protocol;
  SystemTable_.BootServices = &BootServices_;
  SystemTable_.RuntimeServices = &RuntimeServices_;

  EFI_BOOT_SERVICES &B = BootServices_;
  B.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  B.Hdr.Revision = 0x0001000A;
  B.Hdr.HeaderSize = 0xC4;
  B.RaiseTPL = ThunkRaiseTPL;
  B.RestoreTPL = ThunkRestoreTPL;
  B.AllocatePages = ThunkAllocatePages;
  B.FreePages = ThunkFreePages;
  B.GetMemoryMap = ThunkGetMemoryMap;
  B.AllocatePool = ThunkAllocatePool;
  B.FreePool = ThunkFreePool;
  B.CreateEvent = ThunkCreateEvent;
  B.SetTimer = ThunkSetTimer;
  B.WaitForEvent = ThunkWaitForEvent;
  B.SignalEvent = ThunkSignalEvent;
  B.CloseEvent = ThunkCloseEvent;
  B.CheckEvent = ThunkCheckEvent;
  B.InstallProtocolInterface = ThunkInstall;
  B.ReinstallProtocolInterface = ThunkReinstall;
  B.UninstallProtocolInterface = ThunkUninstall;
  B.HandleProtocol = ThunkHandleProtocol;
  B.Reserved = nullptr;
  B.RegisterProtocolNotify = ThunkRegisterProtocolNotify;
  B.LocateHandle = ThunkLocateHandle;
  B.LocateDevicePath = ThunkLocateDevicePath;
  B.InstallConfigurationTable = ThunkInstallConfigurationTable;
  B.LoadImage = ThunkLoadImage;
  B.StartImage = ThunkStartImage;
  B.Exit = ThunkExit;
  B.UnloadImage = ThunkUnloadImage;
  B.ExitBootServices = ThunkExitBootServices;
  B.GetNextMonotonicCount = ThunkGetNextMonotonicCount;
  B.Stall = ThunkStall;
  B.SetWatchdogTimer = ThunkSetWatchdogTimer;
  B.ConnectController = ThunkConnectController;
  B.DisconnectController = ThunkDisconnectController;
  B.OpenProtocol = ThunkOpenProtocol;
  B.CloseProtocol = ThunkCloseProtocol;
  B.OpenProtocolInformation = ThunkOpenProtocolInformation;
  B.ProtocolsPerHandle = ThunkProtocolsPerHandle;
  B.LocateHandleBuffer = ThunkLocateHandleBuffer;
  B.LocateProtocol = ThunkLocateProtocol;
  B.InstallMultipleProtocolInterfaces = ThunkInstallMultiple;
  B.UninstallMultipleProtocolInterfaces = ThunkUninstallMultiple;
  B.CalculateCrc32 = ThunkCalculateCrc32;
  B.CopyMem = ThunkCopyMem;
  B.SetMem = ThunkSetMem;

  EFI_RUNTIME_SERVICES &R = RuntimeServices_;
  R.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  R.Hdr.Revision = 0x0001000A;
  R.Hdr.HeaderSize = 0x44;
  R.GetTime = ThunkGetTime;
  R.SetTime = ThunkSetTime;
  R.GetWakeupTime = ThunkGetWakeupTime;
  R.SetWakeupTime = ThunkSetWakeupTime;
  R.SetVirtualAddressMap = ThunkSetVirtualAddressMap;
  R.ConvertPointer = ThunkConvertPointer;
  R.GetVariable = ThunkGetVariable;
  R.GetNextVariableName = ThunkGetNextVariableName;
  R.SetVariable = ThunkSetVariable;
  R.GetNextHighMonotonicCount = ThunkGetNextHighMonotonicCount;
  R.ResetSystem = ThunkResetSystem;

  gCurrent = this;
}

Firmware::~Firmware() {
  for (auto &Entry : Blocks_) free((uint8_t *)Entry.first - kGuardBytes);
  Blocks_.clear();
  gCurrent = Previous_;
}

Firmware *Firmware::Current() { return gCurrent; }

bool Firmware::Enter(Service S, EFI_STATUS *Status) {
  int Index = (int)S;
  Calls_[Index]++;
  if (Always_[Index]) {
    *Status = AlwaysStatus_[Index];
    return true;
  }
  bool Hit = false;
  for (auto It = Faults_[Index].begin(); It != Faults_[Index].end();) {
    if (--It->Remaining == 0) {
      if (!Hit) *Status = It->Status;
      Hit = true;
      It = Faults_[Index].erase(It);
    } else {
      ++It;
    }
  }
  return Hit;
}

void Firmware::FailCall(Service S, unsigned Nth, EFI_STATUS Status) {
  Faults_[(int)S].push_back({Nth, Status});
}
void Firmware::FailAlways(Service S, EFI_STATUS Status) {
  Always_[(int)S] = true;
  AlwaysStatus_[(int)S] = Status;
}
void Firmware::ClearFaults() {
  for (int Index = 0; Index < (int)Service::Count; Index++) {
    Faults_[Index].clear();
    Always_[Index] = false;
  }
}

// ---- Handle database --------------------------------------------------------------
EFI_HANDLE Firmware::CreateHandle() {
  // Handles are addresses of owned storage, so they are unique and stable.
  uint32_t *Storage = Keep<uint32_t>(0x48414E44u);  // "DNAH"
  HandleEntry Entry;
  Entry.Serial = ++HandleSerial_;
  HandleDb_[Storage] = Entry;
  return Storage;
}

Firmware::HandleEntry *Firmware::FindHandle(EFI_HANDLE Handle) {
  auto It = HandleDb_.find(Handle);
  return It == HandleDb_.end() ? nullptr : &It->second;
}
const Firmware::HandleEntry *Firmware::FindHandle(EFI_HANDLE Handle) const {
  auto It = HandleDb_.find(Handle);
  return It == HandleDb_.end() ? nullptr : &It->second;
}
Firmware::ProtocolEntry *Firmware::FindProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  HandleEntry *H = FindHandle(Handle);
  if (H == nullptr) return nullptr;
  for (auto &P : H->Protocols) {
    if (SameGuid(P.Guid, Guid)) return &P;
  }
  return nullptr;
}
void Firmware::RemoveHandleIfEmpty(EFI_HANDLE Handle) {
  HandleEntry *H = FindHandle(Handle);
  if (H != nullptr && H->Protocols.empty()) HandleDb_.erase(Handle);
}

EFI_STATUS Firmware::Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  if (*Handle == nullptr) {
    *Handle = CreateHandle();
  } else if (FindHandle(*Handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (FindProtocol(*Handle, Guid) != nullptr) return EFI_INVALID_PARAMETER;
  FindHandle(*Handle)->Protocols.push_back({Guid, Interface, {}});
  return EFI_SUCCESS;
}

EFI_HANDLE Firmware::InstallOnNewHandle(const EFI_GUID &Guid, void *Interface) {
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(Install(&Handle, Guid, Interface), EFI_SUCCESS);
  return Handle;
}

EFI_STATUS Firmware::Uninstall(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  HandleEntry *H = FindHandle(Handle);
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  for (auto It = H->Protocols.begin(); It != H->Protocols.end(); ++It) {
    if (SameGuid(It->Guid, Guid)) {
      if (OnUninstall) {
        EFI_STATUS Veto = OnUninstall(Handle, Guid, It->Interface);
        if (EFI_ERROR(Veto)) return Veto;
      }
      H->Protocols.erase(It);
      RemoveHandleIfEmpty(Handle);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

bool Firmware::HandleExists(EFI_HANDLE Handle) const { return FindHandle(Handle) != nullptr; }
bool Firmware::HasProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid) const {
  const HandleEntry *H = FindHandle(Handle);
  if (H == nullptr) return false;
  for (auto &P : H->Protocols) {
    if (SameGuid(P.Guid, Guid)) return true;
  }
  return false;
}
void *Firmware::Interface(EFI_HANDLE Handle, const EFI_GUID &Guid) const {
  const HandleEntry *H = FindHandle(Handle);
  if (H == nullptr) return nullptr;
  for (auto &P : H->Protocols) {
    if (SameGuid(P.Guid, Guid)) return P.Interface;
  }
  return nullptr;
}
std::vector<EFI_HANDLE> Firmware::Handles() const {
  std::vector<std::pair<unsigned, EFI_HANDLE>> Ordered;
  for (auto &Entry : HandleDb_) Ordered.push_back({Entry.second.Serial, Entry.first});
  std::sort(Ordered.begin(), Ordered.end());
  std::vector<EFI_HANDLE> Out;
  for (auto &Entry : Ordered) Out.push_back(Entry.second);
  return Out;
}
std::vector<EFI_HANDLE> Firmware::HandlesWith(const EFI_GUID &Guid) const {
  std::vector<EFI_HANDLE> Out;
  for (EFI_HANDLE Handle : Handles()) {
    if (HasProtocol(Handle, Guid)) Out.push_back(Handle);
  }
  return Out;
}
std::vector<EFI_GUID> Firmware::ProtocolsOn(EFI_HANDLE Handle) const {
  std::vector<EFI_GUID> Out;
  if (const HandleEntry *H = FindHandle(Handle)) {
    for (auto &P : H->Protocols) Out.push_back(P.Guid);
  }
  return Out;
}
std::vector<OpenRecord> Firmware::OpenRecords(EFI_HANDLE Handle, const EFI_GUID &Guid) const {
  if (const HandleEntry *H = FindHandle(Handle)) {
    for (auto &P : H->Protocols) {
      if (SameGuid(P.Guid, Guid)) return P.Opens;
    }
  }
  return {};
}
size_t Firmware::OpenRecordCount(EFI_HANDLE Agent) const {
  size_t Count = 0;
  for (auto &Entry : HandleDb_) {
    for (auto &P : Entry.second.Protocols) {
      for (auto &R : P.Opens) Count += R.Agent == Agent;
    }
  }
  return Count;
}

EFI_STATUS Firmware::DoInstall(EFI_HANDLE *Handle, EFI_GUID *Guid, VOID *Interface) {
  EFI_STATUS Status;
  if (Enter(Service::InstallProtocolInterface, &Status)) return Status;
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  return Install(Handle, *Guid, Interface);
}

EFI_STATUS Firmware::DoReinstall(EFI_HANDLE Handle, EFI_GUID *Guid, VOID *Old, VOID *New) {
  EFI_STATUS Status;
  if (Enter(Service::ReinstallProtocolInterface, &Status)) return Status;
  ProtocolEntry *P = Guid ? FindProtocol(Handle, *Guid) : nullptr;
  if (P == nullptr || P->Interface != Old) return EFI_NOT_FOUND;
  P->Interface = New;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::DoUninstall(EFI_HANDLE Handle, EFI_GUID *Guid, VOID *Interface) {
  EFI_STATUS Status;
  if (Enter(Service::UninstallProtocolInterface, &Status)) return Status;
  ProtocolEntry *P = Guid ? FindProtocol(Handle, *Guid) : nullptr;
  if (P == nullptr || P->Interface != Interface) return EFI_NOT_FOUND;
  return Uninstall(Handle, *Guid);
}

EFI_STATUS Firmware::DoHandleProtocol(EFI_HANDLE Handle, EFI_GUID *Guid, VOID **Interface) {
  EFI_STATUS Status;
  if (Enter(Service::HandleProtocol, &Status)) return Status;
  if (Guid == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  ProtocolEntry *P = FindProtocol(Handle, *Guid);
  if (P == nullptr) return EFI_UNSUPPORTED;
  *Interface = P->Interface;
  return EFI_SUCCESS;
}

// The handles a LocateHandle-style search selects, in creation order:
// EFI_INVALID_PARAMETER for a search type the simulation does not offer,
// EFI_NOT_FOUND when none matches.
EFI_STATUS Firmware::SelectHandles(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Guid,
                                   std::vector<EFI_HANDLE> *Found) const {
  if (Type == AllHandles) {
    *Found = Handles();
  } else if (Type == ByProtocol && Guid != nullptr) {
    *Found = HandlesWith(*Guid);
  } else {
    return EFI_INVALID_PARAMETER;
  }
  return Found->empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS Firmware::DoLocateHandle(EFI_LOCATE_SEARCH_TYPE Type, EFI_GUID *Guid, VOID *Key,
                                    UINTN *BufferSize, EFI_HANDLE *Buffer) {
  EFI_STATUS Status;
  if (Enter(Service::LocateHandle, &Status)) return Status;
  if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> Found;
  Status = SelectHandles(Type, Guid, &Found);
  if (Status != EFI_SUCCESS) return Status;
  UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  if (*BufferSize < Needed || Buffer == nullptr) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  memcpy(Buffer, Found.data(), Needed);
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::DoLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, EFI_GUID *Guid, VOID *Key,
                                          UINTN *Count, EFI_HANDLE **Buffer) {
  EFI_STATUS Status;
  if (Enter(Service::LocateHandleBuffer, &Status)) return Status;
  if (Count == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *Count = 0;
  *Buffer = nullptr;
  std::vector<EFI_HANDLE> Found;
  Status = SelectHandles(Type, Guid, &Found);
  if (Status != EFI_SUCCESS) return Status;
  // The buffer comes from the pool; the caller frees it. The firmware's own
  // allocation is not a call of the AllocatePool service.
  size_t Size = Found.size() * sizeof(EFI_HANDLE);
  void *Block = FirmwareAllocatePool(Size, EfiBootServicesData);
  if (Block == nullptr) return EFI_OUT_OF_RESOURCES;
  memcpy(Block, Found.data(), Size);
  *Count = Found.size();
  *Buffer = (EFI_HANDLE *)Block;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::DoLocateProtocol(EFI_GUID *Guid, VOID *Registration, VOID **Interface) {
  EFI_STATUS Status;
  if (Enter(Service::LocateProtocol, &Status)) {
    if (Interface != nullptr) *Interface = nullptr;
    return Status;
  }
  if (Guid == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  std::vector<EFI_HANDLE> Found = HandlesWith(*Guid);
  if (Found.empty()) return EFI_NOT_FOUND;
  *Interface = this->Interface(Found.front(), *Guid);
  return EFI_SUCCESS;
}

// Finds the handle with the protocol whose device path is the longest
// prefix of *Path, and moves *Path past that prefix.
EFI_STATUS Firmware::DoLocateDevicePath(EFI_GUID *Guid, EFI_DEVICE_PATH_PROTOCOL **Path,
                                        EFI_HANDLE *Device) {
  EFI_STATUS Status;
  if (Enter(Service::LocateDevicePath, &Status)) return Status;
  if (Guid == nullptr || Path == nullptr || *Path == nullptr || Device == nullptr)
    return EFI_INVALID_PARAMETER;
  const uint8_t *Target = reinterpret_cast<const uint8_t *>(*Path);
  size_t TargetSize = PathBodySize(*Path);
  EFI_HANDLE Best = nullptr;
  size_t BestSize = 0;
  bool Found = false;
  for (EFI_HANDLE Handle : HandlesWith(*Guid)) {
    auto *HandlePath = (EFI_DEVICE_PATH_PROTOCOL *)Interface(Handle, gEfiDevicePathProtocolGuid);
    if (HandlePath == nullptr) continue;
    size_t Size = PathBodySize(HandlePath);
    if (Size > TargetSize || memcmp(HandlePath, Target, Size) != 0) continue;
    // The prefix must end on a node boundary of the target.
    const uint8_t *Node = Target;
    while (Node < Target + Size) Node += NodeLength((const EFI_DEVICE_PATH_PROTOCOL *)Node);
    if (Node != Target + Size) continue;
    if (!Found || Size > BestSize) {
      Best = Handle;
      BestSize = Size;
      Found = true;
    }
  }
  if (!Found) return EFI_NOT_FOUND;
  *Device = Best;
  *Path = (EFI_DEVICE_PATH_PROTOCOL *)(Target + BestSize);
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::DoOpenProtocol(EFI_HANDLE Handle, EFI_GUID *Guid, VOID **Interface,
                                    EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  EFI_STATUS Status;
  if (Enter(Service::OpenProtocol, &Status)) {
    if (Interface != nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *Interface = nullptr;
    return Status;
  }
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    if (Interface == nullptr) return EFI_INVALID_PARAMETER;
    *Interface = nullptr;
  }
  bool NeedsAgent = (Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE |
                                   EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER)) != 0;
  if (NeedsAgent && (Agent == nullptr || !HandleExists(Agent))) return EFI_INVALID_PARAMETER;
  ProtocolEntry *P = FindProtocol(Handle, *Guid);
  if (P == nullptr) return EFI_UNSUPPORTED;
  if (Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) {
    for (auto &R : P->Opens) {
      if (R.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) {
        if (R.Agent == Agent) {
          if (Interface != nullptr) *Interface = P->Interface;
          return EFI_ALREADY_STARTED;
        }
        return EFI_ACCESS_DENIED;
      }
    }
  }
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *Interface = P->Interface;
  if (Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) return EFI_SUCCESS;
  for (auto &R : P->Opens) {
    if (R.Agent == Agent && R.Controller == Controller && R.Attributes == Attributes) {
      R.OpenCount++;
      return EFI_SUCCESS;
    }
  }
  P->Opens.push_back({Agent, Controller, Attributes, 1});
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::DoCloseProtocol(EFI_HANDLE Handle, EFI_GUID *Guid, EFI_HANDLE Agent,
                                     EFI_HANDLE Controller) {
  EFI_STATUS Status;
  if (Enter(Service::CloseProtocol, &Status)) return Status;
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry *P = FindProtocol(Handle, *Guid);
  if (P == nullptr) return EFI_NOT_FOUND;
  bool Removed = false;
  for (auto It = P->Opens.begin(); It != P->Opens.end();) {
    if (It->Agent == Agent && It->Controller == Controller) {
      It = P->Opens.erase(It);
      Removed = true;
    } else {
      ++It;
    }
  }
  return Removed ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS Firmware::DoOpenProtocolInformation(EFI_HANDLE Handle, EFI_GUID *Guid,
                                               EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **Entries,
                                               UINTN *Count) {
  EFI_STATUS Status;
  if (Enter(Service::OpenProtocolInformation, &Status)) return Status;
  ProtocolEntry *P = Guid ? FindProtocol(Handle, *Guid) : nullptr;
  if (P == nullptr || Entries == nullptr || Count == nullptr) return EFI_NOT_FOUND;
  size_t Size = P->Opens.size() * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY);
  auto *Block =
      (EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *)FirmwareAllocatePool(Size, EfiBootServicesData);
  if (Block == nullptr) return EFI_OUT_OF_RESOURCES;
  for (size_t Index = 0; Index < P->Opens.size(); Index++) {
    Block[Index] = {P->Opens[Index].Agent, P->Opens[Index].Controller,
                    P->Opens[Index].Attributes, P->Opens[Index].OpenCount};
  }
  *Entries = Block;
  *Count = P->Opens.size();
  return EFI_SUCCESS;
}

// ---- Pool ---------------------------------------------------------------------------
EFI_STATUS Firmware::DoAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  EFI_STATUS Status;
  if (Enter(Service::AllocatePool, &Status)) return Status;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if ((unsigned)Type >= EfiMaxMemoryType || Type == EfiConventionalMemory)
    return EFI_INVALID_PARAMETER;
  void *Block = FirmwareAllocatePool(Size, Type);
  if (Block == nullptr) return EFI_OUT_OF_RESOURCES;
  *Buffer = Block;
  return EFI_SUCCESS;
}

void *Firmware::FirmwareAllocatePool(size_t Size, EFI_MEMORY_TYPE Type) {
  if (PoolInUse_ + Size > PoolBudget_) return nullptr;
  uint8_t *Raw = (uint8_t *)malloc(Size + 2 * kGuardBytes);
  if (Raw == nullptr) return nullptr;
  memset(Raw, kGuardFill, kGuardBytes);
  memset(Raw + kGuardBytes, kFreshFill, Size);
  memset(Raw + kGuardBytes + Size, kGuardFill, kGuardBytes);
  void *Block = Raw + kGuardBytes;
  Blocks_[Block] = {Block, Size, Type, ++AllocationSerial_};
  PoolInUse_ += Size;
  return Block;
}

// Guard bytes around a block that were overwritten (0 when intact).
static size_t DamagedGuardBytes(const PoolBlock &B) {
  const uint8_t *Raw = (const uint8_t *)B.Address - kGuardBytes;
  size_t Damaged = 0;
  for (size_t Index = 0; Index < kGuardBytes; Index++) {
    Damaged += Raw[Index] != kGuardFill;
    Damaged += Raw[kGuardBytes + B.Size + Index] != kGuardFill;
  }
  return Damaged;
}

EFI_STATUS Firmware::DoFreePool(VOID *Buffer) {
  EFI_STATUS Status;
  if (Enter(Service::FreePool, &Status)) return Status;
  return FirmwareFreePool(Buffer);
}

EFI_STATUS Firmware::FirmwareFreePool(VOID *Buffer) {
  auto It = Blocks_.find(Buffer);
  if (It == Blocks_.end()) {
    ADD_FAILURE() << "FreePool of " << Buffer << ", which is not a live pool block";
    return EFI_INVALID_PARAMETER;
  }
  if (size_t Damaged = DamagedGuardBytes(It->second)) {
    ADD_FAILURE() << "pool block #" << It->second.Serial << " (" << It->second.Size
                  << " bytes) was written outside its bounds (" << Damaged
                  << " guard bytes changed)";
  }
  uint8_t *Raw = (uint8_t *)Buffer - kGuardBytes;
  memset(Raw, 0xDD, It->second.Size + 2 * kGuardBytes);  // catch use after free
  PoolInUse_ -= It->second.Size;
  Blocks_.erase(It);
  free(Raw);
  return EFI_SUCCESS;
}

size_t Firmware::LiveBytes() const { return PoolInUse_; }
std::vector<PoolBlock> Firmware::LiveBlocks() const {
  std::vector<PoolBlock> Out;
  for (auto &Entry : Blocks_) Out.push_back(Entry.second);
  std::sort(Out.begin(), Out.end(),
            [](const PoolBlock &A, const PoolBlock &B) { return A.Serial < B.Serial; });
  return Out;
}
bool Firmware::IsLiveBlock(const void *Address) const { return Blocks_.count(Address) != 0; }
const PoolBlock *Firmware::FindBlock(const void *Address) const {
  auto It = Blocks_.find(Address);
  return It == Blocks_.end() ? nullptr : &It->second;
}

// ---- Variables ----------------------------------------------------------------------
void Firmware::PutVariable(const std::u16string &Name, const EFI_GUID &Vendor, UINT32 Attributes,
                           const std::vector<uint8_t> &Data) {
  Variables_[{Name, GuidText(Vendor)}] = {Attributes, Data};
}
const Variable *Firmware::FindVariable(const std::u16string &Name, const EFI_GUID &Vendor) const {
  auto It = Variables_.find({Name, GuidText(Vendor)});
  return It == Variables_.end() ? nullptr : &It->second;
}

EFI_STATUS Firmware::DoGetVariable(CHAR16 *Name, EFI_GUID *Vendor, UINT32 *Attributes,
                                   UINTN *DataSize, VOID *Data) {
  EFI_STATUS Status;
  if (Enter(Service::GetVariable, &Status)) return Status;
  if (Name == nullptr || Vendor == nullptr || DataSize == nullptr) return EFI_INVALID_PARAMETER;
  const Variable *V = FindVariable(Name, *Vendor);
  if (V == nullptr) return EFI_NOT_FOUND;
  if (*DataSize < V->Data.size()) {
    *DataSize = V->Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr && !V->Data.empty()) return EFI_INVALID_PARAMETER;
  if (!V->Data.empty()) memcpy(Data, V->Data.data(), V->Data.size());
  *DataSize = V->Data.size();
  if (Attributes != nullptr) *Attributes = V->Attributes;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::DoSetVariable(CHAR16 *Name, EFI_GUID *Vendor, UINT32 Attributes,
                                   UINTN DataSize, VOID *Data) {
  EFI_STATUS Status;
  if (Enter(Service::SetVariable, &Status)) return Status;
  if (Name == nullptr || Name[0] == 0 || Vendor == nullptr) return EFI_INVALID_PARAMETER;
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) &&
      !(Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))
    return EFI_INVALID_PARAMETER;
  auto Key = std::make_pair(std::u16string(Name), GuidText(*Vendor));
  if (DataSize == 0 || Attributes == 0) {
    return Variables_.erase(Key) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  const uint8_t *Bytes = (const uint8_t *)Data;
  Variables_[Key] = {Attributes, std::vector<uint8_t>(Bytes, Bytes + DataSize)};
  return EFI_SUCCESS;
}

// ---- Console, configuration table, images, storage ------------------------------------
void Firmware::ClearConsole() {
  ConOut_.Text.clear();
  ConOut_.Writes.clear();
  ConOut_.Attributes.clear();
  StdErr_.Text.clear();
  StdErr_.Writes.clear();
  StdErr_.Attributes.clear();
}
void Firmware::DetachConsole() {
  SystemTable_.ConOut = nullptr;
  SystemTable_.StdErr = nullptr;
}

void Firmware::AddConfigurationTable(const EFI_GUID &Guid, void *Table) {
  ConfigTable_.push_back({Guid, Table});
  SystemTable_.NumberOfTableEntries = ConfigTable_.size();
  SystemTable_.ConfigurationTable = ConfigTable_.data();
}

void *Firmware::KeepBytes(const std::vector<uint8_t> &Bytes) {
  auto *Copy = Keep<std::vector<uint8_t>>(Bytes);
  if (Copy->empty()) Copy->push_back(0);
  return Copy->data();
}

EFI_LOADED_IMAGE_PROTOCOL *Firmware::AddLoadedImage(EFI_HANDLE *Handle, EFI_HANDLE DeviceHandle,
                                                    const std::vector<uint8_t> &FilePath) {
  auto *Image = Keep<EFI_LOADED_IMAGE_PROTOCOL>();
  memset(Image, 0, sizeof *Image);
  Image->Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Image->SystemTable = &SystemTable_;
  Image->DeviceHandle = DeviceHandle;
  Image->FilePath = FilePath.empty() ? nullptr : (EFI_DEVICE_PATH_PROTOCOL *)KeepBytes(FilePath);
  Image->ImageCodeType = EfiBootServicesCode;
  Image->ImageDataType = EfiBootServicesData;
  EXPECT_EQ(Install(Handle, gEfiLoadedImageProtocolGuid, Image), EFI_SUCCESS);
  return Image;
}

// ---- Fixture ------------------------------------------------------------------------
static void ResetProductGlobals() {
  gTestSupport = nullptr;
  gDxeServices = nullptr;
  gTestModuleProtocol.ControllerCount = 0;
  gTestModuleProtocol.SupportedController = nullptr;
  gTestModuleProtocol.TestSupportImage = nullptr;
  gTestModuleProtocol.ImageHandle = nullptr;
  gTestModuleProtocol.Unload = TestModuleUnload;
  gDriverBinding.ImageHandle = nullptr;
  gDriverBinding.DriverBindingHandle = nullptr;
  memset(gControllerHandles, 0, sizeof gControllerHandles);
}

void SimTest::SetUp() {
  Fw = std::make_unique<Firmware>();
  ResetProductGlobals();
  InitializeGlobals(nullptr, Fw->SystemTable());
}

void SimTest::TearDown() {
  if (CheckLeaks_) {
    for (const PoolBlock &B : Fw->LiveBlocks()) {
      ADD_FAILURE() << "pool block #" << B.Serial << " of " << B.Size
                    << " bytes (memory type " << B.Type << ") was never freed";
    }
  }
  for (const PoolBlock &B : Fw->LiveBlocks()) {
    if (size_t Damaged = DamagedGuardBytes(B)) {
      ADD_FAILURE() << "pool block #" << B.Serial << " was written outside its bounds ("
                    << Damaged << " guard bytes changed)";
    }
  }
  Fw.reset();
  ResetProductGlobals();
  gSystemTable = nullptr;
  gBootServices = nullptr;
  gRuntimeServices = nullptr;
}

// ---- Device path builder ------------------------------------------------------------
PathBuilder &PathBuilder::Node(uint8_t Type, uint8_t SubType, const std::vector<uint8_t> &Body) {
  size_t Length = Body.size() + 4;
  Bytes_.push_back(Type);
  Bytes_.push_back(SubType);
  Bytes_.push_back((uint8_t)(Length & 0xFF));
  Bytes_.push_back((uint8_t)(Length >> 8));
  Bytes_.insert(Bytes_.end(), Body.begin(), Body.end());
  return *this;
}
static void PutLe(std::vector<uint8_t> &Out, uint64_t Value, int Bytes) {
  for (int Index = 0; Index < Bytes; Index++) Out.push_back((uint8_t)(Value >> (8 * Index)));
}
PathBuilder &PathBuilder::Acpi(uint32_t Hid, uint32_t Uid) {
  std::vector<uint8_t> Body;
  PutLe(Body, Hid, 4);
  PutLe(Body, Uid, 4);
  return Node(ACPI_DEVICE_PATH, ACPI_DP, Body);
}
PathBuilder &PathBuilder::Pci(uint8_t Device, uint8_t Function) {
  return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {Function, Device});
}
PathBuilder &PathBuilder::Mac(const std::vector<uint8_t> &Address, uint8_t IfType) {
  std::vector<uint8_t> Body(33, 0);
  for (size_t Index = 0; Index < Address.size() && Index < 32; Index++) Body[Index] = Address[Index];
  Body[32] = IfType;
  return Node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, Body);
}
PathBuilder &PathBuilder::FilePath(const std::u16string &Name) {
  std::vector<uint8_t> Body;
  for (char16_t C : Name) PutLe(Body, C, 2);
  PutLe(Body, 0, 2);
  return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Body);
}
PathBuilder &PathBuilder::EndInstance() {
  return Node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {});
}
PathBuilder &PathBuilder::Raw(const std::vector<uint8_t> &Bytes) {
  Bytes_.insert(Bytes_.end(), Bytes.begin(), Bytes.end());
  return *this;
}
std::vector<uint8_t> PathBuilder::Bytes() const {
  std::vector<uint8_t> Out = Bytes_;
  Out.insert(Out.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Out;
}

}  // namespace sim
