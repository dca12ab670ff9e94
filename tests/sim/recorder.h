// The recorder test-support driver: installs a TEST_SUPPORT_PROTOCOL whose
// 168 slots record every call with its first eight argument slots. The
// slots the module relies on behave as the real driver's do: devices with
// properties (the last value set per name wins, values copied), a property
// protocol on each controller handle, test registrations with a context per
// controller, LogPrint lines formatted with the library's FormatVa, results,
// and the 8-bit text and parent-path helpers. Each slot's return value can
// be overridden, so tests can make CreateDevice or RegisterTests fail.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>

#include "sim.h"

namespace sim {

// A call's first eight argument slots: 32-bit words on IA32, 8-byte slots
// on X64 (where a narrow argument fills only the low half of its slot).
struct SlotCall {
  int Slot;
  std::array<UINTN, 8> Words;
};

struct LogLine {
  EFI_HANDLE Controller;
  UINT32 Level;  // TXT1, TXT2, TXT3
  std::string Text;
};

struct ResultRecord {
  EFI_HANDLE Controller;
  UINT32 TestId;
  UINT32 Code;
};

class Recorder {
 public:
  struct Device;
  struct PropertyInterface {
    TEST_PROPERTY_PROTOCOL Protocol;  // first member: the interface pointer
    Device *Owner;
  };
  struct Device {
    TEST_DEVICE Public;  // first member: what CreateDevice hands out
    EFI_HANDLE Controller;
    std::map<std::u16string, std::u16string> Properties;
    std::vector<std::pair<std::u16string, std::u16string>> SetOrder;
    std::vector<UINT32> Flags;
    PropertyInterface Property;
    bool PropertyInstalled = false;
    unsigned DestroyCount = 0;
  };
  struct Registration {
    EFI_HANDLE Controller;
    TEST_ENTRY *Tests;
    UINT32 TestCount;
    TEST_ERROR_ENTRY *Errors;
    UINT32 ErrorCount;
    TEST_CONTEXT Context;
    unsigned UnregisterCount = 0;
  };

  // Installs the protocol on a new handle of Fw (unless Install is false).
  explicit Recorder(Firmware &Fw, bool Install = true);
  ~Recorder();

  TEST_SUPPORT_PROTOCOL *Protocol() { return &Protocol_; }
  EFI_HANDLE Handle() const { return Handle_; }
  void Install();
  void Uninstall();

  // Calls in order; calls of one slot.
  const std::vector<SlotCall> &Calls() const { return Calls_; }
  std::vector<SlotCall> CallsTo(int Slot) const;
  size_t CallCount(int Slot) const { return CallsTo(Slot).size(); }
  void ClearCalls();

  const std::vector<LogLine> &Log() const { return Log_; }
  std::vector<std::string> LogTexts() const;  // "TXT1 text" per line
  const std::vector<ResultRecord> &Results() const { return Results_; }

  Device *DeviceFor(EFI_HANDLE Controller);
  // The current value of a property, or nullopt when never set.
  std::optional<std::u16string> Property(EFI_HANDLE Controller, const std::u16string &Name);
  Registration *RegistrationFor(EFI_HANDLE Controller);
  TEST_CONTEXT *ContextFor(EFI_HANDLE Controller);
  size_t DeviceCount() const { return Devices_.size(); }

  // Overrides the value a slot returns (status-returning slots).
  void SetReturn(int Slot, UINTN Value) { Returns_[Slot] = Value; }
  void ClearReturn(int Slot) { Returns_.erase(Slot); }
  // Makes the Nth call (1 = the next one) of the status-returning Slot return Status.
  // As Enter does for the firmware's services.
  void FailCall(int Slot, unsigned Nth, UINTN Status) { Faults_.push_back({Slot, Nth, Status}); }
  // Calls of status-returning slots so far, and a hook called on each.
  unsigned StatusCalls(int Slot) const {
    auto It = StatusCalls_.find(Slot);
    return It == StatusCalls_.end() ? 0 : It->second;
  }
  std::function<void(int Slot)> OnStatusCall;
  // When set, maps the caller's handle in CreateDevice to the driver's own.
  // CreateDevice rewrites the caller's handle variable with what this returns
  // for it (a driver that knows the controller by a handle of its own), and
  // keys the device by the new handle.
  std::function<EFI_HANDLE(EFI_HANDLE)> RewriteHandle;
  // GetParentDevicePath succeeds but delivers no path (leaves *Parent alone).
  bool ParentWithoutPath = false;
  // Status for SetProperty and GetPropertyValueByName (default EFI_SUCCESS).
  EFI_STATUS SetPropertyStatus = EFI_SUCCESS;
  EFI_STATUS GetPropertyStatus = EFI_SUCCESS;

  // Used by the slot thunks.
  UINTN Dispatch(int Slot, const UINTN *Words);
  static Recorder *Current();

 private:
  UINTN Returned(int Slot, UINTN Default) const;
  // Returns the status a status-returning slot answers.
  // The call is counted and the hook called; the answer is a planned fault, an
  // override or Default.
  UINTN StatusOf(int Slot, UINTN Default);
  void InstallPropertyProtocol(Device &D);
  // The slots with more to do than record the call, one function each.
  // Their arguments as the module passed them, their result as the slot
  // returns it.
  UINTN CreateDevice(int Slot, EFI_HANDLE *Controller, TEST_DEVICE **Out);
  void DestroyDevice(EFI_HANDLE Controller);
  UINTN RegisterTests(int Slot, const UINTN *Words);
  UINTN AsciiVSPrint(CHAR8 *Buffer, const CHAR8 *Format, VA_LIST Args);
  UINTN GetParentDevicePath(int Slot, const uint8_t *Path, EFI_DEVICE_PATH_PROTOCOL **Parent);

  Firmware &Fw_;
  TEST_SUPPORT_PROTOCOL Protocol_;
  EFI_HANDLE Handle_ = nullptr;
  std::vector<SlotCall> Calls_;
  std::vector<LogLine> Log_;
  std::vector<ResultRecord> Results_;
  std::vector<std::unique_ptr<Device>> Devices_;
  std::vector<std::unique_ptr<Registration>> Registrations_;
  std::map<int, UINTN> Returns_;
  struct Fault {
    int Slot;
    unsigned Remaining;
    UINTN Status;
  };
  std::vector<Fault> Faults_;
  std::map<int, unsigned> StatusCalls_;
  Recorder *Previous_;
};

// Fixture: a fresh firmware (SimTest) with the recorder installed and
// reachable through gTestSupport, as after the module located it.
class RecorderTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Rec = std::make_unique<Recorder>(*Fw);
    gTestSupport = Rec->Protocol();
  }
  void TearDown() override {
    gTestSupport = nullptr;
    Rec.reset();
    SimTest::TearDown();
  }
  std::unique_ptr<Recorder> Rec;
};

}  // namespace sim
