// Console devices of the simulated firmware: ConOut and StdErr capture
// every OutputString (as one text and as the list of writes) and every
// SetAttribute; the other text-output functions fail the test.
#include <cstring>

#include "services.h"

namespace sim {
namespace {

// Text written to a simulated console is stored for the tests to read. InitConsole fills a
// protocol structure that sits at the start of a Console, so each thunk can turn the This pointer
// it receives back into the Console that owns it, and ConOut and StdErr share the same functions.
// Output and attribute calls pass through Enter first, so a faulted call records nothing.
Firmware::Console *ConsoleOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  return reinterpret_cast<Firmware::Console *>(This);  // Protocol is the first member
}
EFI_STATUS EFIAPI ThunkOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  EFI_STATUS Status;
  if (Fw().Enter(Service::OutputString, &Status)) return Status;
  Firmware::Console *C = ConsoleOf(This);
  // The string is copied, so the caller may reuse its buffer at once.
  C->Writes.emplace_back(String);
  C->Text += C->Writes.back();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ThunkSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  EFI_STATUS Status;
  if (Fw().Enter(Service::SetAttribute, &Status)) return Status;
  ConsoleOf(This)->Attributes.push_back(Attribute);
  ConsoleOf(This)->Mode.Attribute = (INT32)Attribute;
  return EFI_SUCCESS;
}
// Stands in for functions with different parameter lists, hence the casts in InitConsole; it uses
// none of its arguments.
EFI_STATUS EFIAPI ThunkConsoleOther(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *) {
  ADD_FAILURE() << "unexpected console call (only OutputString and SetAttribute are simulated)";
  return EFI_UNSUPPORTED;
}


}  // namespace

void InitConsole(Firmware::Console &C) {
  memset(&C.Protocol, 0, sizeof(C.Protocol));
  memset(&C.Mode, 0, sizeof(C.Mode));
  C.Protocol.Reset = (decltype(C.Protocol.Reset))ThunkConsoleOther;
  C.Protocol.OutputString = ThunkOutputString;
  C.Protocol.TestString = (decltype(C.Protocol.TestString))ThunkConsoleOther;
  C.Protocol.QueryMode = (decltype(C.Protocol.QueryMode))ThunkConsoleOther;
  C.Protocol.SetMode = (decltype(C.Protocol.SetMode))ThunkConsoleOther;
  C.Protocol.SetAttribute = ThunkSetAttribute;
  C.Protocol.ClearScreen = (decltype(C.Protocol.ClearScreen))ThunkConsoleOther;
  C.Protocol.SetCursorPosition = (decltype(C.Protocol.SetCursorPosition))ThunkConsoleOther;
  C.Protocol.EnableCursor = (decltype(C.Protocol.EnableCursor))ThunkConsoleOther;
  C.Mode.MaxMode = 1;
  C.Mode.Attribute = 0x07;
  // The protocol points into the same Console, so the structure must not be moved or copied after
  // this.
  C.Protocol.Mode = &C.Mode;
}

// Clears what was captured but leaves Mode.Attribute as last set.
void Firmware::ClearConsole() {
  ConOut_.Text.clear();
  ConOut_.Writes.clear();
  ConOut_.Attributes.clear();
  StdErr_.Text.clear();
  StdErr_.Writes.clear();
  StdErr_.Attributes.clear();
}
// Removes the pointers from the system table only; text captured earlier stays readable.
void Firmware::DetachConsole() {
  SystemTable_.ConOut = nullptr;
  SystemTable_.StdErr = nullptr;
}


}  // namespace sim
