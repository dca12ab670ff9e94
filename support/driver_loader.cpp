// Loader of driver images from the volume the module was loaded from.
//
// A driver file name is turned into a full path below the "boot-path"
// directory and the runtime-files directory, the image is loaded from the
// device recorded in "boot-device", started, and counted in a per-driver
// NVRAM variable so that a driver already loaded is not loaded twice.
//
// Every variable read here lives in NVRAM that other pre-boot code can
// write, so each one is checked against its buffer before it is used.
#include "efilib.h"
#include "support.h"

// Sizes of the working buffers.
#define FULL_PATH_BYTES 512u                                  // full path, wide, terminator included
#define FULL_PATH_CHARS (FULL_PATH_BYTES / sizeof(CHAR16))   // 256 characters
#define RUNTIME_FILES_BYTES 128u                              // "runtime-files" value
#define BOOT_PATH_BYTES 512u                                  // "boot-path" value
#define BOOT_DEVICE_BYTES 512u                                // "boot-device" value
#define BASE_NAME_CHARS 63u                                   // count variable name, no terminator

#define REF_CREATE 0u
#define REF_RAISE 1u
#define REF_LOWER 2u

extern "C" {

DXE_SERVICES *gDxeServices = NULL;

static const CHAR8 kDefaultRuntimeFiles[] = "Runtime_Files/";

// Length of an 8-bit text that must end inside Size bytes. Returns Size
// when the buffer holds no terminator (the text is then not usable).
static UINTN BoundedAsciiLength(const CHAR8 *Text, UINTN Size) {
  UINTN Length = 0;
  while (Length < Size && Text[Length] != 0) Length++;
  return Length;
}

// The file an image's file path names, as the firmware opens it: the names
// of the file-path nodes at the start of Path, one after the other, with a
// "\" between two of them where neither brings its own. Each character goes
// to Take in turn (Index counts from 0) until Take refuses one. Returns the
// characters Take accepted; *Refused says whether it refused one. The path
// is only read: it belongs to the firmware.
typedef BOOLEAN (*NAME_CHARACTER_SINK)(VOID *Context, UINTN Index, CHAR16 Character);

static UINTN SpellImageFileName(const EFI_DEVICE_PATH_PROTOCOL *Path, NAME_CHARACTER_SINK Take,
                                VOID *Context, BOOLEAN *Refused) {
  UINTN Count = 0;
  CHAR16 Last = 0;
  *Refused = FALSE;
  if (Path == NULL) return 0;
  for (NODE_WALK Walk = NodeWalkStart(Path); !NodeWalkAtEnd(&Walk); NodeWalkNext(&Walk)) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = NodeWalkNode(&Walk);
    if (!NodeIs(Node, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) break;
    UINTN Length = FileNodeNameLength(Node);
    if (Length == 0) continue;
    if (Count != 0 && Last != u'\\' && FileNodeNameChar(Node, 0) != u'\\') {
      if (!Take(Context, Count, u'\\')) goto Refuse;
      Count++;
    }
    for (UINTN Index = 0; Index < Length; Index++) {
      if (!Take(Context, Count, FileNodeNameChar(Node, Index))) goto Refuse;
      Count++;
    }
    Last = FileNodeNameChar(Node, Length - 1);
  }
  return Count;

Refuse:
  *Refused = TRUE;
  return Count;
}

static BOOLEAN MatchNameCharacter(VOID *Context, UINTN Index, CHAR16 Character) {
  // The terminator of the expected name never matches a name character.
  return ((const CHAR16 *)Context)[Index] == Character;
}

// TRUE when Path names the file Name (a whole, terminated name).
static BOOLEAN ImageFileNameIs(const EFI_DEVICE_PATH_PROTOCOL *Path, const CHAR16 *Name) {
  BOOLEAN Refused;
  UINTN Count = SpellImageFileName(Path, MatchNameCharacter, (VOID *)Name, &Refused);
  return !Refused && Count != 0 && Name[Count] == 0;
}

typedef struct {
  CHAR16 *Name;
  UINTN Size;  // characters, the terminator included
} NAME_BUFFER;

static BOOLEAN StoreNameCharacter(VOID *Context, UINTN Index, CHAR16 Character) {
  NAME_BUFFER *Buffer = (NAME_BUFFER *)Context;
  if (Index + 1 >= Buffer->Size) return FALSE;  // the terminator must still fit
  Buffer->Name[Index] = Character;
  return TRUE;
}

// Copies the file Path names into Name (Size characters with the
// terminator, at least 1). EFI_NOT_FOUND when Path names no file,
// EFI_BAD_BUFFER_SIZE for a name that does not fit.
static EFI_STATUS CopyImageFileName(const EFI_DEVICE_PATH_PROTOCOL *Path, CHAR16 *Name,
                                    UINTN Size) {
  NAME_BUFFER Buffer = {Name, Size};
  BOOLEAN Refused;
  UINTN Count = SpellImageFileName(Path, StoreNameCharacter, &Buffer, &Refused);
  Name[Count] = 0;
  if (Refused) return EFI_BAD_BUFFER_SIZE;
  return Count == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Reads the runtime-files directory into RuntimeFiles (RUNTIME_FILES_BYTES):
// the "runtime-files" text with a "/" at its end. The value lives in NVRAM
// that anyone may write, so one that is not a usable directory (empty,
// without its terminator, too long for the buffer with its "/", or not
// readable at all) is ignored with a console line, and the default
// "Runtime_Files/" applies as it does when the variable does not exist.
// Returns the length of the directory text.
static UINTN ReadRuntimeFiles(CHAR8 *RuntimeFiles) {
  // Read in place; whatever a refused value left there is replaced below.
  UINTN Size = RUNTIME_FILES_BYTES;
  EFI_STATUS Status = gRuntimeServices->GetVariable((CHAR16 *)u"runtime-files",
                                                    &gDiagVariableGuid, NULL, &Size, RuntimeFiles);
  if (Status == EFI_SUCCESS && Size <= RUNTIME_FILES_BYTES) {
    UINTN Length = BoundedAsciiLength(RuntimeFiles, Size);
    // The "/" that closes the directory needs a byte before the terminator.
    BOOLEAN NeedsSlash = Length != 0 && RuntimeFiles[Length - 1] != '/';
    if (Length != 0 && Length < Size && Length + (NeedsSlash ? 1 : 0) + 1 <= RUNTIME_FILES_BYTES) {
      if (NeedsSlash) RuntimeFiles[Length++] = '/';
      RuntimeFiles[Length] = 0;
      return Length;
    }
  }
  AsciiCopy(RuntimeFiles, kDefaultRuntimeFiles);
  if (Status != EFI_NOT_FOUND) {
    ConsolePrintAscii("PrefixRuntimeFilePath: runtime-files value ignored, using %a\n",
                      kDefaultRuntimeFiles);
  }
  return sizeof(kDefaultRuntimeFiles) - 1;
}

// Builds the full path of a driver file: the "boot-path" directory, the
// runtime-files directory and FileName, or FileName alone when it starts
// with "/"; every "/" becomes "\". Out receives it when it fits OutSize
// bytes; otherwise the needed and the given size are printed and
// EFI_OUT_OF_RESOURCES returned, with Out unchanged.
EFI_STATUS PrefixRuntimeFilePath(CHAR16 *FileName, CHAR16 *Out, UINTN OutSize) {
  if (Out == NULL || OutSize == 0 || FileName == NULL) return EFI_INVALID_PARAMETER;

  // Each part that does not apply stays empty.
  CHAR8 RuntimeFiles[RUNTIME_FILES_BYTES];
  CHAR8 BootPath[BOOT_PATH_BYTES];
  RuntimeFiles[0] = 0;
  BootPath[0] = 0;
  UINTN BootLength = 0;
  UINTN RuntimeLength = 0;
  if (FileName[0] != u'/') {
    RuntimeLength = ReadRuntimeFiles(RuntimeFiles);
    if (RuntimeFiles[0] != '/') {
      ByteZero(BootPath, sizeof(BootPath));
      UINTN Size = sizeof(BootPath);
      EFI_STATUS Status = gRuntimeServices->GetVariable((CHAR16 *)u"boot-path", &gDiagVariableGuid,
                                                        NULL, &Size, BootPath);
      if (Status != EFI_SUCCESS) return Status;
      // An unterminated value is no text: it cannot be joined to anything.
      BootLength = BoundedAsciiLength(BootPath, sizeof(BootPath));
      if (BootLength == sizeof(BootPath)) return EFI_BAD_BUFFER_SIZE;
    }
  }

  // Measure before writing: the three parts with the terminator must fit
  // Out. The parts are bounded by their buffers, so the sum cannot wrap.
  UINTN Needed = (BootLength + RuntimeLength + WideLength(FileName) + 1) * sizeof(CHAR16);
  if (Needed > OutSize) {
    ConsolePrintAscii("PrefixRuntimeFilePath: Buffer Too Small needed: %d, have: %d\n", Needed,
                      OutSize);
    return EFI_OUT_OF_RESOURCES;
  }

  AsciiToWide(BootPath, Out, (UINT32)(BootLength + 1));
  AsciiToWide(RuntimeFiles, Out + BootLength, (UINT32)(RuntimeLength + 1));
  WideCopy(Out + BootLength + RuntimeLength, FileName);
  for (UINTN Index = 0; Out[Index] != 0; Index++) {
    if (Out[Index] == u'/') Out[Index] = u'\\';
  }
  return EFI_SUCCESS;
}

// Derives the name of a driver's count variable from its full path: the
// characters after the last "\" up to the first "." (Name has room for 63
// and the terminator). A longer base name is refused, not shortened, so two
// drivers can never share a count: EFI_BAD_BUFFER_SIZE.
static EFI_STATUS DriverRefName(const CHAR16 *FullPath, CHAR16 *Name) {
  const CHAR16 *Base = FullPath;
  for (const CHAR16 *Scan = FullPath; *Scan != 0; Scan++) {
    if (*Scan == u'\\') Base = Scan + 1;
  }
  UINTN Length = 0;
  while (Base[Length] != 0 && Base[Length] != u'.') {
    if (Length == BASE_NAME_CHARS) return EFI_BAD_BUFFER_SIZE;
    Name[Length] = Base[Length];
    Length++;
  }
  Name[Length] = 0;
  return EFI_SUCCESS;
}

// Creates (Operation 0), raises (1) or lowers (2) the reference count kept
// in the one-byte variable Name (DriverRefName). A count of 0 deletes the
// variable. *Count (may be NULL) receives the new count.
static EFI_STATUS UpdateRefCount(CHAR16 *Name, UINT8 Operation, UINT8 *Count) {
  EFI_STATUS Status;
  UINT8 Value = 1;
  if (Operation == REF_CREATE) {
    Status = gRuntimeServices->SetVariable(Name, &gDiagVariableGuid,
                                           EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Value), &Value);
    if (Status != EFI_SUCCESS) {
      ConsolePrintAscii("ERROR Status: 0x%x\n", Status);
      return Status;
    }
    if (Count != NULL) *Count = Value;
    return EFI_SUCCESS;
  }

  UINTN Size = sizeof(Value);
  Status = gRuntimeServices->GetVariable(Name, &gDiagVariableGuid, NULL, &Size, &Value);
  if (Status != EFI_SUCCESS) {
    ConsolePrintAscii("_UpdateDriverRef: GetVariable: We shouldn't have gotten here error: 0x%x\n",
                      Status);
    return Status;
  }
  // The count saturates: wrapping 255 to 0 would delete the variable of a
  // driver that is still loaded.
  if (Operation == REF_RAISE) {
    if (Value != 0xFF) Value++;
  } else if (Value != 0) {
    Value--;
  }
  if (Count != NULL) *Count = Value;
  return gRuntimeServices->SetVariable(Name, &gDiagVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                       Value == 0 ? 0 : sizeof(Value), &Value);
}

// Creates (Operation 0), raises (1) or lowers (2) the reference count of
// the driver at FullPath, kept in a one-byte variable named after the file's
// base name. A count of 0 deletes the variable. *Count (may be NULL)
// receives the new count. A base name over 63 characters is refused.
EFI_STATUS _UpdateDriverRef(CHAR16 *FullPath, UINT8 Operation, UINT8 *Count) {
  if (FullPath == NULL || Operation > REF_LOWER) return EFI_INVALID_PARAMETER;

  CHAR16 Name[BASE_NAME_CHARS + 1];
  EFI_STATUS Status = DriverRefName(FullPath, Name);
  if (Status != EFI_SUCCESS) return Status;
  return UpdateRefCount(Name, Operation, Count);
}

// Reads the device path stored in "boot-device" and returns a runtime pool
// copy of it in *Path, which the caller frees. The stored data must be a
// well-formed path inside the size read (nodes of at least 4 bytes, an end
// node inside the data): EFI_VOLUME_CORRUPTED otherwise.
EFI_STATUS ReadBootDevicePath(EFI_DEVICE_PATH_PROTOCOL **Path) {
  if (Path == NULL) return EFI_INVALID_PARAMETER;
  *Path = NULL;

  UINT8 Data[BOOT_DEVICE_BYTES];
  UINTN Size = sizeof(Data);
  EFI_STATUS Status = gRuntimeServices->GetVariable((CHAR16 *)u"boot-device", &gDiagVariableGuid,
                                                    NULL, &Size, Data);
  if (Status != EFI_SUCCESS) return Status;
  if (Size > sizeof(Data)) return EFI_VOLUME_CORRUPTED;

  NODE_WALK Walk = NodeWalkStart((const EFI_DEVICE_PATH_PROTOCOL *)Data);
  for (;;) {
    // Every header and every node must lie inside the bytes read.
    if (Walk.Offset + DEVICE_PATH_HEADER_SIZE > Size) return EFI_VOLUME_CORRUPTED;
    if (NodeWalkAtEnd(&Walk)) break;
    if (NodeLength(NodeWalkNode(&Walk)) > Size - Walk.Offset) return EFI_VOLUME_CORRUPTED;
    NodeWalkNext(&Walk);
  }
  // A node shorter than its header ends the walk but is no end node.
  if (!IsEndOfPath(NodeWalkNode(&Walk))) return EFI_VOLUME_CORRUPTED;

  *Path = (EFI_DEVICE_PATH_PROTOCOL *)RuntimePoolAllocCopy(Size, Data);
  return *Path == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Finds the DXE services table in the system table's configuration table
// by its GUID and header signature; NULL when the firmware has none.
static DXE_SERVICES *FindDxeServices(VOID) {
  if (gSystemTable == NULL || gSystemTable->ConfigurationTable == NULL) return NULL;
  for (UINTN Index = 0; Index < gSystemTable->NumberOfTableEntries; Index++) {
    EFI_CONFIGURATION_TABLE *Entry = &gSystemTable->ConfigurationTable[Index];
    if (!GuidsEqual(&Entry->VendorGuid, &gDxeServicesTableGuid)) continue;
    DXE_SERVICES *Table = (DXE_SERVICES *)Entry->VendorTable;
    if (Table != NULL && Table->Hdr.Signature == DXE_SERVICES_SIGNATURE) return Table;
  }
  return NULL;
}

// Connects every controller of the handle database recursively, then lets
// the firmware's driver dispatcher run once. Without a DXE services table
// (non-PI firmware) the dispatch step is skipped.
VOID ConnectAllControllers(VOID) {
  ConnectControllers(NULL, NULL, TRUE, NULL);

  // Looked up on every call: the table belongs to the running firmware.
  gDxeServices = FindDxeServices();
  if (gDxeServices != NULL) gDxeServices->Dispatch();
}

// Finds an image loaded from FullPath (the first node of its file path names
// it) and counts one more use of it in RefName, the count variable of
// FullPath. A match whose count cannot be raised is
// passed over like an image of another file, and so is an image whose
// loaded-image protocol cannot be read (that is printed). Returns the image,
// or NULL when none was found and counted, also when the handle search
// fails: the driver is then loaded anew.
static EFI_HANDLE FindLoadedImage(CHAR16 *FullPath, CHAR16 *RefName) {
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  if (gBootServices->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, NULL,
                                        &HandleCount, &Handles) != EFI_SUCCESS) {
    return NULL;
  }
  EFI_HANDLE Found = NULL;
  for (UINTN Index = 0; Index < HandleCount && Found == NULL; Index++) {
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
    EFI_STATUS Status = HandleInterface(
        Handles[Index], &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
    if (Status != EFI_SUCCESS) {
      ConsolePrintAscii("HandleProtocol Error: 0x%x\n", Status);
      continue;
    }
    if (!ImageFileNameIs(Loaded->FilePath, FullPath)) continue;
    if (UpdateRefCount(RefName, REF_RAISE, NULL) == EFI_SUCCESS) Found = Handles[Index];
  }
  PoolFree(Handles);
  return Found;
}

// Loads the driver at FullPath from the device recorded in "boot-device",
// checks that it is boot- or runtime-services code and starts it. The
// image's file path is the firmware's record and is left as the firmware
// made it: later loads recognise the image by the file it names. Returns
// EFI_SUCCESS with the running image in *Image; otherwise the first failing
// status with *Image NULL, no new image left loaded and no block left
// allocated.
static EFI_STATUS LoadAndStartImage(EFI_HANDLE ParentImage, CHAR16 *FullPath, EFI_HANDLE *Image) {
  EFI_STATUS Status;
  EFI_DEVICE_PATH_PROTOCOL *BootDevice = NULL;
  EFI_DEVICE_PATH_PROTOCOL *ImagePath = NULL;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;

  *Image = NULL;
  EFI_DEVICE_PATH_PROTOCOL *FilePath = BuildFileDevicePath(NULL, FullPath);
  if (FilePath == NULL) return EFI_OUT_OF_RESOURCES;

  // The boot device and the joined path serve only the load: each is freed
  // as soon as it has served.
  Status = ReadBootDevicePath(&BootDevice);
  if (Status != EFI_SUCCESS) goto FreeFilePath;
  ImagePath = JoinDevicePaths(BootDevice, FilePath);
  PoolFree(BootDevice);
  PoolFree(FilePath);
  FilePath = NULL;
  if (ImagePath == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
    goto FreeFilePath;
  }
  Status = gBootServices->LoadImage(FALSE, ParentImage, ImagePath, NULL, 0, Image);
  PoolFree(ImagePath);
  if (Status != EFI_SUCCESS) {
    // An image refused by verification may still come back loaded; it
    // must not be started and is the caller's to unload.
    if (Status == EFI_SECURITY_VIOLATION && *Image != NULL) goto UnloadImage;
    *Image = NULL;
    goto FreeFilePath;
  }

  // From here on the new image is unloaded on every failure: an image left
  // loaded but never started would be found by name by the next LoadDriver,
  // which would then report it as started.
  Status = HandleInterface(*Image, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (Status == EFI_SUCCESS && Loaded == NULL) Status = EFI_NOT_FOUND;  // nothing delivered
  if (Status != EFI_SUCCESS) goto UnloadImage;
  if (Loaded->ImageCodeType != EfiBootServicesCode &&
      Loaded->ImageCodeType != EfiRuntimeServicesCode) {
    ConsolePrintAscii("Bad ImageCodeType: 0x%x\n", (UINTN)Loaded->ImageCodeType);
    Status = EFI_INVALID_PARAMETER;
    goto UnloadImage;
  }

  // A warning (bit 31 clear) is the driver's word on a start that went
  // through: it stays resident and is counted like any other.
  Status = gBootServices->StartImage(*Image, NULL, NULL);
  if (EFI_ERROR(Status)) {
    ConsolePrintAscii("LoadDriver Image Start Failed: 0x%x\n", Status);
    goto UnloadImage;
  }
  return EFI_SUCCESS;

UnloadImage:
  // Its status is not the caller's concern: the failure above is.
  gBootServices->UnloadImage(*Image);
  *Image = NULL;
FreeFilePath:
  // NULL once the load path is built.
  if (FilePath != NULL) PoolFree(FilePath);
  return Status;
}

// Loads and starts the driver FileName from the boot volume and counts it.
// EFI_ALREADY_STARTED (count raised, *ImageOut the loaded image) when an
// image of the same full path is loaded already; otherwise the first failing
// status. ImageOut may be NULL. With ConnectAll every controller is then
// connected.
EFI_STATUS LoadDriver(EFI_HANDLE ParentImage, CHAR16 *FileName, EFI_HANDLE *ImageOut,
                      BOOLEAN ConnectAll) {
  if (ImageOut != NULL) *ImageOut = NULL;

  CHAR16 FullPath[FULL_PATH_CHARS];
  EFI_STATUS Status = PrefixRuntimeFilePath(FileName, FullPath, sizeof(FullPath));
  if (Status != EFI_SUCCESS) return Status;
  // A driver that could not be counted is refused before anything is loaded.
  CHAR16 RefName[BASE_NAME_CHARS + 1];
  Status = DriverRefName(FullPath, RefName);
  if (Status != EFI_SUCCESS) return Status;

  // An image of this full path that is already loaded is only counted.
  EFI_HANDLE Image = FindLoadedImage(FullPath, RefName);
  if (Image != NULL) {
    if (ImageOut != NULL) *ImageOut = Image;
    return EFI_ALREADY_STARTED;
  }

  Status = LoadAndStartImage(ParentImage, FullPath, &Image);
  if (Status != EFI_SUCCESS) return Status;
  if (ImageOut != NULL) *ImageOut = Image;
  // The driver runs: a count that cannot be written does not make its
  // start a failure (UpdateRefCount has printed why). The driver is then
  // uncounted, and UnloadDriver, which cannot read its count, leaves it
  // loaded rather than unloading a driver that others may use.
  UpdateRefCount(RefName, REF_CREATE, NULL);
  if (ConnectAll) ConnectAllControllers();
  return EFI_SUCCESS;
}

// Drops one reference to the driver Image and unloads it when none is
// left. EFI_SUCCESS at once when Image carries no loaded-image protocol (or
// is no handle at all); any other failure to open it is returned, since the
// image may well be there. EFI_NOT_READY while other references remain.
EFI_STATUS UnloadDriver(EFI_HANDLE Image) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_STATUS Status = gBootServices->OpenProtocol(Image, &gEfiLoadedImageProtocolGuid,
                                                  (VOID **)&Loaded, gTestModuleProtocol.ImageHandle,
                                                  NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (Status == EFI_UNSUPPORTED || Status == EFI_INVALID_PARAMETER) return EFI_SUCCESS;
  if (Status != EFI_SUCCESS) return Status;

  // The count is named after the image's file; an image whose file path
  // names no file (or a name too long to hold) was not loaded by us.
  CHAR16 FullPath[FULL_PATH_CHARS];
  Status = CopyImageFileName(Loaded->FilePath, FullPath, FULL_PATH_CHARS);
  if (Status != EFI_SUCCESS) return Status;
  UINT8 Count = 0;
  Status = _UpdateDriverRef(FullPath, REF_LOWER, &Count);
  if (Status != EFI_SUCCESS) {
    ConsolePrintAscii("Error from _UpdateDriverRef: 0x%x\n", Status);
    return Status;
  }
  if (Count != 0) return EFI_NOT_READY;

  Status = gBootServices->UnloadImage(Image);
  if (Status != EFI_SUCCESS) ConsolePrintAscii("UnloadImage Error: 0x%x\n", Status);
  return Status;
}

}  // extern "C"
