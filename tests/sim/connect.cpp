// Driver-model connect and disconnect of the simulated firmware (see
// connect.h).
#include "connect.h"

#include <algorithm>

#include "services.h"

namespace sim {

// ---- The firmware's connect services ------------------------------------------
// ConnectController and DisconnectController are counted and faulted here;
// without a hook there is no driver to connect and nothing to disconnect.
namespace {

// Connecting and disconnecting drivers runs in two layers. The thunks placed in the boot services
// table count each call, let an injected fault answer it, and otherwise pass it to a hook on the
// Firmware. A DriverModel sets those hooks to its own Connect and Disconnect, which order the
// Driver Bindings found in the handle database and call Supported, Start and Stop on them. Each of
// these calls is logged in Records, while Started_ remembers which binding runs on which
// controller, so that a later Disconnect knows whom to stop.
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
  // With no hook nothing can have been started through this service, so a disconnect has nothing
  // to do and succeeds, whereas a connect reports EFI_NOT_FOUND.
  if (!F.OnDisconnectController) return EFI_SUCCESS;
  return F.OnDisconnectController(Controller, Driver, Child);
}

}  // namespace

void FillConnectServices(EFI_BOOT_SERVICES &B) {
  B.ConnectController = ThunkConnectController;
  B.DisconnectController = ThunkDisconnectController;
}

// The lambdas hold a bare this pointer, so the object must stay where it is while they are
// installed. A Firmware has one slot per hook: a second DriverModel on it would replace the first
// one's hooks, and destroying either would clear them.
DriverModel::DriverModel(Firmware &Fw) : Fw_(Fw) {
  Fw_.OnConnectController = [this](EFI_HANDLE Controller, EFI_HANDLE *Drivers,
                                   EFI_DEVICE_PATH_PROTOCOL *Remaining, BOOLEAN Recursive) {
    return Connect(Controller, Drivers, Remaining, Recursive);
  };
  Fw_.OnDisconnectController = [this](EFI_HANDLE Controller, EFI_HANDLE DriverImage,
                                      EFI_HANDLE Child) {
    return Disconnect(Controller, DriverImage, Child);
  };
}

// Clearing the hooks keeps later service calls from reaching the destroyed object; the thunks then
// fall back to their answers for no driver.
DriverModel::~DriverModel() {
  Fw_.OnConnectController = nullptr;
  Fw_.OnDisconnectController = nullptr;
}

std::vector<EFI_DRIVER_BINDING_PROTOCOL *> DriverModel::Bindings(
    EFI_HANDLE *DriverImageHandles) const {
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> All;
  for (EFI_HANDLE Handle : Fw_.HandlesWith(gEfiDriverBindingProtocolGuid)) {
    All.push_back(static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(
        Fw_.Interface(Handle, gEfiDriverBindingProtocolGuid)));
  }
  // HandlesWith returns creation order and the stable sort keeps it among equal versions. Versions
  // 0x10, 0x20, 0x10 thus come out as the second binding, then the first, then the third.
  std::stable_sort(All.begin(), All.end(),
                   [](EFI_DRIVER_BINDING_PROTOCOL *A, EFI_DRIVER_BINDING_PROTOCOL *B) {
                     return A->Version > B->Version;
                   });
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Ordered;
  for (EFI_HANDLE *Named = DriverImageHandles; Named != nullptr && *Named != nullptr; Named++) {
    for (EFI_DRIVER_BINDING_PROTOCOL *Binding : All) {
      // A caller may name an image or a binding handle. An image that carries several bindings
      // brings in all of them, in version order, and the find keeps a binding named twice from
      // being listed twice.
      bool Match = Binding->ImageHandle == *Named || Binding->DriverBindingHandle == *Named;
      if (Match && std::find(Ordered.begin(), Ordered.end(), Binding) == Ordered.end()) {
        Ordered.push_back(Binding);
      }
    }
  }
  for (EFI_DRIVER_BINDING_PROTOCOL *Binding : All) {
    if (std::find(Ordered.begin(), Ordered.end(), Binding) == Ordered.end()) {
      Ordered.push_back(Binding);
    }
  }
  return Ordered;
}

EFI_STATUS DriverModel::Connect(EFI_HANDLE Controller, EFI_HANDLE *DriverImageHandles,
                                EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                BOOLEAN Recursive) {
  Connects.push_back({Controller, Recursive != FALSE, DriverImageHandles != nullptr});
  if (Controller == nullptr || !Fw_.HandleExists(Controller)) return EFI_INVALID_PARAMETER;
  bool AnyStarted = false;
  for (EFI_DRIVER_BINDING_PROTOCOL *Binding : Bindings(DriverImageHandles)) {
    EFI_STATUS Status = Binding->Supported(Binding, Controller, RemainingDevicePath);
    Records.push_back({Call::Supported, Binding, Controller, Status});
    if (Status != EFI_SUCCESS) continue;
    Status = Binding->Start(Binding, Controller, RemainingDevicePath);
    Records.push_back({Call::Start, Binding, Controller, Status});
    if (EFI_ERROR(Status)) continue;
    AnyStarted = true;
    bool Known = false;
    for (const Started &S : Started_) Known |= S.Binding == Binding && S.Controller == Controller;
    if (!Known) Started_.push_back({Binding, Controller});
  }
  // The module under test creates no child handles, so a recursive connect
  // has nothing further to do here.
  return AnyStarted ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// By default the answer comes from Started_, that is, from what Start returned. With
// FirmwareStopRule it comes from the open records, so a driver that started without opening
// anything BY_DRIVER is not seen as managing the controller.
bool DriverModel::Manages(EFI_DRIVER_BINDING_PROTOCOL *Binding, EFI_HANDLE Controller) const {
  if (!FirmwareStopRule) {
    for (const Started &S : Started_) {
      if (S.Binding == Binding && S.Controller == Controller) return true;
    }
    return false;
  }
  for (const EFI_GUID &Guid : Fw_.ProtocolsOn(Controller)) {
    for (const OpenRecord &Open : Fw_.OpenRecords(Controller, Guid)) {
      // The bit is tested by mask, so an open with BY_DRIVER combined with EXCLUSIVE also counts.
      if (Open.Agent == Binding->DriverBindingHandle &&
          (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
        return true;
      }
    }
  }
  return false;
}

// One driver's failing Stop does not keep the others from being stopped. When no driver manages
// the controller, the result is EFI_SUCCESS.
EFI_STATUS DriverModel::Disconnect(EFI_HANDLE Controller, EFI_HANDLE DriverImage,
                                   EFI_HANDLE Child) {
  if (Controller == nullptr || !Fw_.HandleExists(Controller)) return EFI_INVALID_PARAMETER;
  EFI_STATUS Result = EFI_SUCCESS;
  for (EFI_DRIVER_BINDING_PROTOCOL *Binding : Bindings(nullptr)) {
    if (DriverImage != nullptr && Binding->ImageHandle != DriverImage &&
        Binding->DriverBindingHandle != DriverImage) {
      continue;
    }
    if (!Manages(Binding, Controller)) continue;
    // A child count of zero asks the driver to stop the controller itself.
    EFI_STATUS Status = Binding->Stop(Binding, Controller, 0, nullptr);
    Records.push_back({Call::Stop, Binding, Controller, Status});
    if (EFI_ERROR(Status)) {
      if (Result == EFI_SUCCESS) Result = Status;
      continue;
    }
    // The pair is dropped only after a successful Stop, so a driver whose Stop failed still counts
    // as managing and can be stopped again later.
    Started_.erase(std::remove_if(Started_.begin(), Started_.end(),
                                  [&](const Started &S) {
                                    return S.Binding == Binding && S.Controller == Controller;
                                  }),
                   Started_.end());
  }
  return Result;
}

// The connects go through the boot services table rather than straight to Connect, so they are
// counted and can be faulted like any caller's. Handles returns a copy, so handles created during
// the loop are not visited.
size_t DriverModel::ConnectAll() {
  size_t Connected = 0;
  for (EFI_HANDLE Handle : Fw_.Handles()) {
    if (Fw_.HasProtocol(Handle, gEfiDriverBindingProtocolGuid)) continue;
    if (!Fw_.HandleExists(Handle)) continue;  // removed by an earlier Start
    EFI_STATUS Status = Fw_.BootServices()->ConnectController(Handle, nullptr, nullptr, TRUE);
    if (Status == EFI_SUCCESS) Connected++;
  }
  return Connected;
}

// A null Controller counts the calls of that kind on all controllers. Failed calls are included,
// since Records holds every status.
size_t DriverModel::CountOf(Call Kind, EFI_HANDLE Controller) const {
  size_t Count = 0;
  for (const Record &R : Records) {
    if (R.Kind == Kind && (Controller == nullptr || R.Controller == Controller)) Count++;
  }
  return Count;
}

}  // namespace sim
