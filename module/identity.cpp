// Controller identity: the five text properties that describe a started
// controller to the test-support driver (class, vendor, model, location and
// MAC address), with "?" for every value whose source fails.
#include "efilib.h"
#include "module.h"
#include "support.h"

#define VALUE_CHARS 64u
#define LOCATION_CHARS 256u
#define MAC_TEXT_BYTES 64u

// Sets one property on Device, ignoring the status.
// A property that the test-support driver refuses never fails Start.
static VOID SetOne(TEST_DEVICE *Device, const CHAR16 *Name, const CHAR16 *Value) {
  Device->SetProperty(Device, (CHAR16 *)Name, (CHAR16 *)Value, 0);
}

// Converts an 8-bit name into Value (VALUE_CHARS characters). Returns Value.
// A missing name becomes "?".
static const CHAR16 *WideName(const CHAR8 *Name, CHAR16 *Value) {
  if (Name == NULL) {
    return u"?";
  }
  return AsciiToWide(Name, Value, VALUE_CHARS);
}

extern "C" {

// Publishes the identity properties of Controller on Device.
// In order: "class", "vendor", "model", "location", "mac-address". VendorId
// and DeviceId are the controller's PCI identification. Each value is copied
// by SetProperty before the call returns, so one buffer carries them in turn.
VOID PublishIdentityProperties(EFI_HANDLE Controller, TEST_DEVICE *Device, UINT16 VendorId,
                               UINT16 DeviceId) {
  if (Device == NULL || Device->SetProperty == NULL) {
    return;
  }
  CHAR16 Value[VALUE_CHARS];
  CHAR8 MacText[MAC_TEXT_BYTES];

  SetOne(Device, u"class", u"EthernetController");
  SetOne(Device, u"vendor", WideName(GetVendorName(VendorId, NULL, 0), Value));
  SetOne(Device, u"model", WideName(GetDeviceName(VendorId, DeviceId, NULL, 0), Value));

  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  EFI_STATUS Status =
      HandleInterface(Controller, &gEfiDevicePathProtocolGuid, (VOID **)&Path);
  {
    // The location's text lives for this property alone: the MAC address
    // search below takes the same stack for its own buffers.
    CHAR16 Location[LOCATION_CHARS];
    if (!EFI_ERROR(Status) && Path != NULL && RenderDevicePath(Path, Location, LOCATION_CHARS)) {
      SetOne(Device, u"location", Location);
    } else {
      SetOne(Device, u"location", u"?");
    }
  }

  MacText[0] = 0;
  Status = GetMacAddressText(Controller, MacText);
  if (!EFI_ERROR(Status)) {
    // The conversion stops at the buffer's last character, terminated or not.
    SetOne(Device, u"mac-address", AsciiToWide(MacText, Value, VALUE_CHARS));
  } else {
    SetOne(Device, u"mac-address", u"?");
  }
}

}  // extern "C"
