// What the driver loader's files share: the sizes of its path and name
// buffers, the count operations and the helpers that more than one of its
// jobs calls (the count variable of a driver, the file an image's file path
// names). Only the loader's own files include it; support.h declares what
// the rest of the module calls.
#pragma once
#include "efilib.h"

// Sizes of the working buffers.
#define FULL_PATH_BYTES 512u                                  // full path, wide, terminator included
#define FULL_PATH_CHARS (FULL_PATH_BYTES / sizeof(CHAR16))   // 256 characters
#define BASE_NAME_CHARS 63u                                   // count variable name, no terminator

// Operations of _UpdateDriverRef and UpdateRefCount.
#define REF_CREATE 0u
#define REF_RAISE 1u
#define REF_LOWER 2u

EFI_BEGIN_DECLS

// ---- Count variables (driver_refs.cpp) -------------------------------------
EFI_STATUS DriverRefName(const CHAR16 *FullPath, CHAR16 *Name);
EFI_STATUS UpdateRefCount(CHAR16 *Name, UINT8 Operation, UINT8 *Count);

// ---- The file an image was loaded from (image_file_name.cpp) ---------------
BOOLEAN ImageFileNameIs(const EFI_DEVICE_PATH_PROTOCOL *Path, const CHAR16 *Name);
EFI_STATUS CopyImageFileName(const EFI_DEVICE_PATH_PROTOCOL *Path, CHAR16 *Name, UINTN Size);

EFI_END_DECLS
