// Inside the simulated firmware: how its parts (handles and protocols,
// pool, variables, console, images, connect) find the live firmware and put
// their services into the tables that the core publishes. Only the parts
// include this; tests use sim.h and the extension headers.
#pragma once

#include "sim.h"

namespace sim {

// Returns the firmware whose tables are live; aborts when none is.
// None is live for a service called after its test ended.
Firmware &Fw();

// Each part fills in the services it simulates.
// The core fills the rest with services that fail the running test when
// called.
void FillHandleServices(EFI_BOOT_SERVICES &Boot);
void FillPoolServices(EFI_BOOT_SERVICES &Boot);
void FillImageServices(EFI_BOOT_SERVICES &Boot);
void FillConnectServices(EFI_BOOT_SERVICES &Boot);
void FillVariableServices(EFI_RUNTIME_SERVICES &Runtime);

// A console device with only OutputString and SetAttribute simulated.
void InitConsole(Firmware::Console &C);

// Guard bytes around a pool block that were overwritten (0 when intact).
size_t DamagedGuardBytes(const PoolBlock &B);

}  // namespace sim
