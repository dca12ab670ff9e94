// Connect step of the module's entry: finds the test-support driver, or
// records where the module itself was loaded from ("boot-device" and
// "boot-path") and has the driver loader bring the test-support driver in
// from that same volume and directory.
#include "efilib.h"
#include "support.h"

#define NAME_CHARS 256u        // wide file name of the module's image, terminator included
#define NAME_TEXT_BYTES 256u   // the same as 8-bit text

extern "C" {


// Holds the test-support protocol BY_DRIVER in gTestSupport; returns the status.
// The protocol is the first handle's that carries it, opened for Agent (the
// module's driver-binding handle). Firmware honours such an open: before the
// protocol can be uninstalled it disconnects Agent from that handle, that is
// calls the module's Stop, which releases what the module registered and lets
// go (TestSupportDetach). EFI_SUCCESS at once while one is held; otherwise
// the status of the search or the open.
EFI_STATUS TestSupportHold(EFI_HANDLE Agent) {
  if (gTestSupportHandle != NULL) return EFI_SUCCESS;
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = gBootServices->LocateHandleBuffer(ByProtocol, &gTestSupportProtocolGuid,
                                                        NULL, &Count, &Handles);
  if (EFI_ERROR(Status)) return Status;
  TEST_SUPPORT_PROTOCOL *Interface = NULL;
  Status = Count == 0 ? EFI_NOT_FOUND
                      : gBootServices->OpenProtocol(Handles[0], &gTestSupportProtocolGuid,
                                                    (VOID **)&Interface, Agent, Handles[0],
                                                    EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(Status)) {
    gTestSupport = Interface;
    gTestSupportHandle = Handles[0];
  }
  PoolFree(Handles);
  return Status;
}

// Holds the test-support protocol, then connects the module to the PCI controllers.
// The hold is TestSupportHold; the connect is of the module's driver alone,
// not recursive: only now can its Start reach the test-support driver. On
// failure nothing is held and gTestSupport is left as it was, so that the
// caller can still release what was started through it before it lets go.
EFI_STATUS TestSupportAttach(EFI_HANDLE Agent) {
  EFI_STATUS Status = TestSupportHold(Agent);
  if (EFI_ERROR(Status)) return Status;
  ConnectControllers(&gEfiPciIoProtocolGuid, Agent, FALSE, NULL);
  return EFI_SUCCESS;
}

// Lets go of the test-support protocol; returns CloseProtocol's status.
// From then on no forwarder calls that driver. When the close fails the
// protocol is still held and gTestSupport stays as it was.
EFI_STATUS TestSupportDetach(EFI_HANDLE Agent) {
  if (gTestSupportHandle == NULL) return EFI_SUCCESS;
  EFI_STATUS Status = gBootServices->CloseProtocol(gTestSupportHandle, &gTestSupportProtocolGuid,
                                                   Agent, gTestSupportHandle);
  if (EFI_ERROR(Status)) return Status;
  gTestSupport = NULL;
  gTestSupportHandle = NULL;
  return EFI_SUCCESS;
}

// Stores Data as the module's own diagnostic variable Name; returns the status.
// Size bytes, with boot-services access; the status is SetVariable's. A
// variable of that name under the diagnostic GUID that carries other
// attributes makes the firmware refuse the write with EFI_INVALID_PARAMETER;
// it can only be a stale value of ours, so it is deleted (no attributes, no
// data) and the write made once more.
static EFI_STATUS WriteOwnVariable(const CHAR16 *Name, UINTN Size, const VOID *Data) {
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Attempt = 0; Attempt < 2; Attempt++) {
    Status = gRuntimeServices->SetVariable((CHAR16 *)Name, &gDiagVariableGuid,
                                           EFI_VARIABLE_BOOTSERVICE_ACCESS, Size, (VOID *)Data);
    if (Status != EFI_INVALID_PARAMETER || Attempt != 0) break;
    if (gRuntimeServices->SetVariable((CHAR16 *)Name, &gDiagVariableGuid, 0, 0, NULL) !=
        EFI_SUCCESS) {
      break;
    }
  }
  return Status;
}

// Locates the test-support protocol into gTestSupport; returns the status.
// gTestSupport stays NULL when the protocol is not there.
static EFI_STATUS LocateTestSupport(VOID) {
  EFI_STATUS Status =
      gBootServices->LocateProtocol(&gTestSupportProtocolGuid, NULL, (VOID **)&gTestSupport);
  if (Status != EFI_SUCCESS) gTestSupport = NULL;
  return Status;
}

// Finds Path's first file-path node into *Found; returns the status.
// EFI_NOT_FOUND when the path ends first (also when it has no end within
// 64 KiB); a node shorter than its header gives EFI_VOLUME_CORRUPTED. Path is
// only read.
static EFI_STATUS FindFileNode(const EFI_DEVICE_PATH_PROTOCOL *Path,
                               const EFI_DEVICE_PATH_PROTOCOL **Found) {
  if (Path == NULL) return EFI_NOT_FOUND;
  for (NODE_WALK Walk = NodeWalkStart(Path);; NodeWalkNext(&Walk)) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = NodeWalkNode(&Walk);
    if (NodeWalkAtEnd(&Walk)) {
      // A zero or short length would make the walk stand still or go back.
      if (!IsEndOfPath(Node) && NodeLength(Node) < DEVICE_PATH_HEADER_SIZE) {
        return EFI_VOLUME_CORRUPTED;
      }
      return EFI_NOT_FOUND;
    }
    if (NodeIs(Node, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) {
      *Found = Node;
      return EFI_SUCCESS;
    }
  }
}

// Copies the name of the file-path Node to Name (room for 256 characters).
// The name ends at its terminator or at the node's end, whichever comes
// first; it is read only inside the node. A name of more than 255
// characters gives EFI_BAD_BUFFER_SIZE, with Name unchanged.
static EFI_STATUS CopyFileNodeName(const EFI_DEVICE_PATH_PROTOCOL *Node, CHAR16 *Name) {
  if (FileNodeNameLength(Node) >= NAME_CHARS) return EFI_BAD_BUFFER_SIZE;
  FileNodeNameCopy(Node, Name, NAME_CHARS);
  return EFI_SUCCESS;
}

// Copies Path's first file-path name to Name and cuts Path there; returns the status.
// Name has room for 256 characters and may be NULL. EFI_NOT_FOUND when the
// path ends first (also when it has no end within 64 KiB); a node shorter
// than its header gives EFI_VOLUME_CORRUPTED and a name of more than 255
// characters EFI_BAD_BUFFER_SIZE. Each failure leaves Path and Name as they
// were.
EFI_STATUS ExtractFilePathName(EFI_DEVICE_PATH_PROTOCOL *Path, CHAR16 *Name) {
  const EFI_DEVICE_PATH_PROTOCOL *Found = NULL;
  EFI_STATUS Status = FindFileNode(Path, &Found);
  if (Status != EFI_SUCCESS) return Status;
  if (Name != NULL) {
    Status = CopyFileNodeName(Found, Name);
    if (Status != EFI_SUCCESS) return Status;
  }
  // The node lies inside Path, which the caller lets us change.
  EFI_DEVICE_PATH_PROTOCOL *Node = (EFI_DEVICE_PATH_PROTOCOL *)Found;
  Node->Type = END_DEVICE_PATH_TYPE;
  Node->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Node->Length[0] = DEVICE_PATH_HEADER_SIZE;
  Node->Length[1] = 0;
  return EFI_SUCCESS;
}

// TRUE when Path holds a MAC address node before the end of its walk.
static BOOLEAN HasMacNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (NODE_WALK Walk = NodeWalkStart(Path); !NodeWalkAtEnd(&Walk); NodeWalkNext(&Walk)) {
    if (NodeIs(NodeWalkNode(&Walk), MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP)) return TRUE;
  }
  return FALSE;
}

// TRUE when the module came from a network boot device.
// That is, the path stored in "boot-device" holds a MAC address node. A
// variable that cannot be read (or is not a well-formed path) gives FALSE.
BOOLEAN IsNetworkBootDevice(VOID) {
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  if (ReadBootDevicePath(&Path) != EFI_SUCCESS) return FALSE;
  // ReadBootDevicePath has checked every node against the data's size.
  BOOLEAN Found = HasMacNode(Path);
  PoolFree(Path);
  return Found;
}

// Turns the image's wide file name into the "boot-path" text; returns the status.
// The text uses "/" separators and ends in a "/". A name in a "diags"
// directory or a "boot." file loses its last component; any other name is
// taken whole as a directory.
static EFI_STATUS BootPathFromFileName(const CHAR16 *Name, CHAR8 *Text) {
  WideToAscii(Name, Text, NAME_TEXT_BYTES);
  UINTN Length = AsciiStrLen(Text);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Text[Index] == '\\') Text[Index] = '/';
  }

  // A name taken whole gets its closing "/", when the buffer has room for
  // it and the terminator (EFI_BAD_BUFFER_SIZE otherwise). After this the
  // text holds a "/" in every case (the root "/" is one that needs none),
  // so the cut below always leaves it ending in "/".
  if (AsciiStrStr(Text, "/diags") == NULL && AsciiStrStr(Text, "/boot.") == NULL &&
      (Length == 0 || Text[Length - 1] != '/')) {
    if (Length + 2 > NAME_TEXT_BYTES) return EFI_BAD_BUFFER_SIZE;
    Text[Length] = '/';
    Text[Length + 1] = 0;
  }

  AsciiStrRChr(Text, '/')[1] = 0;
  return EFI_SUCCESS;
}

// Stores Path, byte for byte with its end node, as "boot-device".
static EFI_STATUS SetBootDevice(EFI_DEVICE_PATH_PROTOCOL *Path) {
  return WriteOwnVariable(u"boot-device", DevicePathByteSize(Path), Path);
}

// Stores Text, with its terminator, as "boot-path".
static EFI_STATUS SetBootPath(const CHAR8 *Text) {
  return WriteOwnVariable(u"boot-path", AsciiStrLen(Text) + 1, Text);
}

// Reads the file name of the module's image into Name; returns the status.
// FilePath is only read: the loaded-image record belongs to the firmware
// (its Shell shows it, and the driver loader compares against it). Results
// as for ExtractFilePathName.
static EFI_STATUS ReadImageFileName(const EFI_DEVICE_PATH_PROTOCOL *FilePath, CHAR16 *Name) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = NULL;
  EFI_STATUS Status = FindFileNode(FilePath, &Node);
  if (Status != EFI_SUCCESS) return Status;
  return CopyFileNodeName(Node, Name);
}

// Records the module's load device as "boot-device"; returns the first failure.
// The path is that of its volume, or after a network boot that path with the
// IPv4 node that leads the image's file path (it names the server).
static EFI_STATUS RecordBootDevice(EFI_LOADED_IMAGE_PROTOCOL *Loaded) {
  EFI_DEVICE_PATH_PROTOCOL *Device = NULL;
  EFI_STATUS Status = HandleInterface(Loaded->DeviceHandle, &gEfiDevicePathProtocolGuid,
                                      (VOID **)&Device);
  if (Status != EFI_SUCCESS) return Status;

  Status = SetBootDevice(Device);
  if (Status == EFI_SUCCESS && IsNetworkBootDevice() && Loaded->FilePath != NULL &&
      NodeIs(Loaded->FilePath, MESSAGING_DEVICE_PATH, MSG_IPv4_DP)) {
    EFI_DEVICE_PATH_PROTOCOL *NetworkDevice = JoinDevicePathNode(Device, Loaded->FilePath);
    if (NetworkDevice == NULL) return EFI_OUT_OF_RESOURCES;
    ExtractFilePathName(NetworkDevice, NULL);
    Status = SetBootDevice(NetworkDevice);
    PoolFree(NetworkDevice);
  }
  return Status;
}

// Records the image file's directory as "boot-path"; returns the first failure.
// The text is empty when the image's file path names no file.
static EFI_STATUS RecordBootPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  CHAR16 Name[NAME_CHARS];
  CHAR8 Text[NAME_TEXT_BYTES];
  EFI_STATUS Status = ReadImageFileName(FilePath, Name);
  if (Status == EFI_NOT_FOUND) return SetBootPath("");
  if (Status != EFI_SUCCESS) return Status;
  Status = BootPathFromFileName(Name, Text);
  if (Status != EFI_SUCCESS) return Status;
  return SetBootPath(Text);
}

// Loads and locates the test-support driver. Returns EFI_SUCCESS once located.
// It first records where the module was loaded from and loads the driver from
// below that directory; otherwise the first failing status is returned.
static EFI_STATUS LoadTestSupport(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_STATUS Status = HandleInterface(ImageHandle, &gEfiLoadedImageProtocolGuid,
                                      (VOID **)&Loaded);
  if (Status != EFI_SUCCESS) return Status;
  Status = RecordBootDevice(Loaded);
  if (Status != EFI_SUCCESS) return Status;
  Status = RecordBootPath(Loaded->FilePath);
  if (Status != EFI_SUCCESS) return Status;
  Status = LoadDriver(ImageHandle, (CHAR16 *)u"EFI/Drivers/TestSupport.efi",
                      &gTestModuleProtocol.TestSupportImage, TRUE);
  if (Status != EFI_SUCCESS) return Status;
  return LocateTestSupport();
}

// Connect step of the entry: reaches the test-support protocol; EFI_SUCCESS once located.
// It locates TEST_SUPPORT_PROTOCOL, or, when it is not there, brings the
// test-support driver in (LoadTestSupport); otherwise the first failing
// status is returned. Once the protocol is there the module's image handle
// is published with it.
EFI_STATUS TestSupportBootstrap(EFI_HANDLE ImageHandle) {
  EFI_STATUS Status = LocateTestSupport();
  if (Status != EFI_SUCCESS) Status = LoadTestSupport(ImageHandle);
  if (gTestSupport != NULL) gTestModuleProtocol.ImageHandle = ImageHandle;
  return Status;
}

}  // extern "C"
