// Runtime variables of the simulated firmware: a store keyed by name and
// vendor GUID behind GetVariable and SetVariable, which tests fill and read
// directly.
#include <cstring>

#include "services.h"

namespace sim {
namespace {

// GetVariable has no argument naming a firmware object, so the thunk reaches the one to use
// through Fw() and leaves all checking to the member function.
EFI_STATUS EFIAPI ThunkGetVariable(CHAR16 *Name, EFI_GUID *Vendor, UINT32 *Attributes,
                                   UINTN *DataSize, VOID *Data) {
  return Fw().DoGetVariable(Name, Vendor, Attributes, DataSize, Data);
}
EFI_STATUS EFIAPI ThunkSetVariable(CHAR16 *Name, EFI_GUID *Vendor, UINT32 Attributes,
                                   UINTN DataSize, VOID *Data) {
  return Fw().DoSetVariable(Name, Vendor, Attributes, DataSize, Data);
}

}  // namespace

void FillVariableServices(EFI_RUNTIME_SERVICES &R) {
  R.GetVariable = ThunkGetVariable;
  R.SetVariable = ThunkSetVariable;
}

// Orders by name first and by GUID only between equal names. A stored key converts to the view
// pair for each comparison, so the name is not copied.
bool Firmware::VariableKeyLess::operator()(const VariableKeyView &A,
                                           const VariableKeyView &B) const {
  if (A.first != B.first) return A.first < B.first;
  return GuidLess()(A.second, B.second);
}

void Firmware::PutVariable(const std::u16string &Name, const EFI_GUID &Vendor, UINT32 Attributes,
                           const std::vector<uint8_t> &Data) {
  // Replaces attributes and data together, with none of the checks of DoSetVariable and without
  // counting a call. An empty Data stores a variable of size 0, which SetVariable would treat as a
  // deletion.
  Variables_[{Name, Vendor}] = {Attributes, Data};
}
const Variable *Firmware::FindVariable(const std::u16string &Name, const EFI_GUID &Vendor) const {
  // The pointer returned leads into the map: it shows later writes to the variable and dangles
  // once the variable is erased.
  auto It = Variables_.find(VariableKeyView(Name, Vendor));
  return It == Variables_.end() ? nullptr : &It->second;
}

EFI_STATUS Firmware::DoGetVariable(CHAR16 *Name, EFI_GUID *Vendor, UINT32 *Attributes,
                                   UINTN *DataSize, VOID *Data) {
  EFI_STATUS Status;
  // Enter comes before the argument checks, so a call with bad arguments is counted too and a
  // planned fault wins over them.
  if (Enter(Service::GetVariable, &Status)) return Status;
  if (Name == nullptr || Vendor == nullptr || DataSize == nullptr) return EFI_INVALID_PARAMETER;
  auto It = Variables_.find(VariableKeyView(Name, *Vendor));
  if (It == Variables_.end()) return EFI_NOT_FOUND;
  const Variable *V = &It->second;
  // Checked before Data, so the usual size query works: with 12 bytes stored, a size of 0 and a
  // NULL Data give EFI_BUFFER_TOO_SMALL and a size of 12. Attributes is not written on this path.
  if (*DataSize < V->Data.size()) {
    *DataSize = V->Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // Only a variable with contents needs a buffer; an empty one is read successfully with Data
  // NULL.
  if (Data == nullptr && !V->Data.empty()) return EFI_INVALID_PARAMETER;
  if (!V->Data.empty()) memcpy(Data, V->Data.data(), V->Data.size());
  *DataSize = V->Data.size();
  if (Attributes != nullptr) *Attributes = V->Attributes;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::DoSetVariable(CHAR16 *Name, EFI_GUID *Vendor, UINT32 Attributes,
                                   UINTN DataSize, VOID *Data) {
  EFI_STATUS Status;
  if (Enter(Service::SetVariable, &Status)) return Status;
  if (Name == nullptr || Name[0] == 0 || Vendor == nullptr) return EFI_INVALID_PARAMETER;
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) &&
      !(Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))
    return EFI_INVALID_PARAMETER;
  // As firmware does, a variable keeps its attributes: writing (or deleting
  // with a size of 0) under other ones is refused. Attributes of 0 delete
  // whatever the variable carries.
  auto Existing = Variables_.find(VariableKeyView(Name, *Vendor));
  if (Attributes != 0 && Existing != Variables_.end() &&
      Existing->second.Attributes != Attributes) {
    return EFI_INVALID_PARAMETER;
  }
  // Deleting what does not exist is EFI_NOT_FOUND, so a write of size 0 never creates an empty
  // variable.
  if (DataSize == 0 || Attributes == 0) {
    if (Existing == Variables_.end()) return EFI_NOT_FOUND;
    Variables_.erase(Existing);
    return EFI_SUCCESS;
  }
  // Checked only after the deletion branch, as a deletion may pass NULL for Data.
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  const uint8_t *Bytes = (const uint8_t *)Data;
  if (Existing != Variables_.end()) {
    Existing->second.Attributes = Attributes;
    Existing->second.Data.assign(Bytes, Bytes + DataSize);
  } else {
    Variables_.emplace(std::make_pair(std::u16string(Name), *Vendor),
                       Variable{Attributes, std::vector<uint8_t>(Bytes, Bytes + DataSize)});
  }
  return EFI_SUCCESS;
}


}  // namespace sim
