// The file an image was loaded from, read from its loaded-image file path
// without changing it: the loader recognises a driver already loaded by it,
// and the unloader names the driver's count after it.
#include "efilib.h"
#include "support.h"
#include "driver_loader.h"

extern "C" {

// Hands the file name Path names to Take; returns the characters Take accepted.
// The name is the file as the firmware opens it: the names of the file-path
// nodes at the start of Path, one after the other, with a "\" between two of
// them where neither brings its own. Each character goes to Take in turn
// (Index counts from 0) until Take refuses one; *Refused says whether it
// refused one. The path is only read: it belongs to the firmware.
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
BOOLEAN ImageFileNameIs(const EFI_DEVICE_PATH_PROTOCOL *Path, const CHAR16 *Name) {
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

// Copies the file Path names into Name; returns the status.
// Name has Size characters with the terminator, at least 1. EFI_NOT_FOUND
// when Path names no file, EFI_BAD_BUFFER_SIZE for a name that does not fit.
EFI_STATUS CopyImageFileName(const EFI_DEVICE_PATH_PROTOCOL *Path, CHAR16 *Name,
                                    UINTN Size) {
  NAME_BUFFER Buffer = {Name, Size};
  BOOLEAN Refused;
  UINTN Count = SpellImageFileName(Path, StoreNameCharacter, &Buffer, &Refused);
  Name[Count] = 0;
  if (Refused) return EFI_BAD_BUFFER_SIZE;
  return Count == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

}  // extern "C"
