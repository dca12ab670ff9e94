// Device instances of the stand-in: one per controller handle, with its
// named text properties, and the TEST_PROPERTY_PROTOCOL that the stand-in
// installs on the controller handle so that tests can read them back.
#include "testsupport.h"

extern "C" {

// Copies Source into Destination, always terminated. Returns FALSE when it was cut.
// Destination holds Chars characters (at least 1); TRUE when the whole text
// fitted.
BOOLEAN TsBoundedCopy(CHAR16 *Destination, UINTN Chars, const CHAR16 *Source) {
  UINTN Index = 0;
  if (Source != NULL) {
    for (; Index + 1 < Chars && Source[Index] != 0; Index++) Destination[Index] = Source[Index];
  }
  Destination[Index] = 0;
  return Source == NULL || Source[Index] == 0;
}

// Length of Text when it ends within Limit characters, else Limit.
static UINTN TsBoundedLength(const CHAR16 *Text, UINTN Limit) {
  UINTN Length = 0;
  while (Length < Limit && Text[Length] != 0) Length++;
  return Length;
}

// Returns a pool copy of Text (at most Limit characters), or NULL.
// NULL when Text is longer than Limit or the pool is exhausted.
static CHAR16 *TsCopyText(const CHAR16 *Text, UINTN Limit) {
  UINTN Length = TsBoundedLength(Text, Limit + 1);
  if (Length > Limit) return NULL;
  return (CHAR16 *)BootPoolAllocCopy((Length + 1) * sizeof(CHAR16), Text);
}

// Returns the stable 1-based number of a controller; 0 for NULL or past the table.
// The number is the order in which the stand-in first saw it.
UINT32 TsControllerNumber(EFI_HANDLE Controller) {
  if (Controller == NULL) return 0;
  for (UINT32 Index = 0; Index < gTsState.ControllerNumberCount; Index++) {
    if (gTsState.ControllerNumbers[Index] == Controller) return Index + 1;
  }
  if (gTsState.ControllerNumberCount == TS_MAX_CONTROLLERS) return 0;
  gTsState.ControllerNumbers[gTsState.ControllerNumberCount++] = Controller;
  return gTsState.ControllerNumberCount;
}

// The device instance of Controller, or NULL.
TS_DEVICE *TsFindDevice(EFI_HANDLE Controller) {
  for (TS_DEVICE *Device = gTsState.Devices; Device != NULL; Device = Device->Next) {
    if (Device->Controller == Controller) return Device;
  }
  return NULL;
}

// The device behind a TEST_DEVICE pointer, when it is one of ours.
static TS_DEVICE *TsDeviceFromPublic(TEST_DEVICE *Public) {
  for (TS_DEVICE *Device = gTsState.Devices; Device != NULL; Device = Device->Next) {
    if (&Device->Public == Public) return Device;
  }
  return NULL;
}

// The device whose property protocol instance is This, when it is ours.
static TS_DEVICE *TsDeviceFromProperty(TEST_PROPERTY_PROTOCOL *This) {
  for (TS_DEVICE *Device = gTsState.Devices; Device != NULL; Device = Device->Next) {
    if (&Device->Property == This) return Device;
  }
  return NULL;
}

// The value most recently set for Name on Device, or NULL.
const CHAR16 *TsFindProperty(const TS_DEVICE *Device, const CHAR16 *Name) {
  for (const TS_PROPERTY *Property = Device->Properties; Property != NULL;
       Property = Property->Next) {
    if (WideCompare(Property->Name, Name) == 0) return Property->Value;
  }
  return NULL;
}

// Frees a device with all its properties.
// The property protocol must have been removed from the controller already.
VOID TsFreeDevice(TS_DEVICE *Device) {
  TS_PROPERTY *Property = Device->Properties;
  while (Property != NULL) {
    TS_PROPERTY *Next = Property->Next;
    gBootServices->FreePool(Property->Name);
    gBootServices->FreePool(Property->Value);
    gBootServices->FreePool(Property);
    Property = Next;
  }
  Device->Signature = 0;
  gBootServices->FreePool(Device);
}

// CreateDevice slot: puts the device instance for *Controller in *Device.
// It is created, with its property protocol on the controller handle, when
// the controller has none yet; the existing one otherwise. *Controller is
// left as it is.
EFI_STATUS EFIAPI TsCreateDevice(EFI_HANDLE *Controller, TEST_DEVICE **Device) {
  if (Controller == NULL || *Controller == NULL || Device == NULL) return EFI_INVALID_PARAMETER;
  TS_DEVICE *Existing = TsFindDevice(*Controller);
  if (Existing != NULL) {
    *Device = &Existing->Public;
    return EFI_SUCCESS;
  }

  TS_DEVICE *New = (TS_DEVICE *)BootPoolAllocZero(sizeof(TS_DEVICE));
  if (New == NULL) return EFI_OUT_OF_RESOURCES;
  New->Public.SetProperty = TsSetProperty;
  New->Signature = TS_DEVICE_SIGNATURE;
  New->Controller = *Controller;
  New->Number = TsControllerNumber(*Controller);
  for (UINTN Index = 0; Index < 5; Index++) New->Property.Member[Index] = (VOID *)TsUnsupportedSlot;
  New->Property.GetPropertyValueByName = TsGetPropertyValueByName;

  EFI_HANDLE Handle = *Controller;
  EFI_STATUS Status = gBootServices->InstallProtocolInterface(
      &Handle, &gTsPropertyProtocolGuid, EFI_NATIVE_INTERFACE, &New->Property);
  if (EFI_ERROR(Status)) {
    TsLogLine(u"TS: device #%d: property protocol not installed: %r", New->Number, Status);
    gBootServices->FreePool(New);
    return Status;
  }
  New->PropertyInstalled = TRUE;

  // Append, so that devices keep their creation order.
  TS_DEVICE **Link = &gTsState.Devices;
  while (*Link != NULL) Link = &(*Link)->Next;
  *Link = New;
  *Device = &New->Public;
  return EFI_SUCCESS;
}

// DestroyDevice slot: removes the controller's property protocol, frees its device.
// An unknown controller (a second call) is ignored. When the firmware
// refuses to remove the protocol the device is kept, since the handle
// database still points at it.
VOID EFIAPI TsDestroyDevice(EFI_HANDLE Controller) {
  TS_DEVICE **Link = &gTsState.Devices;
  while (*Link != NULL && (*Link)->Controller != Controller) Link = &(*Link)->Next;
  TS_DEVICE *Device = *Link;
  if (Device == NULL) return;

  if (Device->PropertyInstalled) {
    EFI_STATUS Status = gBootServices->UninstallProtocolInterface(
        Controller, &gTsPropertyProtocolGuid, &Device->Property);
    if (EFI_ERROR(Status)) {
      TsLogLine(u"TS: device #%d: property protocol not removed: %r", Device->Number, Status);
      return;
    }
    Device->PropertyInstalled = FALSE;
  }
  *Link = Device->Next;
  TsFreeDevice(Device);
}

// SetProperty member of a device: stores a copy of Value under Name.
// It replaces an earlier value of the same name. Flags is not used.
EFI_STATUS EFIAPI TsSetProperty(TEST_DEVICE *Public, CHAR16 *Name, CHAR16 *Value, UINT32 Flags) {
  TS_DEVICE *Device = TsDeviceFromPublic(Public);
  if (Device == NULL || Name == NULL || Value == NULL || Name[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *ValueCopy = TsCopyText(Value, TS_MAX_VALUE_CHARS);
  if (ValueCopy == NULL) return EFI_OUT_OF_RESOURCES;

  for (TS_PROPERTY *Property = Device->Properties; Property != NULL; Property = Property->Next) {
    if (WideCompare(Property->Name, Name) == 0) {
      gBootServices->FreePool(Property->Value);
      Property->Value = ValueCopy;
      return EFI_SUCCESS;
    }
  }

  TS_PROPERTY *Property = (TS_PROPERTY *)BootPoolAllocZero(sizeof(TS_PROPERTY));
  if (Property == NULL) goto FreeValue;
  Property->Name = TsCopyText(Name, TS_MAX_NAME_CHARS);
  if (Property->Name == NULL) goto FreeProperty;
  Property->Value = ValueCopy;
  {
    // Append, so that listings show the properties in the order set.
    TS_PROPERTY **Link = &Device->Properties;
    while (*Link != NULL) Link = &(*Link)->Next;
    *Link = Property;
  }
  return EFI_SUCCESS;

FreeProperty:
  gBootServices->FreePool(Property);
FreeValue:
  gBootServices->FreePool(ValueCopy);
  return EFI_OUT_OF_RESOURCES;
}

// GetPropertyValueByName member: copies Name's value into Value; returns the status.
// ValueSize counts characters (the module passes its 64-character buffer
// with 64), and the text written, terminator included, never exceeds it. A
// value that does not fit is cut, terminated and reported as
// EFI_BUFFER_TOO_SMALL; an unknown name gives EFI_NOT_FOUND with an empty
// text.
EFI_STATUS EFIAPI TsGetPropertyValueByName(TEST_PROPERTY_PROTOCOL *This, CHAR16 *Name,
                                           CHAR16 *Value, UINT32 ValueSize) {
  if (Value == NULL || ValueSize == 0) return EFI_INVALID_PARAMETER;
  Value[0] = 0;
  TS_DEVICE *Device = TsDeviceFromProperty(This);
  if (Device == NULL || Name == NULL) return EFI_INVALID_PARAMETER;
  const CHAR16 *Stored = TsFindProperty(Device, Name);
  if (Stored == NULL) return EFI_NOT_FOUND;
  return TsBoundedCopy(Value, ValueSize, Stored) ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}

}  // extern "C"
