// The recorder test-support driver (see recorder.h).
#include "recorder.h"

#include <cstring>
#include <utility>

namespace sim {
namespace {

// Stands in for the test-support driver during a test by filling each protocol slot with a thunk
// that carries its own slot number. A thunk passes its argument words to Dispatch of the current
// recorder, which logs the call and then imitates the slot. Status-returning slots first ask
// StatusOf, where planned faults and overrides are applied. The property functions have no object
// pointer of their own either, so they also go through this pointer for their status settings.
// Each recorder remembers the one before it, so recorders must be destroyed in the reverse order
// of construction.
Recorder *gCurrentRecorder = nullptr;

// One thunk per slot, taking eight argument slots whatever the caller
// passed: on IA32 (cdecl) the words the caller pushed and what lies above
// them, on X64 the four register arguments and the stack slots above the
// caller's home area. Only the slots a call fills are read for it.
template <int N>
UINTN EFIAPI SlotThunk(UINTN A0, UINTN A1, UINTN A2, UINTN A3, UINTN A4, UINTN A5, UINTN A6,
                       UINTN A7) {
  const UINTN Words[8] = {A0, A1, A2, A3, A4, A5, A6, A7};
  Recorder *R = Recorder::Current();
  if (R == nullptr) {
    ADD_FAILURE() << "test-support slot " << N << " called with no recorder alive";
    return EFI_NOT_READY;
  }
  return R->Dispatch(N, Words);
}

// The index pack 0, 1, 2 and so on expands to one SlotThunk instance per number, so element N of
// the array always reports slot N.
template <int... N>
constexpr std::array<TEST_SUPPORT_SLOT, sizeof...(N)> MakeThunks(std::integer_sequence<int, N...>) {
  return {{reinterpret_cast<TEST_SUPPORT_SLOT>(&SlotThunk<N>)...}};
}
const auto kThunks = MakeThunks(std::make_integer_sequence<int, TEST_SUPPORT_SLOT_COUNT>());

EFI_STATUS EFIAPI RecorderSetProperty(TEST_DEVICE *Public, CHAR16 *Name, CHAR16 *Value,
                                      UINT32 Flags) {
  // The cast works only while Public is the first member of Device, so that both share one
  // address.
  auto *D = reinterpret_cast<Recorder::Device *>(Public);
  Recorder *R = Recorder::Current();
  // A forced failure leaves no trace in the device: neither the properties nor the set order
  // change.
  if (R->SetPropertyStatus != EFI_SUCCESS) return R->SetPropertyStatus;
  std::u16string Key = Name ? Name : u"";
  std::u16string Text = Value ? Value : u"";
  D->Properties[Key] = Text;
  // The map keeps just the last value of a name, while SetOrder gains an entry on each set,
  // repeats included. Flags grows in step, so entry i of both belongs to the same call.
  D->SetOrder.push_back({Key, Text});
  D->Flags.push_back(Flags);
  return EFI_SUCCESS;
}

// ValueSize counts characters of Value, terminator included.
EFI_STATUS EFIAPI RecorderGetPropertyValueByName(TEST_PROPERTY_PROTOCOL *This, CHAR16 *Name,
                                                 CHAR16 *Value, UINT32 ValueSize) {
  auto *P = reinterpret_cast<Recorder::PropertyInterface *>(This);
  Recorder *R = Recorder::Current();
  if (R->GetPropertyStatus != EFI_SUCCESS) return R->GetPropertyStatus;
  if (Name == nullptr || Value == nullptr || ValueSize == 0) return EFI_INVALID_PARAMETER;
  auto It = P->Owner->Properties.find(Name);
  if (It == P->Owner->Properties.end()) return EFI_NOT_FOUND;
  // The terminator needs room too: a stored "abc" has size 3 and needs ValueSize 4. With 3 the
  // caller gets EFI_BUFFER_TOO_SMALL and Value is left untouched.
  if (It->second.size() + 1 > ValueSize) return EFI_BUFFER_TOO_SMALL;
  memcpy(Value, It->second.c_str(), (It->second.size() + 1) * sizeof(CHAR16));
  return EFI_SUCCESS;
}

}  // namespace

Recorder::Recorder(Firmware &Fw, bool DoInstall) : Fw_(Fw), Previous_(gCurrentRecorder) {
  for (int Slot = 0; Slot < TEST_SUPPORT_SLOT_COUNT; Slot++) Protocol_.Slot[Slot] = kThunks[Slot];
  // Room for the calls of a typical test at once, rather than growing call
  // by call (the fuzz targets build a recorder per input).
  Calls_.reserve(64);
  gCurrentRecorder = this;
  if (DoInstall) Install();
}

Recorder::~Recorder() { gCurrentRecorder = Previous_; }

Recorder *Recorder::Current() { return gCurrentRecorder; }

void Recorder::Install() {
  EXPECT_EQ(Fw_.Install(&Handle_, gTestSupportProtocolGuid, &Protocol_), EFI_SUCCESS);
}
void Recorder::Uninstall() {
  EXPECT_EQ(Fw_.Uninstall(Handle_, gTestSupportProtocolGuid), EFI_SUCCESS);
  // A null handle makes a later Install ask for a new handle instead of reusing the old one.
  Handle_ = nullptr;
}

std::vector<SlotCall> Recorder::CallsTo(int Slot) const {
  std::vector<SlotCall> Out;
  for (auto &C : Calls_) {
    if (C.Slot == Slot) Out.push_back(C);
  }
  return Out;
}
// Forgets only what was recorded. Devices, registrations, overrides, pending faults and the
// StatusCalls counters all stay.
void Recorder::ClearCalls() {
  Calls_.clear();
  Log_.clear();
  Results_.clear();
}

std::vector<std::string> Recorder::LogTexts() const {
  std::vector<std::string> Out;
  for (auto &L : Log_) {
    const char *Tag = L.Level == TXT1 ? "TXT1" : L.Level == TXT2 ? "TXT2" : L.Level == TXT3 ? "TXT3" : "TXT?";
    Out.push_back(std::string(Tag) + " " + L.Text);
  }
  return Out;
}

// The pointer stays valid for the recorder's lifetime: devices are held by unique_ptr, so growth
// of the vector does not move them, and none is erased, not even by DESTROY_DEVICE.
Recorder::Device *Recorder::DeviceFor(EFI_HANDLE Controller) {
  for (auto &D : Devices_) {
    if (D->Controller == Controller) return D.get();
  }
  return nullptr;
}
std::optional<std::u16string> Recorder::Property(EFI_HANDLE Controller,
                                                 const std::u16string &Name) {
  Device *D = DeviceFor(Controller);
  if (D == nullptr) return std::nullopt;
  auto It = D->Properties.find(Name);
  if (It == D->Properties.end()) return std::nullopt;
  return It->second;
}
Recorder::Registration *Recorder::RegistrationFor(EFI_HANDLE Controller) {
  for (auto &R : Registrations_) {
    if (R->Controller == Controller) return R.get();
  }
  return nullptr;
}
TEST_CONTEXT *Recorder::ContextFor(EFI_HANDLE Controller) {
  Registration *R = RegistrationFor(Controller);
  return R == nullptr ? nullptr : &R->Context;
}

UINTN Recorder::Returned(int Slot, UINTN Default) const {
  auto It = Returns_.find(Slot);
  return It == Returns_.end() ? Default : It->second;
}

UINTN Recorder::StatusOf(int Slot, UINTN Default) {
  StatusCalls_[Slot]++;
  // The hook runs before the faults are counted down, so a fault it plans with Nth 1 strikes this
  // very call.
  if (OnStatusCall) OnStatusCall(Slot);
  bool Hit = false;
  UINTN Status = Default;
  for (auto It = Faults_.begin(); It != Faults_.end();) {
    // Every fault planned for the slot counts down on each call, even after one has hit. If
    // several reach zero together, the earliest planned gives the status and all of them are used
    // up.
    if (It->Slot == Slot && --It->Remaining == 0) {
      if (!Hit) Status = It->Status;
      Hit = true;
      It = Faults_.erase(It);
    } else {
      ++It;
    }
  }
  // A planned fault outranks a SetReturn override, which outranks Default.
  return Hit ? Status : Returned(Slot, Default);
}

void Recorder::InstallPropertyProtocol(Device &D) {
  if (D.PropertyInstalled || !Fw_.HandleExists(D.Controller)) return;
  // Install takes the handle by pointer, so it gets a copy and the key of the device cannot
  // change.
  EFI_HANDLE Handle = D.Controller;
  if (Fw_.Install(&Handle, gTestPropertyProtocolGuid, &D.Property.Protocol) == EFI_SUCCESS) {
    D.PropertyInstalled = true;
  }
}

// Records a slot call and answers it as the real driver would; returns the result.
// The record keeps the call's first eight argument slots.
UINTN Recorder::Dispatch(int Slot, const UINTN *Words) {
  SlotCall Call{Slot, {}};
  std::copy(Words, Words + 8, Call.Words.begin());
  Calls_.push_back(Call);
  auto Ptr = [&](int Index) { return (void *)(uintptr_t)Words[Index]; };

  switch (Slot) {
    case TS_SLOT_CREATE_DEVICE:
      return CreateDevice(Slot, (EFI_HANDLE *)Ptr(0), (TEST_DEVICE **)Ptr(1));
    case TS_SLOT_DESTROY_DEVICE:
      DestroyDevice(Ptr(0));
      return 0;
    case TS_SLOT_REGISTER_TESTS:
      return RegisterTests(Slot, Words);
    case TS_SLOT_UNREGISTER_TESTS: {
      if (Registration *R = RegistrationFor(Ptr(0))) R->UnregisterCount++;
      return 0;
    }
    case TS_SLOT_REPORT_RESULT:
      Results_.push_back({Ptr(0), (UINT32)Words[1], (UINT32)Words[2]});
      return 0;
    case TS_SLOT_LOG_PRINT: {
      CHAR16 Text[1024];
      FormatVa(Text, sizeof Text, (const CHAR16 *)Ptr(2), (VA_LIST)Ptr(3));
      Log_.push_back({Ptr(0), (UINT32)Words[1], Narrow(Text)});
      return 0;
    }
    case TS_SLOT_SWAP_BYTES32: {
      uint32_t V = (uint32_t)Words[0];
      return Returned(Slot, (V >> 24) | ((V >> 8) & 0xFF00) | ((V << 8) & 0xFF0000) | (V << 24));
    }
    case TS_SLOT_ASCII_VSPRINT:
      return AsciiVSPrint((CHAR8 *)Ptr(0), (const CHAR8 *)Ptr(1), (VA_LIST)Ptr(2));
    case TS_SLOT_ASCII_STRCPY: {
      strcpy((char *)Ptr(0), (const char *)Ptr(1));
      return Words[0];
    }
    case TS_SLOT_ASCII_STRNCPY: {
      strncpy((char *)Ptr(0), (const char *)Ptr(1), (UINT32)Words[2]);
      return Words[0];
    }
    case TS_SLOT_GET_PARENT_DEVICE_PATH:
      return GetParentDevicePath(Slot, (const uint8_t *)Ptr(0),
                                 (EFI_DEVICE_PATH_PROTOCOL **)Ptr(1));
    default:
      return StatusOf(Slot, EFI_UNSUPPORTED);
  }
}

// CreateDevice: hands out the controller's device; returns the slot's status.
// The device is made on its first call, with a property protocol on the
// controller.
UINTN Recorder::CreateDevice(int Slot, EFI_HANDLE *Controller, TEST_DEVICE **Out) {
  UINTN Status = StatusOf(Slot, EFI_SUCCESS);
  if (EFI_ERROR(Status)) return Status;
  if (RewriteHandle) *Controller = RewriteHandle(*Controller);
  Device *D = DeviceFor(*Controller);
  if (D == nullptr) {
    Devices_.push_back(std::make_unique<Device>());
    D = Devices_.back().get();
    D->Public.SetProperty = RecorderSetProperty;
    D->Controller = *Controller;
    memset(&D->Property.Protocol, 0, sizeof D->Property.Protocol);
    D->Property.Protocol.GetPropertyValueByName = RecorderGetPropertyValueByName;
    D->Property.Owner = D;
  }
  InstallPropertyProtocol(*D);
  *Out = &D->Public;
  return Status;
}

// DestroyDevice: counts the call and takes the property protocol off the controller.
void Recorder::DestroyDevice(EFI_HANDLE Controller) {
  Device *D = DeviceFor(Controller);
  if (D == nullptr) return;
  D->DestroyCount++;
  if (D->PropertyInstalled && Fw_.HandleExists(D->Controller)) {
    Fw_.Uninstall(D->Controller, gTestPropertyProtocolGuid);
  }
  D->PropertyInstalled = false;
}

// RegisterTests: keeps the controller's tables; returns the slot's status.
// It hands out the controller's context.
UINTN Recorder::RegisterTests(int Slot, const UINTN *Words) {
  UINTN Status = StatusOf(Slot, EFI_SUCCESS);
  if (EFI_ERROR(Status)) return Status;
  auto Ptr = [&](int Index) { return (void *)(uintptr_t)Words[Index]; };
  auto *Controller = (EFI_HANDLE *)Ptr(0);
  Registration *R = RegistrationFor(*Controller);
  if (R == nullptr) {
    Registrations_.push_back(std::make_unique<Registration>());
    R = Registrations_.back().get();
    memset(&R->Context, 0, sizeof R->Context);
  }
  R->Controller = *Controller;
  R->Tests = (TEST_ENTRY *)Ptr(1);
  R->TestCount = (UINT32)Words[2];
  R->Errors = (TEST_ERROR_ENTRY *)Ptr(3);
  R->ErrorCount = (UINT32)Words[4];
  *(TEST_CONTEXT **)Ptr(5) = &R->Context;
  return Status;
}

// AsciiVSPrint: formats into Buffer; returns its characters before the terminator.
// It formats with the library's FormatVa and narrows the text.
UINTN Recorder::AsciiVSPrint(CHAR8 *Buffer, const CHAR8 *Format, VA_LIST Args) {
  std::u16string WideFormat = Wide(Format);
  CHAR16 Text[512];
  UINTN Count = FormatVa(Text, sizeof Text, WideFormat.c_str(), Args);
  for (UINTN Index = 0; Index < Count; Index++) Buffer[Index] = (CHAR8)Text[Index];
  return Count == 0 ? 0 : Count - 1;
}

// GetParentDevicePath: a pool copy of Path without its last node; returns the status.
// The copy goes to *Parent.
UINTN Recorder::GetParentDevicePath(int Slot, const uint8_t *Path,
                                    EFI_DEVICE_PATH_PROTOCOL **Parent) {
  UINTN Status = StatusOf(Slot, EFI_SUCCESS);
  if (EFI_ERROR(Status) || ParentWithoutPath) return Status;
  // The parent is the path without its last node before the end node.
  size_t Last = 0, Offset = 0;
  for (int Guard = 0; Guard < 4096; Guard++) {
    auto *Node = (const EFI_DEVICE_PATH_PROTOCOL *)(Path + Offset);
    if (IsEndOfPath(Node) || NodeLength(Node) < 4) break;
    Last = Offset;
    Offset += NodeLength(Node);
  }
  if (Offset == 0) return EFI_NOT_FOUND;
  VOID *Copy = nullptr;
  EFI_STATUS Alloc = gBootServices->AllocatePool(EfiBootServicesData, Last + 4, &Copy);
  if (EFI_ERROR(Alloc)) return Alloc;
  memcpy(Copy, Path, Last);
  uint8_t End[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  memcpy((uint8_t *)Copy + Last, End, 4);
  *Parent = (EFI_DEVICE_PATH_PROTOCOL *)Copy;
  return EFI_SUCCESS;
}

}  // namespace sim
