// Network interfaces for the simulated firmware (see network.h).
#include "network.h"

#include <cstring>

namespace sim {
namespace {

// The Network whose interposer is live. Objects nest like firmwares do: the
// most recently built one is active and restores its predecessor.
Network *gActiveNetwork = nullptr;

// The boot services table holds plain function pointers that carry no object, so the call finds
// its Network through gActiveNetwork. The pointer must therefore be set for as long as this
// function sits in a table.
EFI_STATUS EFIAPI InterposedOpenProtocol(EFI_HANDLE Handle, EFI_GUID *Guid, VOID **Interface,
                                         EFI_HANDLE Agent, EFI_HANDLE Controller,
                                         UINT32 Attributes) {
  return gActiveNetwork->Open(Handle, Guid, Interface, Agent, Controller, Attributes);
}

EFI_STATUS EFIAPI InterposedLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, EFI_GUID *Guid,
                                               VOID *Key, UINTN *Count, EFI_HANDLE **Buffer) {
  return gActiveNetwork->Locate(Type, Guid, Key, Count, Buffer);
}

}  // namespace

// The initializers save the table entries and the active pointer before the body overwrites them.
// The destructor puts these saved values back, so nested objects must be destroyed in the reverse
// order of their construction.
Network::Network(Firmware &Fw)
    : Fw_(Fw),
      PreviousOpen_(Fw.BootServices()->OpenProtocol),
      PreviousLocate_(Fw.BootServices()->LocateHandleBuffer),
      PreviousActive_(gActiveNetwork) {
  gActiveNetwork = this;
  Fw_.BootServices()->OpenProtocol = InterposedOpenProtocol;
  Fw_.BootServices()->LocateHandleBuffer = InterposedLocateHandleBuffer;
}

Network::~Network() {
  Fw_.BootServices()->OpenProtocol = PreviousOpen_;
  Fw_.BootServices()->LocateHandleBuffer = PreviousLocate_;
  gActiveNetwork = PreviousActive_;
}

EFI_STATUS Network::Locate(EFI_LOCATE_SEARCH_TYPE Type, EFI_GUID *Guid, VOID *Key, UINTN *Count,
                           EFI_HANDLE **Buffer) {
  // Only a well-formed search by protocol for Simple Network gets the empty answer. Everything
  // else, null output pointers included, goes to the saved service with its arguments unchanged.
  if (Empty_ == EmptyBuffer::Off || Type != ByProtocol || Guid == nullptr ||
      !SameGuid(*Guid, gEfiSimpleNetworkProtocolGuid) || Count == nullptr || Buffer == nullptr) {
    return PreviousLocate_(Type, Guid, Key, Count, Buffer);
  }
  EFI_STATUS Status;
  // This path does not reach the saved service, so it announces the call itself. When Enter
  // answers true, its status is returned and the caller's outputs stay untouched.
  if (Fw_.Enter(Service::LocateHandleBuffer, &Status)) return Status;
  *Count = 0;
  *Buffer = nullptr;
  if (Empty_ == EmptyBuffer::WithBuffer) {
    // An ordinary pool block (counted as one AllocatePool call), which the
    // leak check at TearDown watches.
    VOID *Block = nullptr;
    // The block has room for one handle although the count stays 0, so the caller gets a non-null
    // buffer with no valid entries. If the allocation fails, the caller sees that error with a
    // count of 0 and a null buffer.
    Status = Fw_.DoAllocatePool(EfiBootServicesData, sizeof(EFI_HANDLE), &Block);
    if (EFI_ERROR(Status)) return Status;
    *Buffer = (EFI_HANDLE *)Block;
  }
  return EFI_SUCCESS;
}

// The last call decides the mode; no call here returns to Off.
void Network::ReportEmptyHandleBuffer(bool WithBuffer) {
  Empty_ = WithBuffer ? EmptyBuffer::WithBuffer : EmptyBuffer::WithoutBuffer;
}

EFI_STATUS Network::Open(EFI_HANDLE Handle, EFI_GUID *Guid, VOID **Interface, EFI_HANDLE Agent,
                         EFI_HANDLE Controller, UINT32 Attributes) {
  // The call is logged before the faults are looked at, so opens that are made to fail appear in
  // Opens() too.
  Opens_.emplace_back(Handle, Guid != nullptr ? GuidText(*Guid) : std::string("(null)"));
  if (Guid != nullptr) {
    // The first matching entry wins: after a second FailOpen for the same handle and GUID, the
    // earlier status is still returned. Interface is not written on this path.
    for (const Fault &F : Faults_) {
      if (F.Handle == Handle && SameGuid(F.Guid, *Guid)) {
        return F.Status;
      }
    }
  }
  return PreviousOpen_(Handle, Guid, Interface, Agent, Controller, Attributes);
}

// A null Handle asks for a new handle, which Install stores in the local copy; an existing one
// gains the path as a further protocol. The map must be filled after Install, because only then is
// the final key known.
EFI_HANDLE Network::InstallPath(EFI_HANDLE Handle, const std::vector<uint8_t> &PathBytes) {
  // The installed interface is a bare pointer, so it must refer to storage held by the firmware
  // and not to the caller's vector.
  void *Path = Fw_.KeepBytes(PathBytes);
  EFI_STATUS Status = Fw_.Install(&Handle, gEfiDevicePathProtocolGuid, Path);
  EXPECT_EQ(Status, EFI_SUCCESS) << "installing a device path";
  Paths_[Handle] = PathBytes;
  return Handle;
}

EFI_HANDLE Network::InstallNetwork(const std::vector<uint8_t> &ModeAddress) {
  auto *Mode = Fw_.Keep<EFI_SIMPLE_NETWORK_MODE>();
  std::memset(Mode, 0, sizeof(*Mode));
  // A 6-byte address fills the first 6 bytes and leaves the rest zero from the memset. An address
  // longer than the field is cut to fit, while HwAddressSize stays 6 in either case.
  size_t Count = ModeAddress.size() < sizeof(Mode->CurrentAddress.Addr)
                     ? ModeAddress.size()
                     : sizeof(Mode->CurrentAddress.Addr);
  std::memcpy(Mode->CurrentAddress.Addr, ModeAddress.data(), Count);
  std::memcpy(Mode->PermanentAddress.Addr, ModeAddress.data(), Count);
  std::memset(Mode->BroadcastAddress.Addr, 0xFF, 6);
  Mode->HwAddressSize = 6;
  Mode->MediaHeaderSize = 14;
  Mode->MaxPacketSize = 1500;
  Mode->IfType = 1;  // Ethernet
  auto *Protocol = Fw_.Keep<EFI_SIMPLE_NETWORK_PROTOCOL>();
  // Zeroing leaves the protocol's function pointers null: a test can read Mode through it but has
  // no functions to call.
  std::memset(Protocol, 0, sizeof(*Protocol));
  Protocol->Revision = 0x00010000;
  Protocol->Mode = Mode;
  EFI_HANDLE Handle = Fw_.InstallOnNewHandle(gEfiSimpleNetworkProtocolGuid, Protocol);
  EXPECT_NE(Handle, nullptr) << "installing Simple Network";
  Protocols_[Handle] = Protocol;
  return Handle;
}

EFI_HANDLE Network::AddController(const PathBuilder &Path) {
  return AddControllerBytes(Path.Bytes());
}

EFI_HANDLE Network::AddControllerBytes(const std::vector<uint8_t> &PathBytes) {
  return InstallPath(nullptr, PathBytes);
}

EFI_HANDLE Network::AddInterface(const PathBuilder &ControllerPath,
                                 const std::vector<uint8_t> &Address, uint8_t IfType) {
  // Extending a copy leaves the caller's builder unchanged, so one controller path can serve
  // several interfaces.
  PathBuilder Path = ControllerPath;
  Path.Mac(Address, IfType);
  return AddInterfaceBytes(Path.Bytes(), Address);
}

EFI_HANDLE Network::AddInterfaceBytes(const std::vector<uint8_t> &PathBytes,
                                      const std::vector<uint8_t> &ModeAddress) {
  // The inner call creates the handle with Simple Network first, then the path joins it on that
  // same handle.
  return InstallPath(InstallNetwork(ModeAddress), PathBytes);
}

EFI_HANDLE Network::AddInterfaceWithoutPath(const std::vector<uint8_t> &ModeAddress) {
  return InstallNetwork(ModeAddress);
}

void Network::FailOpen(EFI_HANDLE Handle, const EFI_GUID &Guid, EFI_STATUS Status) {
  Faults_.push_back({Handle, Guid, Status});
}

// Only InstallNetwork fills this map, so a plain controller handle gives null.
EFI_SIMPLE_NETWORK_PROTOCOL *Network::Protocol(EFI_HANDLE Handle) const {
  auto It = Protocols_.find(Handle);
  return It == Protocols_.end() ? nullptr : It->second;
}

const std::vector<uint8_t> &Network::PathOf(EFI_HANDLE Handle) const {
  // The result is a reference, so an unknown handle needs an empty vector that outlives the call.
  static const std::vector<uint8_t> kNone;
  auto It = Paths_.find(Handle);
  return It == Paths_.end() ? kNone : It->second;
}

}  // namespace sim
