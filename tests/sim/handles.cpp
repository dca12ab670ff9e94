// The handle database of the simulated firmware and the protocol services
// over it: install, reinstall and uninstall (one at a time and several),
// HandleProtocol, the LocateHandle family, LocateProtocol, LocateDevicePath
// and the open records of OpenProtocol and CloseProtocol.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "services.h"

namespace sim {
namespace {

// Handles, the protocols on them and the records of who opened each protocol are kept here in one
// database, HandleDb_. Calls from the code under test enter through the thunks in the boot
// services table; most go on to a Do method, which first asks Enter to count the call or answer it
// with a fault, then checks the arguments. The plain methods such as Install, Uninstall and
// HandlesWith work on the database without Enter, so tests and other services can use them without
// being counted. A handle exists only as long as it carries a protocol, and searches list handles
// in creation order.
EFI_STATUS EFIAPI ThunkInstall(EFI_HANDLE *Handle, EFI_GUID *Guid, EFI_INTERFACE_TYPE Type,
                               VOID *Interface) {
  // EFI_NATIVE_INTERFACE is the only interface type UEFI defines; another value is refused before
  // the call is counted.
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

// Returns the GUID/interface pairs of an install- or uninstall-multiple call.
// They run up to the NULL that ends them; each is read as the firmware's
// caller passed it, one pointer-size argument (a word on IA32, a slot on X64).
std::vector<std::pair<EFI_GUID *, void *>> ProtocolPairs(VA_LIST Args) {
  std::vector<std::pair<EFI_GUID *, void *>> Pairs;
  for (;;) {
    EFI_GUID *Guid = (EFI_GUID *)VaArgN(&Args);
    if (Guid == nullptr) break;
    Pairs.push_back({Guid, (void *)VaArgN(&Args)});
  }
  return Pairs;
}

// Installs GUID/interface pairs ended by NULL; returns the status.
// On a failure the pairs installed so far are removed again, as firmware
// does.
EFI_STATUS EFIAPI ThunkInstallMultiple(EFI_HANDLE *Handle, ...) {
  Firmware &F = Fw();
  EFI_STATUS Status;
  if (F.Enter(Service::InstallMultipleProtocolInterfaces, &Status)) return Status;
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  VA_LIST Args;
  VA_START(Args, Handle);
  std::vector<std::pair<EFI_GUID *, void *>> Pairs = ProtocolPairs(Args);
  VA_END(Args);
  for (size_t Index = 0; Index < Pairs.size(); Index++) {
    Status = F.Install(Handle, *Pairs[Index].first, Pairs[Index].second);
    if (EFI_ERROR(Status)) {
      while (Index-- > 0) F.Uninstall(*Handle, *Pairs[Index].first);
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Removes GUID/interface pairs ended by NULL; returns the status.
// When one cannot be removed the ones removed before it are put back and
// EFI_INVALID_PARAMETER returned.
EFI_STATUS EFIAPI ThunkUninstallMultiple(EFI_HANDLE Handle, ...) {
  Firmware &F = Fw();
  EFI_STATUS Status;
  if (F.Enter(Service::UninstallMultipleProtocolInterfaces, &Status)) return Status;
  VA_LIST Args;
  VA_START(Args, Handle);
  std::vector<std::pair<EFI_GUID *, void *>> Pairs = ProtocolPairs(Args);
  VA_END(Args);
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

// Bytes of a device path up to, not including, its end node (bounded).
size_t PathBodySize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const uint8_t *Start = reinterpret_cast<const uint8_t *>(Path);
  const uint8_t *Node = Start;
  // The bound of 4096 nodes ends the walk on a path that has no end node.
  for (int Guard = 0; Guard < 4096; Guard++) {
    const EFI_DEVICE_PATH_PROTOCOL *N = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node);
    // A node header alone takes 4 bytes, so a smaller length is malformed; a length of 0 would
    // keep the walk in place.
    if (IsEndOfPath(N) || NodeLength(N) < 4) break;
    Node += NodeLength(N);
  }
  // For nodes of 12 and 6 bytes followed by the end node the result is 18; for a path that is just
  // an end node it is 0.
  return Node - Start;
}

}  // namespace

// Sets only the protocol and handle entries of the table; the other entries are left as they are.
void FillHandleServices(EFI_BOOT_SERVICES &B) {
  B.InstallProtocolInterface = ThunkInstall;
  B.ReinstallProtocolInterface = ThunkReinstall;
  B.UninstallProtocolInterface = ThunkUninstall;
  B.HandleProtocol = ThunkHandleProtocol;
  B.LocateHandle = ThunkLocateHandle;
  B.LocateDevicePath = ThunkLocateDevicePath;
  B.OpenProtocol = ThunkOpenProtocol;
  B.CloseProtocol = ThunkCloseProtocol;
  B.OpenProtocolInformation = ThunkOpenProtocolInformation;
  B.LocateHandleBuffer = ThunkLocateHandleBuffer;
  B.LocateProtocol = ThunkLocateProtocol;
  B.InstallMultipleProtocolInterfaces = ThunkInstallMultiple;
  B.UninstallMultipleProtocolInterfaces = ThunkUninstallMultiple;
}

// ---- Handle database --------------------------------------------------------------
EFI_HANDLE Firmware::CreateHandle() {
  // Handles are addresses of owned storage, so they are unique and stable
  // (a deque keeps its elements in place and allocates them in blocks).
  HandleStorage_.push_back(0x48414E44u);  // "DNAH"
  uint32_t *Storage = &HandleStorage_.back();
  HandleEntry Entry;
  // HandleDb_ is keyed by address, which says nothing about age. The serial is what lets Handles
  // and HandlesWith return creation order.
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
const Firmware::ProtocolEntry *Firmware::ProtocolOn(const HandleEntry &Entry,
                                                    const EFI_GUID &Guid) {
  for (auto &P : Entry.Protocols) {
    if (SameGuid(P.Guid, Guid)) return &P;
  }
  return nullptr;
}
Firmware::ProtocolEntry *Firmware::FindProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  HandleEntry *H = FindHandle(Handle);
  return H == nullptr ? nullptr : const_cast<ProtocolEntry *>(ProtocolOn(*H, Guid));
}
void Firmware::RemoveHandleIfEmpty(EFI_HANDLE Handle) {
  HandleEntry *H = FindHandle(Handle);
  if (H != nullptr && H->Protocols.empty()) HandleDb_.erase(Handle);
}

// A null *Handle asks for a new handle, which is written back to the caller; otherwise the handle
// must already exist.
EFI_STATUS Firmware::Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  if (*Handle == nullptr) {
    *Handle = CreateHandle();
  } else if (FindHandle(*Handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A GUID may appear only once on a handle. The lookups elsewhere rely on this when they stop at
  // the first match.
  if (FindProtocol(*Handle, Guid) != nullptr) return EFI_INVALID_PARAMETER;
  // The empty braces give the new protocol an empty list of open records.
  FindHandle(*Handle)->Protocols.push_back({Guid, Interface, {}});
  return EFI_SUCCESS;
}

// For test setup: a failure is reported through EXPECT_EQ, and the caller gets the handle
// directly.
EFI_HANDLE Firmware::InstallOnNewHandle(const EFI_GUID &Guid, void *Interface) {
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(Install(&Handle, Guid, Interface), EFI_SUCCESS);
  return Handle;
}

EFI_STATUS Firmware::Uninstall(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  HandleEntry *H = FindHandle(Handle);
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  const ProtocolEntry *P = ProtocolOn(*H, Guid);
  if (P == nullptr) return EFI_NOT_FOUND;
  if (OnUninstall) {
    EFI_STATUS Veto = OnUninstall(Handle, Guid, P->Interface);
    if (EFI_ERROR(Veto)) return Veto;
  }
  EFI_STATUS Status = StopDriversHolding(Handle, Guid);
  if (EFI_ERROR(Status)) return Status;
  // The drivers' Stop may have changed the handle's protocols: look again.
  H = FindHandle(Handle);
  for (auto It = H->Protocols.begin(); It != H->Protocols.end(); ++It) {
    if (SameGuid(It->Guid, Guid)) {
      H->Protocols.erase(It);
      RemoveHandleIfEmpty(Handle);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Stops the drivers holding Guid BY_DRIVER on Handle; EFI_ACCESS_DENIED if one still does.
// That is what firmware does before it removes a protocol: every such driver
// is disconnected from the handle (its Driver Binding's Stop, found on the
// agent handle), so that it lets go first. A driver that still holds it
// afterwards keeps the protocol there.
EFI_STATUS Firmware::StopDriversHolding(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  std::vector<EFI_HANDLE> Agents;
  for (const OpenRecord &Open : OpenRecords(Handle, Guid)) {
    if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
        std::find(Agents.begin(), Agents.end(), Open.Agent) == Agents.end()) {
      Agents.push_back(Open.Agent);
    }
  }
  for (EFI_HANDLE Agent : Agents) {
    auto *Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(
        Interface(Agent, gEfiDriverBindingProtocolGuid));
    if (Binding != nullptr) Binding->Stop(Binding, Handle, 0, nullptr);
  }
  if (!HandleExists(Handle)) return EFI_INVALID_PARAMETER;
  for (const OpenRecord &Open : OpenRecords(Handle, Guid)) {
    if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) return EFI_ACCESS_DENIED;
  }
  return EFI_SUCCESS;
}

bool Firmware::HandleExists(EFI_HANDLE Handle) const { return FindHandle(Handle) != nullptr; }
bool Firmware::HasProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid) const {
  const HandleEntry *H = FindHandle(Handle);
  return H != nullptr && ProtocolOn(*H, Guid) != nullptr;
}
void *Firmware::Interface(EFI_HANDLE Handle, const EFI_GUID &Guid) const {
  const HandleEntry *H = FindHandle(Handle);
  const ProtocolEntry *P = H == nullptr ? nullptr : ProtocolOn(*H, Guid);
  return P == nullptr ? nullptr : P->Interface;
}
std::vector<EFI_HANDLE> Firmware::OrderedHandles(const EFI_GUID *Guid) const {
  std::vector<std::pair<unsigned, EFI_HANDLE>> Ordered;
  Ordered.reserve(HandleDb_.size());
  for (auto &Entry : HandleDb_) {
    if (Guid == nullptr || ProtocolOn(Entry.second, *Guid) != nullptr) {
      Ordered.push_back({Entry.second.Serial, Entry.first});
    }
  }
  std::sort(Ordered.begin(), Ordered.end());
  std::vector<EFI_HANDLE> Out;
  Out.reserve(Ordered.size());
  for (auto &Entry : Ordered) Out.push_back(Entry.second);
  return Out;
}
std::vector<EFI_HANDLE> Firmware::Handles() const { return OrderedHandles(nullptr); }
std::vector<EFI_HANDLE> Firmware::HandlesWith(const EFI_GUID &Guid) const {
  return OrderedHandles(&Guid);
}
std::vector<EFI_GUID> Firmware::ProtocolsOn(EFI_HANDLE Handle) const {
  std::vector<EFI_GUID> Out;
  if (const HandleEntry *H = FindHandle(Handle)) {
    for (auto &P : H->Protocols) Out.push_back(P.Guid);
  }
  return Out;
}
std::vector<OpenRecord> Firmware::OpenRecords(EFI_HANDLE Handle, const EFI_GUID &Guid) const {
  const HandleEntry *H = FindHandle(Handle);
  const ProtocolEntry *P = H == nullptr ? nullptr : ProtocolOn(*H, Guid);
  return P == nullptr ? std::vector<OpenRecord>{} : P->Opens;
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
  // The GUID is checked here because Install takes a reference; a null Handle is left for Install
  // to refuse.
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  return Install(Handle, *Guid, Interface);
}

EFI_STATUS Firmware::DoReinstall(EFI_HANDLE Handle, EFI_GUID *Guid, VOID *Old, VOID *New) {
  EFI_STATUS Status;
  if (Enter(Service::ReinstallProtocolInterface, &Status)) return Status;
  ProtocolEntry *P = Guid ? FindProtocol(Handle, *Guid) : nullptr;
  // The caller must name the interface now installed, so a stale pointer cannot replace a newer
  // one.
  if (P == nullptr || P->Interface != Old) return EFI_NOT_FOUND;
  // Only the pointer changes. The open records stay, and the OnUninstall hook is not called.
  P->Interface = New;
  return EFI_SUCCESS;
}

// Stricter than Uninstall, since the interface has to match as well. Uninstall can still return
// the hook's status after that.
EFI_STATUS Firmware::DoUninstall(EFI_HANDLE Handle, EFI_GUID *Guid, VOID *Interface) {
  EFI_STATUS Status;
  if (Enter(Service::UninstallProtocolInterface, &Status)) return Status;
  ProtocolEntry *P = Guid ? FindProtocol(Handle, *Guid) : nullptr;
  if (P == nullptr || P->Interface != Interface) return EFI_NOT_FOUND;
  return Uninstall(Handle, *Guid);
}

// A missing protocol gives EFI_UNSUPPORTED and a null *Interface. No open record is made, so this
// use does not appear in OpenRecords.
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

// Selects the handles of a LocateHandle-style search, in creation order; returns the status.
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

// Supports the usual pair of calls: the first, with a size of 0, gets EFI_BUFFER_TOO_SMALL and the
// size in bytes, and the second passes a buffer of that size. Three handles need 24 bytes where a
// pointer has 8.
EFI_STATUS Firmware::DoLocateHandle(EFI_LOCATE_SEARCH_TYPE Type, EFI_GUID *Guid, VOID *Key,
                                    UINTN *BufferSize, EFI_HANDLE *Buffer) {
  EFI_STATUS Status;
  if (Enter(Service::LocateHandle, &Status)) return Status;
  if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> Found;
  Status = SelectHandles(Type, Guid, &Found);
  // When nothing matches, *BufferSize keeps the caller's value.
  if (Status != EFI_SUCCESS) return Status;
  UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  // A null buffer counts as too small whatever size is given with it.
  if (*BufferSize < Needed || Buffer == nullptr) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  memcpy(Buffer, Found.data(), Needed);
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

// Does in one call what LocateHandle needs two for, and counts handles rather than bytes. The
// outputs are cleared before the search, so a failed search leaves a count of 0 and a null buffer.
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
  // The outputs are filled in only after this check, so a failed allocation still leaves them
  // cleared.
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
  // The first handle made that carries the protocol; nothing is listed.
  unsigned FirstSerial = 0;
  const ProtocolEntry *First = nullptr;
  for (auto &Entry : HandleDb_) {
    if (First != nullptr && Entry.second.Serial > FirstSerial) continue;
    if (const ProtocolEntry *P = ProtocolOn(Entry.second, *Guid)) {
      FirstSerial = Entry.second.Serial;
      First = P;
    }
  }
  if (First == nullptr) return EFI_NOT_FOUND;
  *Interface = First->Interface;
  return EFI_SUCCESS;
}

// Finds the handle whose device path is the longest prefix of *Path; returns the status.
// The handle must carry the protocol; *Path moves past that prefix.
EFI_STATUS Firmware::DoLocateDevicePath(EFI_GUID *Guid, EFI_DEVICE_PATH_PROTOCOL **Path,
                                        EFI_HANDLE *Device) {
  EFI_STATUS Status;
  if (Enter(Service::LocateDevicePath, &Status)) return Status;
  if (Guid == nullptr || Path == nullptr || *Path == nullptr || Device == nullptr)
    return EFI_INVALID_PARAMETER;
  const uint8_t *Target = reinterpret_cast<const uint8_t *>(*Path);
  // The end node is left out of both sizes; with it, a shorter path would never compare as a
  // prefix of a longer one.
  size_t TargetSize = PathBodySize(*Path);
  EFI_HANDLE Best = nullptr;
  size_t BestSize = 0;
  // Kept apart from BestSize because a path with only an end node has size 0 and is still a valid
  // prefix of every path.
  bool Found = false;
  for (EFI_HANDLE Handle : HandlesWith(*Guid)) {
    auto *HandlePath = (EFI_DEVICE_PATH_PROTOCOL *)Interface(Handle, gEfiDevicePathProtocolGuid);
    // A handle can carry the protocol without having a device path; it cannot be matched then.
    if (HandlePath == nullptr) continue;
    size_t Size = PathBodySize(HandlePath);
    // The size test comes first, so memcmp does not read beyond the target's nodes.
    if (Size > TargetSize || memcmp(HandlePath, Target, Size) != 0) continue;
    // The prefix must end on a node boundary of the target.
    const uint8_t *Node = Target;
    while (Node < Target + Size) Node += NodeLength((const EFI_DEVICE_PATH_PROTOCOL *)Node);
    if (Node != Target + Size) continue;
    // The longest prefix wins, and the strict comparison keeps the older handle on a tie. For a
    // target with nodes of 12, 6 and 10 bytes and handles whose paths take 12 and 18, the second
    // is chosen and *Path ends up 18 bytes further, at the last node.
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

// The order of the checks decides the status: arguments first, then whether the agent exists, then
// whether the protocol is there, and last whether another driver holds it.
EFI_STATUS Firmware::DoOpenProtocol(EFI_HANDLE Handle, EFI_GUID *Guid, VOID **Interface,
                                    EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  EFI_STATUS Status;
  if (Enter(Service::OpenProtocol, &Status)) {
    // A fault clears the output too, except for TEST_PROTOCOL, where the caller may pass a pointer
    // it does not expect to be written.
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
  // These three modes tie the open to an agent, so it has to be a handle that is still in the
  // database.
  if (NeedsAgent && (Agent == nullptr || !HandleExists(Agent))) return EFI_INVALID_PARAMETER;
  ProtocolEntry *P = FindProtocol(Handle, *Guid);
  if (P == nullptr) return EFI_UNSUPPORTED;
  // A protocol has at most one BY_DRIVER record, because a second is refused here. The same agent
  // gets EFI_ALREADY_STARTED together with the interface, and a different one gets
  // EFI_ACCESS_DENIED with a null interface. Neither adds a record.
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
  // A test for presence ends here without leaving a record, so it needs no matching close.
  if (Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) return EFI_SUCCESS;
  for (auto &R : P->Opens) {
    // Agent, controller and attributes must all agree. Opening twice with GET_PROTOCOL gives one
    // record with OpenCount 2, while a different attribute value gets a record of its own.
    if (R.Agent == Agent && R.Controller == Controller && R.Attributes == Attributes) {
      R.OpenCount++;
      return EFI_SUCCESS;
    }
  }
  P->Opens.push_back({Agent, Controller, Attributes, 1});
  return EFI_SUCCESS;
}

// One close removes all records of this agent and controller, whatever their attributes and
// OpenCount, so repeated opens need just one close.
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
      // erase returns the element after the removed one, so the iterator is advanced only in the
      // other branch.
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
  // EFI_NOT_FOUND covers a null GUID, a missing protocol and null output pointers alike.
  if (P == nullptr || Entries == nullptr || Count == nullptr) return EFI_NOT_FOUND;
  size_t Size = P->Opens.size() * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY);
  auto *Block =
      (EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *)FirmwareAllocatePool(Size, EfiBootServicesData);
  // The outputs are written only once the block is filled, so on failure they keep the caller's
  // values. On success the block is pool memory that the caller frees.
  if (Block == nullptr) return EFI_OUT_OF_RESOURCES;
  for (size_t Index = 0; Index < P->Opens.size(); Index++) {
    Block[Index] = {P->Opens[Index].Agent, P->Opens[Index].Controller,
                    P->Opens[Index].Attributes, P->Opens[Index].OpenCount};
  }
  *Entries = Block;
  *Count = P->Opens.size();
  return EFI_SUCCESS;
}

}  // namespace sim
