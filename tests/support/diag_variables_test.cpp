// Diagnostic NVRAM variables: what DiagVariableSet stores (name, GUID,
// attributes, size with terminator, deletion), what DiagVariableGet reads
// back and logs, and that neither runs past its buffers.
#include <string>
#include <vector>

#include "recorder.h"
#include "sim.h"

extern "C" {
#include "support.h"
}

namespace {

using sim::Service;

std::vector<uint8_t> Bytes(const std::string &Text, bool WithTerminator = true) {
  std::vector<uint8_t> Data(Text.begin(), Text.end());
  if (WithTerminator) Data.push_back(0);
  return Data;
}

class DiagVariables : public sim::RecorderTest {};

TEST_F(DiagVariables, TheGuidIsTheDiagnosticVendorGuid) {
  const EFI_GUID Expected = {0xBCDE375E, 0x0999, 0x4EE4,
                             {0x86, 0x91, 0xB5, 0x73, 0xFD, 0x1F, 0xFC, 0xB0}};
  EXPECT_TRUE(sim::SameGuid(gDiagVariableGuid, Expected));
}

TEST_F(DiagVariables, SetStoresTheTextWithItsTerminatorForBootServicesOnly) {
  ASSERT_EQ(DiagVariableSet("boot-path", "/EFI/diags/"), EFI_SUCCESS);
  const sim::Variable *V = Fw->FindVariable(u"boot-path", gDiagVariableGuid);
  ASSERT_NE(V, nullptr);
  EXPECT_EQ(V->Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(V->Data, Bytes("/EFI/diags/"));
  EXPECT_EQ(V->Data.size(), 12u);

  // The empty text is one byte: its terminator.
  ASSERT_EQ(DiagVariableSet("boot-path", ""), EFI_SUCCESS);
  EXPECT_EQ(Fw->FindVariable(u"boot-path", gDiagVariableGuid)->Data, Bytes(""));
}

TEST_F(DiagVariables, SetWithNoValueDeletesTheVariable) {
  Fw->PutVariable(u"TestSupport", gDiagVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1});
  EXPECT_EQ(DiagVariableSet("TestSupport", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Fw->FindVariable(u"TestSupport", gDiagVariableGuid), nullptr);
}

TEST_F(DiagVariables, NamesAreCutAt255Characters) {
  std::string Long(300, 'n');
  ASSERT_EQ(DiagVariableSet(Long.c_str(), "v"), EFI_SUCCESS);
  EXPECT_NE(Fw->FindVariable(std::u16string(255, u'n'), gDiagVariableGuid), nullptr);
  EXPECT_EQ(Fw->VariableCount(), 1u);

  EXPECT_EQ(DiagVariableGet(Long.c_str(), nullptr, 0), EFI_SUCCESS);
}

TEST_F(DiagVariables, FirmwareFailuresArePassedOnUnchanged) {
  Fw->FailCall(Service::SetVariable, 1, EFI_WRITE_PROTECTED);
  EXPECT_EQ(DiagVariableSet("boot-device", "x"), EFI_WRITE_PROTECTED);
  Fw->FailCall(Service::GetVariable, 1, EFI_DEVICE_ERROR);
  CHAR8 Value[16];
  EXPECT_EQ(DiagVariableGet("boot-device", Value, sizeof Value), EFI_DEVICE_ERROR);
  EXPECT_EQ(DiagVariableGet("absent", Value, sizeof Value), EFI_NOT_FOUND);
}

TEST_F(DiagVariables, GetReadsIntoTheCallersBufferWithItsSize) {
  Fw->PutVariable(u"runtime-files", gDiagVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                  Bytes("Runtime/"));
  CHAR8 Value[16] = {};
  EXPECT_EQ(DiagVariableGet("runtime-files", Value, sizeof Value), EFI_SUCCESS);
  EXPECT_STREQ(Value, "Runtime/");

  // Nine bytes do not fit in eight: the firmware's answer, nothing written.
  CHAR8 Small[8];
  memset(Small, 0x5A, sizeof Small);
  EXPECT_EQ(DiagVariableGet("runtime-files", Small, sizeof Small), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Small[0], 0x5A);
  EXPECT_TRUE(Rec->Log().empty()) << "only a read without a buffer logs";
}

TEST_F(DiagVariables, GetWithoutABufferLogsTheNameAndValue) {
  ASSERT_EQ(DiagVariableSet("boot-path", "/EFI/diags/"), EFI_SUCCESS);
  EXPECT_EQ(DiagVariableGet("boot-path", nullptr, 0), EFI_SUCCESS);
  ASSERT_EQ(Rec->Log().size(), 1u);
  const sim::LogLine &Line = Rec->Log()[0];
  EXPECT_EQ(Line.Controller, (EFI_HANDLE)(uintptr_t)0x7463705F);
  EXPECT_EQ(Line.Level, TXT2);
  EXPECT_EQ(Line.Text, "boot-path=/EFI/diags/");

  // A missing variable logs nothing.
  EXPECT_EQ(DiagVariableGet("absent", nullptr, 0), EFI_NOT_FOUND);
  EXPECT_EQ(Rec->Log().size(), 1u);
}

TEST_F(DiagVariables, GetWithoutABufferNeverReadsOrWritesPastItsOwn) {
  // Larger than the local buffer, whatever size the caller names.
  Fw->PutVariable(u"big", gDiagVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                  Bytes(std::string(1000, 'b')));
  EXPECT_EQ(DiagVariableGet("big", nullptr, 4096), EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE(Rec->Log().empty());

  // Exactly the local buffer's 256 bytes and no terminator: the logged value
  // stops at 255 characters.
  Fw->PutVariable(u"full", gDiagVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                  Bytes(std::string(256, 'f'), false));
  EXPECT_EQ(DiagVariableGet("full", nullptr, 0), EFI_SUCCESS);
  ASSERT_EQ(Rec->Log().size(), 1u);
  EXPECT_EQ(Rec->Log()[0].Text, "full=" + std::string(255, 'f'));

  // Shorter and unterminated: the value ends where the data ends.
  Fw->PutVariable(u"short", gDiagVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                  Bytes("abc", false));
  EXPECT_EQ(DiagVariableGet("short", nullptr, 0), EFI_SUCCESS);
  ASSERT_EQ(Rec->Log().size(), 2u);
  EXPECT_EQ(Rec->Log()[1].Text, "short=abc");
}

}  // namespace
