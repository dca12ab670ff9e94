// Device paths: measuring, copying and joining them, their instances, the
// device path of a file, and the look-ups of a handle's path and of the
// interface at a path.
//
// Every walk in this file is the library's one node walk (NODE_WALK in
// efilib.h), so that a malformed path from the firmware or from stored data
// can neither make a walk loop nor carry it beyond the path's own bytes: a
// path is at most DEVICE_PATH_SIZE_LIMIT (64 KiB) bytes, its end node
// included, and the node that ends the walk counts 4 bytes whatever its
// Length says. Paths built here always end in a real end-of-entire-path
// node, and a result that would be larger than the limit is not built (NULL).
#include "efilib.h"

extern "C" {

// One out-of-line test for every walk of the image (efilib.h).
BOOLEAN NodeWalkAtEnd(const NODE_WALK *Walk) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = NodeWalkNode(Walk);
  UINTN Length = NodeLength(Node);
  return IsEndOfPath(Node) || Length < DEVICE_PATH_HEADER_SIZE ||
         Walk->Offset + Length + DEVICE_PATH_HEADER_SIZE > DEVICE_PATH_SIZE_LIMIT;
}

// The node Offset bytes into Path.
static const EFI_DEVICE_PATH_PROTOCOL *NodeAt(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                              UINTN Offset) {
  return (const EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Path + Offset);
}

// TRUE for an end-of-instance node (masked Type 0x7F, SubType 0x01).
static BOOLEAN IsEndOfInstance(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return NodeType(Node) == END_DEVICE_PATH_TYPE &&
         Node->SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE;
}

// Offset of the node that ends the walk over Path. Path is not NULL.
static UINTN EndOffset(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  NODE_WALK Walk = NodeWalkStart(Path);
  while (!NodeWalkAtEnd(&Walk)) NodeWalkNext(&Walk);
  return Walk.Offset;
}

// Returns the offset of the node that closes the instance at Start, or PathEnd.
// That node is the end-of-instance node (a node boundary before PathEnd, or
// PathEnd itself); PathEnd when the instance is the last one. Only nodes the
// walk to PathEnd passed over are read.
static UINTN InstanceEnd(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Start, UINTN PathEnd) {
  NODE_WALK Walk = NodeWalkFrom(Path, Start);
  while (Walk.Offset < PathEnd && !IsEndOfInstance(NodeWalkNode(&Walk))) NodeWalkNext(&Walk);
  return Walk.Offset;
}

// Writes a 4-byte end node of SubType (0xFF entire path, 0x01 instance).
static VOID WriteEndNode(UINT8 *At, UINT8 SubType) {
  At[0] = END_DEVICE_PATH_TYPE;
  At[1] = SubType;
  At[2] = DEVICE_PATH_HEADER_SIZE;
  At[3] = 0;
}

// Makes the 4 bytes at End an end-of-entire-path node.
// They were copied from the node that ended a walk. When that node was not
// an end-of-entire-path node (a short node, or the size limit ended the
// walk), they become one, so the new path is well formed for any reader and
// measures the same.
static VOID SealEnd(UINT8 *End) {
  if (!IsEndOfPath((const EFI_DEVICE_PATH_PROTOCOL *)End)) {
    WriteEndNode(End, END_ENTIRE_DEVICE_PATH_SUBTYPE);
  }
}

// Returns Path's size in bytes up to and including its end node; 0 for NULL.
// The end node counts 4 bytes whatever its Length says; end-of-instance nodes
// are walked over. Never more than 64 KiB.
UINTN DevicePathByteSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == NULL) return 0;
  return EndOffset(Path) + DEVICE_PATH_HEADER_SIZE;
}

// Returns a new boot pool copy of Path (DevicePathByteSize bytes), or NULL.
// NULL for NULL or when the allocation fails.
EFI_DEVICE_PATH_PROTOCOL *CopyDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == NULL) return NULL;
  UINTN Size = DevicePathByteSize(Path);
  UINT8 *Copy = (UINT8 *)BootPoolAllocCopy(Size, Path);
  if (Copy == NULL) return NULL;
  SealEnd(Copy + Size - DEVICE_PATH_HEADER_SIZE);
  return (EFI_DEVICE_PATH_PROTOCOL *)Copy;
}

// Returns a new boot pool path: First without its end node, then Second whole.
// With one of them NULL a copy of the other (NULL when both are). All
// instances of First stay; Second continues First's last instance. NULL when
// the allocation fails or the result would exceed the size limit.
EFI_DEVICE_PATH_PROTOCOL *JoinDevicePaths(const EFI_DEVICE_PATH_PROTOCOL *First,
                                          const EFI_DEVICE_PATH_PROTOCOL *Second) {
  if (First == NULL) return CopyDevicePath(Second);
  if (Second == NULL) return CopyDevicePath(First);
  UINTN Size1 = DevicePathByteSize(First);
  UINTN Size2 = DevicePathByteSize(Second);
  UINTN Total = Size1 + Size2 - DEVICE_PATH_HEADER_SIZE;
  if (Total > DEVICE_PATH_SIZE_LIMIT) return NULL;

  UINT8 *Joined = (UINT8 *)BootPoolAlloc(Total);
  if (Joined == NULL) return NULL;
  BootCopy(Joined, First, Size1 - DEVICE_PATH_HEADER_SIZE);
  BootCopy(Joined + Size1 - DEVICE_PATH_HEADER_SIZE, Second, Size2);
  SealEnd(Joined + Total - DEVICE_PATH_HEADER_SIZE);
  return (EFI_DEVICE_PATH_PROTOCOL *)Joined;
}

// Returns a new boot pool path: Path extended by Node's first node; NULL on failure.
// Only that node is read; Node may point into a longer path and must not be
// NULL. With Path NULL a copy of the one-node path. A Node whose Length is
// below 4 ends a path rather than being a node, so it adds nothing. NULL
// when an allocation fails; the temporary one-node path is freed on every
// path.
EFI_DEVICE_PATH_PROTOCOL *JoinDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                             const EFI_DEVICE_PATH_PROTOCOL *Node) {
  UINTN NodeBytes = NodeLength(Node);
  if (NodeBytes < DEVICE_PATH_HEADER_SIZE) NodeBytes = 0;

  UINT8 *OneNode = (UINT8 *)BootPoolAlloc(NodeBytes + DEVICE_PATH_HEADER_SIZE);
  if (OneNode == NULL) return NULL;
  BootCopy(OneNode, Node, NodeBytes);
  WriteEndNode(OneNode + NodeBytes, END_ENTIRE_DEVICE_PATH_SUBTYPE);

  EFI_DEVICE_PATH_PROTOCOL *Joined =
      JoinDevicePaths(Path, (const EFI_DEVICE_PATH_PROTOCOL *)OneNode);
  PoolFree(OneNode);
  return Joined;
}

// Largest WideSize of a file name: the node's 16-bit Length (name + 4) and
// the whole path (node + end node) must stay within the size limit, so that
// the path measures as it was built.
#define LARGEST_FILE_NAME_SIZE (DEVICE_PATH_SIZE_LIMIT - 2 * DEVICE_PATH_HEADER_SIZE)

// Returns a new boot pool path of FileName on Device, or NULL.
// The path is Device's device path (none when Device is NULL or has none)
// followed by a file path media node holding FileName with its terminator.
// NULL when FileName is NULL, longer than 32763 characters
// (LARGEST_FILE_NAME_SIZE) or an allocation fails.
EFI_DEVICE_PATH_PROTOCOL *BuildFileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName) {
  if (FileName == NULL) return NULL;
  // Counted here rather than with WideSize so that an unterminated name
  // is not read beyond the largest size accepted.
  UINTN Characters = 0;
  while (FileName[Characters] != 0) {
    Characters++;
    if ((Characters + 1) * sizeof(CHAR16) > LARGEST_FILE_NAME_SIZE) return NULL;
  }
  UINTN Size = (Characters + 1) * sizeof(CHAR16);

  UINT8 *FilePath = (UINT8 *)BootPoolAllocZero(Size + 2 * DEVICE_PATH_HEADER_SIZE);
  if (FilePath == NULL) return NULL;
  UINTN NodeSize = Size + DEVICE_PATH_HEADER_SIZE;
  FilePath[0] = MEDIA_DEVICE_PATH;
  FilePath[1] = MEDIA_FILEPATH_DP;
  FilePath[2] = (UINT8)(NodeSize & 0xFF);
  FilePath[3] = (UINT8)(NodeSize >> 8);
  BootCopy(FilePath + DEVICE_PATH_HEADER_SIZE, FileName, Size);
  WriteEndNode(FilePath + NodeSize, END_ENTIRE_DEVICE_PATH_SUBTYPE);
  if (Device == NULL) return (EFI_DEVICE_PATH_PROTOCOL *)FilePath;

  // The status is not looked at: a device without a device path leaves the
  // pointer NULL, and the join then copies the file path alone.
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = NULL;
  HandleInterface(Device, &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath);
  EFI_DEVICE_PATH_PROTOCOL *Joined =
      JoinDevicePaths(DevicePath, (const EFI_DEVICE_PATH_PROTOCOL *)FilePath);
  PoolFree(FilePath);
  return Joined;
}

// Returns a new boot pool copy of *Path's first instance and moves *Path on.
// The copy is closed by an end-of-entire-path node; its size (end node
// included) goes to *Size when Size is not NULL. *Path moves to the next
// instance, or becomes NULL after the last one. A NULL path gives NULL and
// size 0; so does a failed allocation, which leaves *Path where it was.
EFI_DEVICE_PATH_PROTOCOL *TakeDevicePathInstance(EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *Size) {
  if (Size != NULL) *Size = 0;
  if (Path == NULL || *Path == NULL) return NULL;
  const EFI_DEVICE_PATH_PROTOCOL *Whole = *Path;
  UINTN PathEnd = EndOffset(Whole);
  UINTN End = InstanceEnd(Whole, 0, PathEnd);

  UINT8 *Instance = (UINT8 *)BootPoolAlloc(End + DEVICE_PATH_HEADER_SIZE);
  if (Instance == NULL) return NULL;
  BootCopy(Instance, Whole, End);
  WriteEndNode(Instance + End, END_ENTIRE_DEVICE_PATH_SUBTYPE);

  // The rest of the path would be measured afresh from its new start on the
  // next call, with the size limit counted from there. When the limit ended
  // this walk, that fresh walk could pass the node where this one stopped and
  // leave the path's bytes; so such a path yields no further instance.
  const EFI_DEVICE_PATH_PROTOCOL *Terminator = NodeAt(Whole, PathEnd);
  BOOLEAN LimitEnded = !IsEndOfPath(Terminator) &&
                       NodeLength(Terminator) >= DEVICE_PATH_HEADER_SIZE;
  if (End < PathEnd && !LimitEnded) {
    *Path = (EFI_DEVICE_PATH_PROTOCOL *)NodeAt(Whole, End + NodeLength(NodeAt(Whole, End)));
  } else {
    *Path = NULL;
  }
  if (Size != NULL) *Size = End + DEVICE_PATH_HEADER_SIZE;
  return (EFI_DEVICE_PATH_PROTOCOL *)Instance;
}

// Returns the number of instances of Path, 0 for NULL.
// That is one more than its end-of-instance nodes.
UINTN CountDevicePathInstances(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == NULL) return 0;
  UINTN PathEnd = EndOffset(Path);
  UINTN Count = 1;
  for (UINTN End = InstanceEnd(Path, 0, PathEnd); End < PathEnd;
       End = InstanceEnd(Path, End + NodeLength(NodeAt(Path, End)), PathEnd)) {
    Count++;
  }
  return Count;
}

// Returns a new boot pool copy of Path's first instance, or NULL.
// The copy is closed by an end-of-entire-path node. NULL for NULL or when the
// allocation fails.
EFI_DEVICE_PATH_PROTOCOL *CopyFirstInstance(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_DEVICE_PATH_PROTOCOL *Rest = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  return TakeDevicePathInstance(&Rest, NULL);
}

// TRUE when Path has an end-of-instance node before its end; FALSE for NULL.
// End nodes of other subtypes are walked over.
BOOLEAN HasMultipleInstances(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == NULL) return FALSE;
  UINTN PathEnd = EndOffset(Path);
  return InstanceEnd(Path, 0, PathEnd) < PathEnd;
}

// TRUE when one instance of Multi holds exactly the nodes of Single.
// Both must be given; the same number of bytes before the end node, all
// equal. A Single that is longer or shorter than every instance is never read
// beyond its own end.
BOOLEAN DevicePathHasInstance(const EFI_DEVICE_PATH_PROTOCOL *Multi,
                              const EFI_DEVICE_PATH_PROTOCOL *Single) {
  if (Multi == NULL || Single == NULL) return FALSE;
  UINTN SingleBytes = DevicePathByteSize(Single) - DEVICE_PATH_HEADER_SIZE;
  UINTN PathEnd = EndOffset(Multi);
  UINTN Start = 0;
  for (;;) {
    UINTN End = InstanceEnd(Multi, Start, PathEnd);
    if (End - Start == SingleBytes && ByteCompare(NodeAt(Multi, Start), Single, SingleBytes) == 0) {
      return TRUE;
    }
    if (End >= PathEnd) return FALSE;
    Start = End + NodeLength(NodeAt(Multi, End));
  }
}

// Returns a new boot pool path of Path's instances and Instance, or NULL.
// Path, an end-of-instance node in place of Path's end node, then Instance
// whole. With Path NULL a copy of Instance; with Instance NULL a copy of
// Path. NULL when the allocation fails or the result would exceed the size
// limit.
EFI_DEVICE_PATH_PROTOCOL *JoinDevicePathInstance(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                                 const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  if (Path == NULL) return CopyDevicePath(Instance);
  if (Instance == NULL) return CopyDevicePath(Path);
  UINTN Size1 = DevicePathByteSize(Path);
  UINTN Size2 = DevicePathByteSize(Instance);
  UINTN Total = Size1 + Size2;
  if (Total > DEVICE_PATH_SIZE_LIMIT) return NULL;

  UINT8 *Joined = (UINT8 *)BootPoolAlloc(Total);
  if (Joined == NULL) return NULL;
  BootCopy(Joined, Path, Size1 - DEVICE_PATH_HEADER_SIZE);
  WriteEndNode(Joined + Size1 - DEVICE_PATH_HEADER_SIZE, END_INSTANCE_DEVICE_PATH_SUBTYPE);
  BootCopy(Joined + Size1, Instance, Size2);
  SealEnd(Joined + Total - DEVICE_PATH_HEADER_SIZE);
  return (EFI_DEVICE_PATH_PROTOCOL *)Joined;
}

// Returns a new boot pool path: Second appended to every instance of First.
// Second goes without its end node, the results are separated by
// end-of-instance nodes and closed by an end-of-entire-path node. With either
// NULL a copy of the other. NULL when the allocation fails or the result
// would exceed the size limit.
EFI_DEVICE_PATH_PROTOCOL *JoinToEachInstance(const EFI_DEVICE_PATH_PROTOCOL *First,
                                             const EFI_DEVICE_PATH_PROTOCOL *Second) {
  if (First == NULL) return CopyDevicePath(Second);
  if (Second == NULL) return CopyDevicePath(First);
  UINTN Tail = DevicePathByteSize(Second) - DEVICE_PATH_HEADER_SIZE;
  UINTN PathEnd = EndOffset(First);

  // Measured first, so the result is allocated once at its final size. The
  // instances hold at most 64 KiB together, each adds at most 64 KiB more,
  // and there are at most 16385 of them: the sum stays far below 4 GiB.
  UINTN Total = 0;
  for (UINTN Start = 0;;) {
    UINTN End = InstanceEnd(First, Start, PathEnd);
    Total += (End - Start) + Tail + DEVICE_PATH_HEADER_SIZE;
    if (End >= PathEnd) break;
    Start = End + NodeLength(NodeAt(First, End));
  }
  if (Total > DEVICE_PATH_SIZE_LIMIT) return NULL;

  UINT8 *Joined = (UINT8 *)BootPoolAlloc(Total);
  if (Joined == NULL) return NULL;
  UINT8 *To = Joined;
  for (UINTN Start = 0;;) {
    UINTN End = InstanceEnd(First, Start, PathEnd);
    BootCopy(To, NodeAt(First, Start), End - Start);
    To += End - Start;
    BootCopy(To, Second, Tail);
    To += Tail;
    if (End >= PathEnd) {
      WriteEndNode(To, END_ENTIRE_DEVICE_PATH_SUBTYPE);
      break;
    }
    WriteEndNode(To, END_INSTANCE_DEVICE_PATH_SUBTYPE);
    To += DEVICE_PATH_HEADER_SIZE;
    Start = End + NodeLength(NodeAt(First, End));
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)Joined;
}

// Returns Handle's EFI_DEVICE_PATH_PROTOCOL interface, or NULL when it has none.
// Read with the boot service HandleProtocol; nothing is allocated.
EFI_DEVICE_PATH_PROTOCOL *HandleDevicePath(EFI_HANDLE Handle) {
  VOID *Interface = NULL;
  EFI_STATUS Status = HandleInterface(Handle, &gEfiDevicePathProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) return NULL;
  return (EFI_DEVICE_PATH_PROTOCOL *)Interface;
}

// Puts the Protocol interface of the handle at Path in *Interface; returns the status.
// The handle is found with the boot service LocateDevicePath and taken only
// when the whole path was consumed (what remains is an end-of-entire-path
// node); its interface comes through HandleProtocol. A path consumed only in
// part gives EFI_NOT_FOUND; a failing service's status is returned
// unchanged. On any error *Interface is NULL.
EFI_STATUS InterfaceAtDevicePath(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL *Path,
                                 VOID **Interface) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  EFI_HANDLE Device = NULL;
  EFI_STATUS Status = gBootServices->LocateDevicePath(Protocol, &Remaining, &Device);
  if (!EFI_ERROR(Status)) {
    if (Remaining == NULL || !IsEndOfPath(Remaining)) {
      Status = EFI_NOT_FOUND;
    } else {
      Status = HandleInterface(Device, Protocol, Interface);
    }
  }
  if (EFI_ERROR(Status)) *Interface = NULL;
  return Status;
}

// ---- File path node names ---------------------------------------------------

// Returns the characters a file path node's name field has room for.
// 0 for any other node.
static UINTN FileNodeNameRoom(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (NodeType(Node) != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP) return 0;
  UINTN Length = NodeLength(Node);
  if (Length < DEVICE_PATH_HEADER_SIZE) return 0;
  return (Length - DEVICE_PATH_HEADER_SIZE) / sizeof(CHAR16);
}

// Character Index of a file path node's name, read byte by byte.
CHAR16 FileNodeNameChar(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Index) {
  const UINT8 *At = (const UINT8 *)Node + DEVICE_PATH_HEADER_SIZE + Index * sizeof(CHAR16);
  return (CHAR16)(At[0] | (At[1] << 8));
}

// Returns the characters of a file path node's name; 0 for any other node.
// They end before its terminator or at the node's end.
UINTN FileNodeNameLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  UINTN Room = FileNodeNameRoom(Node);
  UINTN Count = 0;
  while (Count < Room && FileNodeNameChar(Node, Count) != 0) Count++;
  return Count;
}

// Copies a file path node's name into Name, terminated; returns the characters copied.
// At most Room - 1 characters; Room must be at least 1.
UINTN FileNodeNameCopy(const EFI_DEVICE_PATH_PROTOCOL *Node, CHAR16 *Name, UINTN Room) {
  UINTN Available = FileNodeNameRoom(Node);
  UINTN Count = 0;
  for (; Count < Available && Count + 1 < Room; Count++) {
    CHAR16 Character = FileNodeNameChar(Node, Count);
    if (Character == 0) break;
    Name[Count] = Character;
  }
  Name[Count] = 0;
  return Count;
}

}  // extern "C"
