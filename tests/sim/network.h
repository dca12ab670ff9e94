// Network interfaces for the simulated firmware: handles that carry the
// Simple Network protocol (with a mode whose current and permanent
// addresses are set) and a device path, typically a controller's path
// extended by a MAC Address node, as the firmware's network stack builds
// them on a PCI Ethernet controller.
//
// Also plain controller handles that carry only a device path, and
// per-handle failures of OpenProtocol ("opening the device path of this
// interface fails with S"). The failures are served by an interposer on
// the boot services' OpenProtocol, installed while a Network object lives;
// every other call passes through to the firmware unchanged. The same holds
// for LocateHandleBuffer, which can be made to report zero interfaces.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "recorder.h"
#include "sim.h"

namespace sim {

class Network {
 public:
  explicit Network(Firmware &Fw);
  ~Network();
  Network(const Network &) = delete;
  Network &operator=(const Network &) = delete;

  // Returns a new handle, standing for a controller, with only a device path.
  // It carries EFI_DEVICE_PATH_PROTOCOL with Path (the end node added).
  EFI_HANDLE AddController(const PathBuilder &Path);
  // Same, with raw path bytes used exactly as given.
  EFI_HANDLE AddControllerBytes(const std::vector<uint8_t> &PathBytes);

  // Returns a new network interface on a controller.
  // Its device path is ControllerPath followed by one MAC Address node
  // (Address, interface type IfType) and the end node; its Simple Network mode
  // carries Address as the current and the permanent address.
  EFI_HANDLE AddInterface(const PathBuilder &ControllerPath, const std::vector<uint8_t> &Address,
                          uint8_t IfType = 1);
  // Returns a new network interface with any device path.
  // The path is raw bytes, end node included by the caller; ModeAddress goes
  // into its Simple Network mode.
  EFI_HANDLE AddInterfaceBytes(const std::vector<uint8_t> &PathBytes,
                               const std::vector<uint8_t> &ModeAddress);
  // A network interface that carries Simple Network but no device path.
  EFI_HANDLE AddInterfaceWithoutPath(const std::vector<uint8_t> &ModeAddress);

  // Makes OpenProtocol on Handle for Guid return Status from now on.
  // Nothing is opened and the firmware does not see (or count) the call.
  void FailOpen(EFI_HANDLE Handle, const EFI_GUID &Guid, EFI_STATUS Status);

  // Makes LocateHandleBuffer for Simple Network succeed with a count of 0 from now on.
  // As some firmware does when no interface is up; with WithBuffer it also
  // hands out a (pool) buffer that the caller must free.
  void ReportEmptyHandleBuffer(bool WithBuffer);

  EFI_SIMPLE_NETWORK_PROTOCOL *Protocol(EFI_HANDLE Handle) const;
  // The device path bytes installed on Handle (controller or interface).
  const std::vector<uint8_t> &PathOf(EFI_HANDLE Handle) const;
  // OpenProtocol calls the interposer saw, as (handle, GUID text).
  const std::vector<std::pair<EFI_HANDLE, std::string>> &Opens() const { return Opens_; }

  // For the interposer.
  EFI_STATUS Open(EFI_HANDLE Handle, EFI_GUID *Guid, VOID **Interface, EFI_HANDLE Agent,
                  EFI_HANDLE Controller, UINT32 Attributes);
  EFI_STATUS Locate(EFI_LOCATE_SEARCH_TYPE Type, EFI_GUID *Guid, VOID *Key, UINTN *Count,
                    EFI_HANDLE **Buffer);

 private:
  EFI_HANDLE InstallPath(EFI_HANDLE Handle, const std::vector<uint8_t> &PathBytes);
  EFI_HANDLE InstallNetwork(const std::vector<uint8_t> &ModeAddress);

  Firmware &Fw_;
  decltype(EFI_BOOT_SERVICES::OpenProtocol) PreviousOpen_;
  decltype(EFI_BOOT_SERVICES::LocateHandleBuffer) PreviousLocate_;
  enum class EmptyBuffer { Off, WithoutBuffer, WithBuffer } Empty_ = EmptyBuffer::Off;
  Network *PreviousActive_;
  std::map<EFI_HANDLE, std::vector<uint8_t>> Paths_;
  std::map<EFI_HANDLE, EFI_SIMPLE_NETWORK_PROTOCOL *> Protocols_;
  struct Fault {
    EFI_HANDLE Handle;
    EFI_GUID Guid;
    EFI_STATUS Status;
  };
  std::vector<Fault> Faults_;
  std::vector<std::pair<EFI_HANDLE, std::string>> Opens_;
};

// Fixture: the recorder fixture plus the network interfaces.
class NetworkTest : public RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    Net = std::make_unique<Network>(*Fw);
  }
  void TearDown() override {
    Net.reset();
    RecorderTest::TearDown();
  }
  std::unique_ptr<Network> Net;
};

}  // namespace sim
