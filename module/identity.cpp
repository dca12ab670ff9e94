// Controller identity: the five text properties that describe a started
// controller to the test-support driver (class, vendor, model, location and
// MAC address), with "?" for every value whose source fails.
#include "efilib.h"
#include "module.h"
#include "support.h"

#define VALUE_CHARS 64u
#define LOCATION_CHARS 256u   // the most of a location's text published, terminator included
#define MAC_TEXT_BYTES 64u

// Sets one property on Device, ignoring the status.
// A property that the test-support driver refuses never fails Start.
static VOID SetOne(TEST_DEVICE *Device, const CHAR16 *Name, const CHAR16 *Value) {
  Device->SetProperty(Device, (CHAR16 *)Name, (CHAR16 *)Value, 0);
}

// Sets the property Name to the 8-bit Text, widened; "?" for a NULL Text.
// The wide copy (VALUE_CHARS characters, the last one a terminator) lives
// for this property alone, not across the MAC address search of Start.
static VOID SetNamed(TEST_DEVICE *Device, const CHAR16 *Name, const CHAR8 *Text) {
  CHAR16 Value[VALUE_CHARS];
  SetOne(Device, Name, Text != NULL ? AsciiToWide(Text, Value, VALUE_CHARS) : u"?");
}

extern "C" {

// Publishes the identity properties of Controller on Device.
// In order: "class", "vendor", "model", "location", "mac-address". VendorId
// and DeviceId are the controller's PCI identification. Each value is copied
// by SetProperty before the call returns.
VOID PublishIdentityProperties(EFI_HANDLE Controller, TEST_DEVICE *Device, UINT16 VendorId,
                               UINT16 DeviceId) {
  if (Device == NULL || Device->SetProperty == NULL) {
    return;
  }
  CHAR8 MacText[MAC_TEXT_BYTES];

  SetOne(Device, u"class", u"EthernetController");
  SetNamed(Device, u"vendor", GetVendorName(VendorId, NULL, 0));
  SetNamed(Device, u"model", GetDeviceName(VendorId, DeviceId, NULL, 0));

  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  EFI_STATUS Status =
      HandleInterface(Controller, &gEfiDevicePathProtocolGuid, (VOID **)&Path);
  {
    // The location's text lives for this property alone: the MAC address
    // search below takes the same stack for its own buffers.
    CHAR16 Location[DEVICE_PATH_TEXT_CHARS];
    if (!EFI_ERROR(Status) && Path != NULL && RenderDevicePath(Path, Location, LOCATION_CHARS)) {
      SetOne(Device, u"location", Location);
    } else {
      SetOne(Device, u"location", u"?");
    }
  }

  MacText[0] = 0;
  Status = GetMacAddressText(Controller, MacText);
  // The conversion stops at the copy's last character, terminated or not.
  SetNamed(Device, u"mac-address", !EFI_ERROR(Status) ? MacText : NULL);
}

}  // extern "C"
