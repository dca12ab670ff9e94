// Driver-model connect of the simulated firmware: ConnectController calls
// Supported and then Start of every Driver Binding in the handle database
// for a controller, as firmware does, and DisconnectController calls Stop.
//
// A DriverModel object installs the two service hooks of its Firmware while
// it lives. Every binding call is recorded.
#pragma once

#include <vector>

#include "sim.h"

namespace sim {

class DriverModel {
 public:
  enum class Call { Supported, Start, Stop };
  struct Record {
    Call Kind;
    EFI_DRIVER_BINDING_PROTOCOL *Binding;
    EFI_HANDLE Controller;
    EFI_STATUS Status;
  };

  explicit DriverModel(Firmware &Fw);
  ~DriverModel();
  DriverModel(const DriverModel &) = delete;
  DriverModel &operator=(const DriverModel &) = delete;

  // Connects every handle without a Driver Binding; returns how many started a driver.
  // In creation order, as a boot manager's connect-all does: ConnectController
  // for each such handle; counted are the connects that started at least one
  // driver.
  size_t ConnectAll();

  // The service behaviour behind the hooks (also callable directly).
  // Drivers named in DriverImageHandles (a NULL-ended list of image or
  // binding handles) are tried first, then the others by falling Version.
  // Each driver whose Supported succeeds is started once. EFI_SUCCESS when
  // some Start succeeded, EFI_NOT_FOUND when none did.
  EFI_STATUS Connect(EFI_HANDLE Controller, EFI_HANDLE *DriverImageHandles,
                     EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive);
  // Stops every driver that manages Controller; returns the first failing Stop's status.
  // Only DriverImage's when it is not NULL. Which drivers manage a controller:
  // by default the ones whose Start succeeded on it and that were not stopped
  // since; with FirmwareStopRule the firmware's own rule, drivers holding a
  // protocol of the controller open BY_DRIVER. EFI_SUCCESS when none fails.
  EFI_STATUS Disconnect(EFI_HANDLE Controller, EFI_HANDLE DriverImage, EFI_HANDLE Child);

  bool FirmwareStopRule = false;

  std::vector<Record> Records;
  size_t CountOf(Call Kind, EFI_HANDLE Controller = nullptr) const;

  // Every ConnectController request in order: what was connected and how.
  struct ConnectRequest {
    EFI_HANDLE Controller;
    bool Recursive;
    bool DriversNamed;  // a driver image list was given
  };
  std::vector<ConnectRequest> Connects;

 private:
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Bindings(EFI_HANDLE *DriverImageHandles) const;
  bool Manages(EFI_DRIVER_BINDING_PROTOCOL *Binding, EFI_HANDLE Controller) const;

  Firmware &Fw_;
  struct Started {
    EFI_DRIVER_BINDING_PROTOCOL *Binding;
    EFI_HANDLE Controller;
  };
  std::vector<Started> Started_;
};

}  // namespace sim
