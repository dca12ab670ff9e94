// The simulated firmware's core: the system table and its service tables
// (filled by the parts: handles.cpp, pool.cpp, variables.cpp, console.cpp,
// images.cpp, connect.cpp), the fault plan and call counters, the
// configuration table, kept storage, text helpers and the test fixture.
// Services no part simulates fail the running test when called.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "services.h"

extern "C" {
#include "module.h"
#include "support.h"
}

namespace sim {
namespace {

// Stands in for UEFI firmware under test: a Firmware object publishes service tables, and each
// service reaches the live object through this pointer, since the service signatures carry no
// context. The constructor saves the old value in Previous_ and the destructor puts it back, so
// firmwares may nest but must be destroyed in reverse order of creation. A simulated service
// passes through Enter first, which counts the call and may answer it with a planned fault.
// SimTest wraps this in a per-test cycle of building or resetting, checking pool blocks and
// letting go.
Firmware *gCurrent = nullptr;

// ServiceName indexes this by the enumerator's value, so the names must stand in the order of
// Service.
const char *const kServiceNames[] = {
    "AllocatePool", "FreePool", "InstallProtocolInterface", "ReinstallProtocolInterface",
    "UninstallProtocolInterface", "UninstallMultipleProtocolInterfaces",
    "InstallMultipleProtocolInterfaces", "HandleProtocol", "LocateHandle", "LocateHandleBuffer",
    "LocateProtocol", "LocateDevicePath", "OpenProtocol", "CloseProtocol",
    "OpenProtocolInformation", "ConnectController", "DisconnectController", "LoadImage",
    "StartImage", "UnloadImage", "Exit", "Stall", "GetVariable", "SetVariable", "OutputString",
    "SetAttribute"};
// Catches a missing or extra name, but not two names in swapped places.
static_assert(sizeof(kServiceNames) / sizeof(kServiceNames[0]) == (size_t)Service::Count,
              "a name per service");

// ---- Thunks of services the product must not call -------------------------
#define UNEXPECTED(Name)                                                  \
  ADD_FAILURE() << "unexpected firmware call: " #Name " (not simulated)"; \
  return EFI_UNSUPPORTED

// Returns a TPL and not a status, so UNEXPECTED, which returns EFI_UNSUPPORTED, does not fit here.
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

EFI_STATUS EFIAPI ThunkExit(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16 *) {
  ADD_FAILURE() << "unexpected firmware call: Exit";
  return EFI_UNSUPPORTED;
}
// Returns at once without waiting; the call is only counted and open to planned faults.
EFI_STATUS EFIAPI ThunkStall(UINTN) {
  EFI_STATUS Status;
  if (Fw().Enter(Service::Stall, &Status)) return Status;
  return EFI_SUCCESS;
}

}  // namespace

// Aborts instead of adding a test failure because a reference must be returned and there is no
// object to refer to.
Firmware &Fw() {
  if (gCurrent == nullptr) {
    fprintf(stderr, "sim: firmware service called with no simulated firmware alive\n");
    abort();
  }
  return *gCurrent;
}

const char *ServiceName(Service S) { return kServiceNames[(int)S]; }

// Orders by raw bytes, which is enough for a map key but is not numeric order: on a little-endian
// machine Data1 = 0x100 (bytes 00 01 00 00) sorts before Data1 = 1 (bytes 01 00 00 00).
bool GuidLess::operator()(const EFI_GUID &A, const EFI_GUID &B) const {
  return memcmp(&A, &B, sizeof(EFI_GUID)) < 0;
}
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return memcmp(&A, &B, sizeof A) == 0; }
std::string GuidText(const EFI_GUID &G) {
  // The text takes 32 hex digits, 4 hyphens and the terminator, 37 bytes in all.
  char Text[40];
  snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1,
           G.Data2, G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4],
           G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}
std::u16string Wide(const char *Ascii) {
  std::u16string Text;
  // The step through unsigned char stops sign extension where char is signed: byte 0xE9 becomes
  // 0x00E9, not 0xFFE9.
  for (; *Ascii != '\0'; Ascii++) Text += (char16_t)(unsigned char)*Ascii;
  return Text;
}
// Keeps the low byte of each character, so it reverses Wide exactly but loses anything above 0xFF:
// 0x20AC becomes 0xAC.
std::string Narrow(const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) Out += (char)(C & 0xFF);
  return Out;
}
std::string Narrow(const CHAR16 *Text) { return Text == nullptr ? "" : Narrow(std::u16string(Text)); }

// ---- Firmware -------------------------------------------------------------------
Firmware::Firmware() : Previous_(gCurrent) {
  // Room for a typical test's console output and kept storage at once.
  ConOut_.Text.reserve(512);
  ConOut_.Writes.reserve(16);
  Kept_.reserve(16);
  // Runs before gCurrent is set, so the fill functions must work on the tables they are given;
  // Fw() would not yet return this object.
  InitTables();
  gCurrent = this;
}

// Puts the firmware back as a new one is.
// In the order the destructor releases things: the blocks, then the members
// from the last declared to the first.
void Firmware::Reset() {
  ReleaseAllBlocks();
  Kept_.clear();
  for (Console *C : {&ConOut_, &StdErr_}) {
    C->Text.clear();
    C->Writes.clear();
    C->Attributes.clear();
  }
  ConfigTable_.clear();
  HandleDb_.clear();
  HandleStorage_.clear();
  // Serials restart so that block and handle numbers in a reused firmware do not depend on the
  // tests that ran before.
  HandleSerial_ = 0;
  AllocationSerial_ = 0;
  PoolBudget_ = SIZE_MAX;
  ClearFaults();
  memset(Calls_, 0, sizeof Calls_);
  memset(AlwaysStatus_, 0, sizeof AlwaysStatus_);
  Variables_.clear();
  // Hooks may have captured locals of the test that set them, so none may survive into the next
  // one.
  OnUninstall = nullptr;
  OnEnter = nullptr;
  OnLoadImage = nullptr;
  OnStartImage = nullptr;
  OnUnloadImage = nullptr;
  OnConnectController = nullptr;
  OnDisconnectController = nullptr;
  // Also zeroes the configuration table count and pointer in the system table, which until here
  // still describe the entries cleared above.
  InitTables();
  gCurrent = this;
}

void Firmware::InitTables() {
  // Zeroing first leaves every field that is not assigned below, or by a part, null or 0.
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
  B.CreateEvent = ThunkCreateEvent;
  B.SetTimer = ThunkSetTimer;
  B.WaitForEvent = ThunkWaitForEvent;
  B.SignalEvent = ThunkSignalEvent;
  B.CloseEvent = ThunkCloseEvent;
  B.CheckEvent = ThunkCheckEvent;
  B.Reserved = nullptr;
  B.RegisterProtocolNotify = ThunkRegisterProtocolNotify;
  B.InstallConfigurationTable = ThunkInstallConfigurationTable;
  B.Exit = ThunkExit;
  B.ExitBootServices = ThunkExitBootServices;
  B.GetNextMonotonicCount = ThunkGetNextMonotonicCount;
  B.Stall = ThunkStall;
  B.SetWatchdogTimer = ThunkSetWatchdogTimer;
  B.ProtocolsPerHandle = ThunkProtocolsPerHandle;
  B.CalculateCrc32 = ThunkCalculateCrc32;
  // The parts fill in after the core's thunks, so where both set an entry the part's service is
  // the one that stays.
  FillPoolServices(B);
  FillHandleServices(B);
  FillImageServices(B);
  FillConnectServices(B);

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
  R.GetNextVariableName = ThunkGetNextVariableName;
  R.GetNextHighMonotonicCount = ThunkGetNextHighMonotonicCount;
  R.ResetSystem = ThunkResetSystem;
  FillVariableServices(R);
}

Firmware::~Firmware() {
  ReleaseAllBlocks();
  gCurrent = Previous_;
}

Firmware *Firmware::Current() { return gCurrent; }

// Returns true when the service must return *Status without doing its work; on false *Status is
// left unset.
bool Firmware::Enter(Service S, EFI_STATUS *Status) {
  int Index = (int)S;
  Calls_[Index]++;
  // The hook runs before the faults are looked up, so a fault it plans with Nth = 1 already hits
  // this call.
  if (OnEnter) OnEnter(S);
  // A standing failure takes precedence: planned faults neither count down nor fire while it is
  // set.
  if (Always_[Index]) {
    *Status = AlwaysStatus_[Index];
    return true;
  }
  bool Hit = false;
  for (auto It = Faults_[Index].begin(); It != Faults_[Index].end();) {
    // Every planned fault counts down on each call. With faults planned for calls 1 and 3, the
    // first call takes them to 0 and 2 and fails, the second leaves 1 and passes, the third
    // reaches 0 and fails. If two fall due together, both are removed and the one planned first
    // gives the status.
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

// Nth counts from the moment of planning, not from the first call ever made: 1 is the next call.
// It must not be 0, as the countdown would step past zero without firing.
void Firmware::FailCall(Service S, unsigned Nth, EFI_STATUS Status) {
  Faults_[(int)S].push_back({Nth, Status});
}
// Holds until ClearFaults or Reset; a second call replaces the status.
void Firmware::FailAlways(Service S, EFI_STATUS Status) {
  Always_[(int)S] = true;
  AlwaysStatus_[(int)S] = Status;
}
// Leaves the call counters alone. The old AlwaysStatus_ values may stay, since they are read only
// while Always_ is set.
void Firmware::ClearFaults() {
  for (int Index = 0; Index < (int)Service::Count; Index++) {
    Faults_[Index].clear();
    Always_[Index] = false;
  }
}

void Firmware::AddConfigurationTable(const EFI_GUID &Guid, void *Table) {
  ConfigTable_.push_back({Guid, Table});
  // Growing the vector can move its storage, so count and pointer are published anew after each
  // addition; a table pointer read earlier may be stale.
  SystemTable_.NumberOfTableEntries = ConfigTable_.size();
  SystemTable_.ConfigurationTable = ConfigTable_.data();
}

void *Firmware::KeepBytes(const std::vector<uint8_t> &Bytes) {
  auto *Copy = Keep<std::vector<uint8_t>>(Bytes);
  // An empty vector's data() may be null; one zero byte gives the caller a real address.
  if (Copy->empty()) Copy->push_back(0);
  return Copy->data();
}

// Turns each run of characters other than ASCII letters and digits into one underscore, and drops
// such runs at either end: " 32-bit: ok!" gives "32_bit_ok". Different descriptions can give the
// same name, as "a b" and "a-b" do.
std::string CaseName(const std::string &Description) {
  std::string Name;
  bool Gap = false;
  for (char C : Description) {
    bool Keep = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9');
    if (!Keep) {
      Gap = true;
      continue;
    }
    // The underscore is written only when a kept character follows, which is why a trailing gap
    // leaves none.
    if (Gap && !Name.empty()) Name += '_';
    Gap = false;
    Name += C;
  }
  return Name.empty() ? "_" : Name;
}

// ---- Fixture ------------------------------------------------------------------------
// The product's own reset of its state, as the program registered it (the
// host tests the module's, each fuzz target the one of the layer it links).
static ProductReset gProductReset = nullptr;

// Holds one function: a later call replaces it, and nullptr turns the reset off.
void SetProductReset(ProductReset Reset) { gProductReset = Reset; }

static void ResetProductState() {
  if (gProductReset != nullptr) gProductReset();
}

// A firmware kept for the next test (ReuseFirmware).
static std::unique_ptr<Firmware> gSpareFirmware;
static bool gReuseFirmware = false;

// Stays on for the rest of the process and applies to all fixtures built on SimTest.
void SimTest::ReuseFirmware() { gReuseFirmware = true; }

void SimTest::SetUp() {
  if (gSpareFirmware != nullptr) {
    Fw = std::move(gSpareFirmware);
    // The reset waits until the next test starts, so a spare firmware keeps its contents between
    // tests.
    Fw->Reset();
  } else {
    Fw = std::make_unique<Firmware>();
  }
  // Comes before InitializeGlobals, so that the product's reset cannot undo what that sets up.
  ResetProductState();
  InitializeGlobals(nullptr, Fw->SystemTable());
}

void SimTest::TearDown() {
  // Both checks need the live blocks, so they come before the firmware is destroyed or set aside.
  // Turning CheckLeaks_ off skips only the leak report; guard bytes are still checked.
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
  if (gReuseFirmware) {
    gSpareFirmware = std::move(Fw);
  } else {
    Fw.reset();
  }
  // The firmware may already be destroyed here while the global table pointers are still set, so
  // the registered reset must not call firmware services.
  ResetProductState();
  gSystemTable = nullptr;
  gBootServices = nullptr;
  gRuntimeServices = nullptr;
}

}  // namespace sim
