// The simulated firmware: one object that owns a whole fake EFI platform
// (IA32 or X64, as the test bed is built) for a host test. It publishes a
// real EFI_SYSTEM_TABLE whose boot and runtime services route into it, so
// product code runs unchanged.
//
//  - handle database: handles, protocol interfaces, open records
//  - pool memory with per-block accounting, guard bytes and a budget
//  - a fault plan: "fail the Nth call of service X with status S"
//  - runtime variables, console capture (ConOut and StdErr)
//  - a configuration table
//
// Tests build one Firmware per test (the SimTest fixture does), describe the
// platform, run the product and assert on what the platform saw. Services
// the simulation does not implement fail the running test when called.
//
// The class is declared here whole; its parts are defined by subject in
// sim.cpp (tables, fault plan, fixture), handles.cpp (handles and
// protocols), pool.cpp, variables.cpp, console.cpp, images.cpp (the image
// services and loaded images) and connect.cpp (ConnectController and
// DisconnectController). Extensions for PCI functions, network interfaces,
// images, the driver-model connect and the test-support side live in their
// own files next to this one and use only the public interface below.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "arg_list.h"
#include "efilib.h"
#include "module.h"
#include "support.h"

namespace sim {

// Services that the fault plan and the call counters know by name.
enum class Service {
  AllocatePool,
  FreePool,
  InstallProtocolInterface,
  ReinstallProtocolInterface,
  UninstallProtocolInterface,
  UninstallMultipleProtocolInterfaces,
  InstallMultipleProtocolInterfaces,
  HandleProtocol,
  LocateHandle,
  LocateHandleBuffer,
  LocateProtocol,
  LocateDevicePath,
  OpenProtocol,
  CloseProtocol,
  OpenProtocolInformation,
  ConnectController,
  DisconnectController,
  LoadImage,
  StartImage,
  UnloadImage,
  Exit,
  Stall,
  GetVariable,
  SetVariable,
  OutputString,
  SetAttribute,
  Count
};
const char *ServiceName(Service S);

struct OpenRecord {
  EFI_HANDLE Agent;
  EFI_HANDLE Controller;
  UINT32 Attributes;
  UINT32 OpenCount;
};

struct Variable {
  UINT32 Attributes;
  std::vector<uint8_t> Data;
};

struct PoolBlock {
  void *Address;
  size_t Size;
  EFI_MEMORY_TYPE Type;
  unsigned Serial;  // order of allocation, from 1
};

// Identity and equality of GUIDs for maps.
struct GuidLess {
  bool operator()(const EFI_GUID &A, const EFI_GUID &B) const;
};
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B);
std::string GuidText(const EFI_GUID &G);

// Wide text helpers for tests.
std::u16string Wide(const char *Ascii);
std::string Narrow(const std::u16string &Text);  // low 8 bits of each character
std::string Narrow(const CHAR16 *Text);

class Firmware {
 public:
  Firmware();
  ~Firmware();
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  // The firmware whose tables are live (the most recently built one).
  static Firmware *Current();
  // Puts the firmware back as a new one is and makes it the current one.
  // No handle, block, variable, fault, count, console text, hook or kept
  // storage; fresh tables; the room its containers took is kept.
  void Reset();

  EFI_SYSTEM_TABLE *SystemTable() { return &SystemTable_; }
  EFI_BOOT_SERVICES *BootServices() { return &BootServices_; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return &RuntimeServices_; }

  // ---- Handle database ---------------------------------------------------
  // Installs Interface for Guid on *Handle, as InstallProtocolInterface does.
  // A new handle when *Handle is NULL; not counted, never faulted.
  EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface);
  EFI_HANDLE InstallOnNewHandle(const EFI_GUID &Guid, void *Interface);
  EFI_STATUS Uninstall(EFI_HANDLE Handle, const EFI_GUID &Guid);
  bool HandleExists(EFI_HANDLE Handle) const;
  bool HasProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid) const;
  void *Interface(EFI_HANDLE Handle, const EFI_GUID &Guid) const;  // nullptr when absent
  std::vector<EFI_HANDLE> Handles() const;                         // in creation order
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Guid) const;
  std::vector<EFI_GUID> ProtocolsOn(EFI_HANDLE Handle) const;
  std::vector<OpenRecord> OpenRecords(EFI_HANDLE Handle, const EFI_GUID &Guid) const;
  // Open records left by Agent on any handle (BY_DRIVER and friends).
  size_t OpenRecordCount(EFI_HANDLE Agent) const;

  // Called just before a protocol leaves a handle; an error it returns vetoes that.
  // EFI_ACCESS_DENIED when someone holds it open by driver, for example.
  // Default: allowed.
  std::function<EFI_STATUS(EFI_HANDLE, const EFI_GUID &, void *)> OnUninstall;
  // After the hook allowed a removal, drivers holding the protocol open
  // BY_DRIVER are stopped on the handle first, as firmware does; one that
  // keeps it open makes the removal fail with EFI_ACCESS_DENIED.

  // ---- Pool ---------------------------------------------------------------
  size_t LiveBlockCount() const { return Blocks_.size(); }
  size_t LiveBytes() const;
  std::vector<PoolBlock> LiveBlocks() const;
  bool IsLiveBlock(const void *Address) const;
  const PoolBlock *FindBlock(const void *Address) const;
  unsigned Allocations() const { return AllocationSerial_; }
  // Allocations above this many bytes in total fail with EFI_OUT_OF_RESOURCES.
  void SetPoolBudget(size_t Bytes) { PoolBudget_ = Bytes; }
  // Returns a pool block the simulated firmware allocates for itself, or nullptr.
  // An image's file path, for example: accounted like any block, but not a
  // call of the AllocatePool service, so never counted or faulted. nullptr
  // beyond the budget. Blocks handed to the product by the simulation itself
  // (LocateHandleBuffer buffers, for example) are ordinary pool blocks: the
  // product frees them.
  void *FirmwareAllocatePool(size_t Size, EFI_MEMORY_TYPE Type = EfiBootServicesData);
  // Frees a block as the firmware itself does; returns the status.
  // An unloaded image's file path, for example: checked like FreePool, but
  // not a call of the service.
  EFI_STATUS FirmwareFreePool(VOID *Buffer);

  // ---- Fault plan and counters ----------------------------------------------
  // Makes the Nth call of S from now (1 = the next one) return Status, doing nothing.
  // Several faults may be planned.
  void FailCall(Service S, unsigned Nth, EFI_STATUS Status);
  // Every call of S from now returns Status, until ClearFaults.
  void FailAlways(Service S, EFI_STATUS Status);
  void ClearFaults();
  unsigned CallCount(Service S) const { return Calls_[(int)S]; }
  // Counts a service call. Returns true when a planned fault applies, in *Status.
  // For service implementations.
  bool Enter(Service S, EFI_STATUS *Status);
  // Called on every counted call of a service, before its fault plan applies.
  // A fault sweep records where each call came from.
  std::function<void(Service)> OnEnter;

  // ---- Variables -------------------------------------------------------------
  void PutVariable(const std::u16string &Name, const EFI_GUID &Vendor, UINT32 Attributes,
                   const std::vector<uint8_t> &Data);
  const Variable *FindVariable(const std::u16string &Name, const EFI_GUID &Vendor) const;
  size_t VariableCount() const { return Variables_.size(); }
  void ClearVariables() { Variables_.clear(); }

  // ---- Console -----------------------------------------------------------------
  const std::u16string &ConOutText() const { return ConOut_.Text; }
  const std::vector<std::u16string> &ConOutWrites() const { return ConOut_.Writes; }
  const std::u16string &StdErrText() const { return StdErr_.Text; }
  const std::vector<std::u16string> &StdErrWrites() const { return StdErr_.Writes; }
  const std::vector<UINTN> &StdErrAttributes() const { return StdErr_.Attributes; }
  void ClearConsole();
  // Removes the console devices from the system table (ConOut/StdErr NULL).
  void DetachConsole();

  // ---- Configuration table ---------------------------------------------------
  void AddConfigurationTable(const EFI_GUID &Guid, void *Table);

  // ---- Images -------------------------------------------------------------------
  // Returns the loaded-image protocol of a new handle for a pretended image.
  // Code type EfiBootServicesCode, its FilePath a pool-free copy owned by the
  // simulation. The returned protocol may be edited.
  EFI_LOADED_IMAGE_PROTOCOL *AddLoadedImage(EFI_HANDLE *Handle, EFI_HANDLE DeviceHandle,
                                            const std::vector<uint8_t> &FilePath);

  // Hooks through which extensions implement the services below.
  // The extensions are images and driver-model connect; an unset hook makes
  // its service fail the test.
  std::function<EFI_STATUS(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *, VOID *, UINTN,
                           EFI_HANDLE *)>
      OnLoadImage;
  std::function<EFI_STATUS(EFI_HANDLE, UINTN *, CHAR16 **)> OnStartImage;
  std::function<EFI_STATUS(EFI_HANDLE)> OnUnloadImage;
  std::function<EFI_STATUS(EFI_HANDLE, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN)>
      OnConnectController;
  std::function<EFI_STATUS(EFI_HANDLE, EFI_HANDLE, EFI_HANDLE)> OnDisconnectController;

  // Storage owned by the simulation for the lifetime of the firmware
  // (device paths, interface structures built by extensions).
  template <typename T, typename... Args>
  T *Keep(Args &&...args) {
    auto Holder = std::make_shared<T>(std::forward<Args>(args)...);
    Kept_.push_back(Holder);
    return Holder.get();
  }
  void *KeepBytes(const std::vector<uint8_t> &Bytes);

  // ---- Service implementations (public for the EFIAPI thunks) -------------
  EFI_STATUS DoAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
  EFI_STATUS DoFreePool(VOID *Buffer);
  EFI_STATUS DoInstall(EFI_HANDLE *Handle, EFI_GUID *Guid, VOID *Interface);
  EFI_STATUS DoReinstall(EFI_HANDLE Handle, EFI_GUID *Guid, VOID *Old, VOID *New);
  EFI_STATUS DoUninstall(EFI_HANDLE Handle, EFI_GUID *Guid, VOID *Interface);
  EFI_STATUS StopDriversHolding(EFI_HANDLE Handle, const EFI_GUID &Guid);
  EFI_STATUS DoHandleProtocol(EFI_HANDLE Handle, EFI_GUID *Guid, VOID **Interface);
  EFI_STATUS DoLocateHandle(EFI_LOCATE_SEARCH_TYPE Type, EFI_GUID *Guid, VOID *Key,
                            UINTN *BufferSize, EFI_HANDLE *Buffer);
  EFI_STATUS DoLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, EFI_GUID *Guid, VOID *Key,
                                  UINTN *Count, EFI_HANDLE **Buffer);
  EFI_STATUS DoLocateProtocol(EFI_GUID *Guid, VOID *Registration, VOID **Interface);
  EFI_STATUS DoLocateDevicePath(EFI_GUID *Guid, EFI_DEVICE_PATH_PROTOCOL **Path,
                                EFI_HANDLE *Device);
  EFI_STATUS DoOpenProtocol(EFI_HANDLE Handle, EFI_GUID *Guid, VOID **Interface,
                            EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes);
  EFI_STATUS DoCloseProtocol(EFI_HANDLE Handle, EFI_GUID *Guid, EFI_HANDLE Agent,
                             EFI_HANDLE Controller);
  EFI_STATUS DoOpenProtocolInformation(EFI_HANDLE Handle, EFI_GUID *Guid,
                                       EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **Entries,
                                       UINTN *Count);
  EFI_STATUS DoGetVariable(CHAR16 *Name, EFI_GUID *Vendor, UINT32 *Attributes, UINTN *DataSize,
                           VOID *Data);
  EFI_STATUS DoSetVariable(CHAR16 *Name, EFI_GUID *Vendor, UINT32 Attributes, UINTN DataSize,
                           VOID *Data);

  struct Console {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
    SIMPLE_TEXT_OUTPUT_MODE Mode;
    std::u16string Text;
    std::vector<std::u16string> Writes;
    std::vector<UINTN> Attributes;
  };

 private:
  struct ProtocolEntry {
    EFI_GUID Guid;
    void *Interface;
    std::vector<OpenRecord> Opens;
  };
  struct HandleEntry {
    unsigned Serial;
    std::vector<ProtocolEntry> Protocols;
  };
  struct Fault {
    unsigned Remaining;  // 1 = the next call
    EFI_STATUS Status;
  };

  // Handles in creation order; with Guid, only those that carry it.
  std::vector<EFI_HANDLE> OrderedHandles(const EFI_GUID *Guid) const;
  // The entry of Guid's protocol on a handle, nullptr when it has none.
  static const ProtocolEntry *ProtocolOn(const HandleEntry &Entry, const EFI_GUID &Guid);
  EFI_STATUS SelectHandles(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Guid,
                           std::vector<EFI_HANDLE> *Found) const;
  HandleEntry *FindHandle(EFI_HANDLE Handle);
  const HandleEntry *FindHandle(EFI_HANDLE Handle) const;
  ProtocolEntry *FindProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid);
  EFI_HANDLE CreateHandle();
  void RemoveHandleIfEmpty(EFI_HANDLE Handle);
  void ReleaseAllBlocks();  // the firmware going away: every block returned
  void InitTables();        // the system table and service tables as built

  EFI_SYSTEM_TABLE SystemTable_;
  EFI_BOOT_SERVICES BootServices_;
  EFI_RUNTIME_SERVICES RuntimeServices_;
  Console ConOut_;
  Console StdErr_;
  std::vector<EFI_CONFIGURATION_TABLE> ConfigTable_;

  std::map<EFI_HANDLE, HandleEntry> HandleDb_;
  std::deque<uint32_t> HandleStorage_;
  unsigned HandleSerial_ = 0;
  std::map<const void *, PoolBlock> Blocks_;
  unsigned AllocationSerial_ = 0;
  size_t PoolBudget_ = SIZE_MAX;
  size_t PoolInUse_ = 0;
  unsigned Calls_[(int)Service::Count] = {};
  std::vector<Fault> Faults_[(int)Service::Count];
  bool Always_[(int)Service::Count] = {};
  EFI_STATUS AlwaysStatus_[(int)Service::Count] = {};
  // Keyed by name and vendor GUID (compared as bytes, as GuidLess does);
  // looked up by a view of the name, so a look-up copies nothing.
  using VariableKeyView = std::pair<std::u16string_view, EFI_GUID>;
  struct VariableKeyLess {
    using is_transparent = void;
    bool operator()(const VariableKeyView &A, const VariableKeyView &B) const;
  };
  std::map<std::pair<std::u16string, EFI_GUID>, Variable, VariableKeyLess> Variables_;
  std::vector<std::shared_ptr<void>> Kept_;
  Firmware *Previous_;
};

// Test fixture: a fresh firmware per test, globals of the library pointed at
// it, and at the end a check that every pool block was freed and that no
// guard byte was overwritten. A test that means to leave blocks behind says
// so with AllowLeaks().
// The product state a test leaves behind outlives it (static records of the
// module and its layers). SimTest calls the registered reset before and
// after every test: the host tests register the module's
// (TestModuleResetState), a fuzz target that of the layer it links.
using ProductReset = void (*)();
void SetProductReset(ProductReset Reset);

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void AllowLeaks() { CheckLeaks_ = false; }
  // Keeps a test's firmware at its end and resets it for the next test, from now on.
  // The reset comes after the checks, instead of a new build (the fuzz targets
  // run one input after another, each as a test).
  static void ReuseFirmware();
  std::unique_ptr<Firmware> Fw;

 private:
  bool CheckLeaks_ = true;
};

// Returns a parameterised test's name made from a case's description.
// Every run of characters other than letters and digits becomes one
// underscore, as gtest accepts nothing else.
std::string CaseName(const std::string &Description);
// Name generator for INSTANTIATE_TEST_SUITE_P over a table whose rows carry
// their description in a member Name.
struct ByCaseName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row> &Info) const {
    return CaseName(Info.param.Name);
  }
};

// Device path builder for tests: nodes appended in order, End added by Bytes().
class PathBuilder {
 public:
  PathBuilder &Node(uint8_t Type, uint8_t SubType, const std::vector<uint8_t> &Body);
  PathBuilder &Acpi(uint32_t Hid, uint32_t Uid);
  PathBuilder &PnpAcpi(uint16_t Product, uint32_t Uid) {
    return Acpi(0x41D0u | ((uint32_t)Product << 16), Uid);
  }
  PathBuilder &Pci(uint8_t Device, uint8_t Function);
  PathBuilder &Mac(const std::vector<uint8_t> &Address, uint8_t IfType = 1);
  PathBuilder &FilePath(const std::u16string &Name);
  PathBuilder &EndInstance();
  PathBuilder &Raw(const std::vector<uint8_t> &Bytes);
  std::vector<uint8_t> Bytes() const;  // with the end-of-path node
  std::vector<uint8_t> BytesWithoutEnd() const { return Bytes_; }

 private:
  uint8_t *Header(uint8_t Type, uint8_t SubType, size_t BodySize);
  std::vector<uint8_t> Bytes_;
};

inline EFI_DEVICE_PATH_PROTOCOL *AsPath(std::vector<uint8_t> &Bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
}

}  // namespace sim
