// Driver-model installation and the language-keyed string table.
#include "sim.h"

namespace {

using sim::Service;

// Checks DriverModelInstallAll and the three StringTable functions against simulated firmware. The
// install tests pass the fixture's four protocol structures, or null for optional ones, and then
// ask Fw which protocols sit on which handle. The string table tests build tables by hand for
// lookups and through StringTableAdd for ownership, using the pool's block records to see what was
// allocated and freed. Failures are armed on Fw just before the call under test, because they pick
// out a call by its number.
class DriverModelTest : public sim::SimTest {
 protected:
  // Fills the binding's first two function slots, which share this signature. The tests check
  // installation only and never call it.
  static EFI_STATUS EFIAPI Noop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE,
                                EFI_DEVICE_PATH_PROTOCOL *) {
    return EFI_UNSUPPORTED;
  }
  // The last two fields, the image handle and the binding handle, start out null so that a test
  // can see DriverModelInstallAll fill them in.
  EFI_DRIVER_BINDING_PROTOCOL Binding = {Noop, Noop, nullptr, 0x10, nullptr, nullptr};
  EFI_COMPONENT_NAME_PROTOCOL Name = {nullptr, nullptr, (CHAR8 *)"eng"};
  EFI_DRIVER_CONFIGURATION_PROTOCOL Config = {};
  EFI_DRIVER_DIAGNOSTICS_PROTOCOL Diagnostics = {};
};

TEST_F(DriverModelTest, InstallAllSetsTheGlobalsAndInstallsBindingFirst) {
  EFI_HANDLE Image = Fw->InstallOnNewHandle(gEfiLoadedImageProtocolGuid, nullptr);
  // Cleared first so that the checks below prove the call itself set these globals, not the
  // fixture's setup.
  gSystemTable = nullptr;
  gBootServices = nullptr;
  // Image also serves as the binding handle, so the new protocols join the loaded image protocol
  // on it. The two null arguments leave out configuration and diagnostics.
  ASSERT_EQ(DriverModelInstallAll(Image, Fw->SystemTable(), &Binding, Image, &Name, nullptr,
                                  nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(gSystemTable, Fw->SystemTable());
  EXPECT_EQ(gBootServices, Fw->BootServices());
  EXPECT_EQ(gRuntimeServices, Fw->RuntimeServices());
  std::vector<EFI_GUID> Protocols = Fw->ProtocolsOn(Image);
  // ASSERT guards the indexing below. Position 0 is the loaded image protocol that was there
  // before the call, so the binding is expected at 1.
  ASSERT_EQ(Protocols.size(), 3u);  // loaded image, binding, component name
  EXPECT_TRUE(sim::SameGuid(Protocols[1], gEfiDriverBindingProtocolGuid));
  EXPECT_TRUE(sim::SameGuid(Protocols[2], gEfiComponentNameProtocolGuid));
  EXPECT_EQ(Binding.ImageHandle, Image);
  EXPECT_EQ(Binding.DriverBindingHandle, Image);
}

TEST_F(DriverModelTest, ANullBindingHandleGetsANewHandleRecordedInTheBinding) {
  EFI_HANDLE Image = Fw->InstallOnNewHandle(gEfiLoadedImageProtocolGuid, nullptr);
  ASSERT_EQ(DriverModelInstallAll(Image, Fw->SystemTable(), &Binding, nullptr, &Name, &Config,
                                  &Diagnostics),
            EFI_SUCCESS);
  ASSERT_NE(Binding.DriverBindingHandle, nullptr);
  // The new handle must be a separate one, not the image handle used as a fallback.
  EXPECT_NE(Binding.DriverBindingHandle, Image);
  // All four protocols share the new handle. Had each install started again from a null handle,
  // they would be spread over several.
  EXPECT_EQ(Fw->ProtocolsOn(Binding.DriverBindingHandle).size(), 4u);
  EXPECT_EQ(Fw->Interface(Binding.DriverBindingHandle, gEfiDriverDiagnosticsProtocolGuid),
            &Diagnostics);
}

TEST_F(DriverModelTest, AFailingInstallIsReturnedWithEarlierInstallsLeftInPlace) {
  EFI_HANDLE Image = Fw->InstallOnNewHandle(gEfiLoadedImageProtocolGuid, nullptr);
  // Installs run in the order binding, component name, configuration, diagnostics, so the third
  // call is the configuration. The first two stay and diagnostics is not attempted: there is no
  // rollback, and a caller that gives up has to remove the earlier protocols itself.
  Fw->FailCall(Service::InstallProtocolInterface, 3, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(DriverModelInstallAll(Image, Fw->SystemTable(), &Binding, Image, &Name, &Config,
                                  &Diagnostics),
            EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Fw->HasProtocol(Image, gEfiDriverBindingProtocolGuid));
  EXPECT_TRUE(Fw->HasProtocol(Image, gEfiComponentNameProtocolGuid));
  EXPECT_FALSE(Fw->HasProtocol(Image, gEfiDriverConfigurationProtocolGuid));
  EXPECT_FALSE(Fw->HasProtocol(Image, gEfiDriverDiagnosticsProtocolGuid));
}

// Supported is a run of three-letter codes without separators, so "engfra" lists two languages. A
// lookup needs the code both in that list and in a table row.
TEST_F(DriverModelTest, StringTableFindRules) {
  // The row of null pointers ends the table; a lookup has no other way to know its length.
  EFI_UNICODE_STRING_TABLE Table[] = {{(CHAR8 *)"eng", (CHAR16 *)u"English"},
                                      {(CHAR8 *)"fra", (CHAR16 *)u"Francais"},
                                      {nullptr, nullptr}};
  EFI_UNICODE_STRING_TABLE Empty[] = {{nullptr, nullptr}};
  struct Case {
    const char *Language;
    const char *Supported;
    EFI_UNICODE_STRING_TABLE *Table;
    EFI_STATUS Status;
    const char *Text;
  } const Cases[] = {
      {"eng", "eng", Table, EFI_SUCCESS, "English"},
      {"fra", "engfra", Table, EFI_SUCCESS, "Francais"},  // second position of the list
      {"fra", "eng", Table, EFI_UNSUPPORTED, nullptr},    // not in the list
      {"engl", "eng", Table, EFI_SUCCESS, "English"},     // three bytes count
      {"en", "eng", Table, EFI_UNSUPPORTED, nullptr},     // shorter never matches
      {"eng", "", Table, EFI_UNSUPPORTED, nullptr},       // empty list accepts nothing
      {"eng", "eng", Empty, EFI_UNSUPPORTED, nullptr},    // end row first
      {"deu", "deu", Table, EFI_UNSUPPORTED, nullptr},    // listed but no row
      {"eng", nullptr, Table, EFI_UNSUPPORTED, nullptr},
      {"eng", "eng", nullptr, EFI_UNSUPPORTED, nullptr},
      {nullptr, "eng", Table, EFI_INVALID_PARAMETER, nullptr},
  };
  for (const Case &C : Cases) {
    // Building a std::string from a null pointer is undefined, so null arguments are replaced by a
    // word for the trace.
    SCOPED_TRACE(std::string(C.Language ? C.Language : "NULL") + " in " +
                 (C.Supported ? C.Supported : "NULL"));
    // A recognisable start value shows that a failed lookup leaves the caller's pointer alone.
    CHAR16 *Text = (CHAR16 *)u"unchanged";
    EXPECT_EQ(StringTableFind((CHAR8 *)C.Language, (CHAR8 *)C.Supported, C.Table, &Text),
              C.Status);
    EXPECT_EQ(sim::Narrow(Text), C.Text ? C.Text : "unchanged");
  }
  EXPECT_EQ(StringTableFind((CHAR8 *)"eng", (CHAR8 *)"eng", Table, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(DriverModelTest, StringTableAddBuildsAnOwningTable) {
  EFI_UNICODE_STRING_TABLE *Table = nullptr;
  CHAR8 Languages[] = "engfra";
  // A writable array, so that it can be changed after the add to prove that the table does not
  // point into it.
  CHAR16 Text[] = u"Pilote";
  ASSERT_EQ(StringTableAdd((CHAR8 *)"eng", Languages, &Table, (CHAR16 *)u"Driver"), EFI_SUCCESS);
  ASSERT_NE(Table, nullptr);
  // One row for the entry and one for the null end row.
  EXPECT_EQ(Fw->FindBlock(Table)->Size, 2 * sizeof(EFI_UNICODE_STRING_TABLE));
  // The stored code is exactly three bytes, so it must not be handed to functions that expect a
  // terminated string.
  EXPECT_EQ(Fw->FindBlock(Table[0].Language)->Size, 3u);  // no terminator stored
  EXPECT_EQ(Table[1].Language, nullptr);
  EFI_UNICODE_STRING_TABLE *First = Table;
  ASSERT_EQ(StringTableAdd((CHAR8 *)"fra", Languages, &Table, Text), EFI_SUCCESS);
  // Each add builds a new table and frees the old one, so any other pointer to the earlier table
  // is dead after a successful call.
  EXPECT_NE(Table, First);
  EXPECT_FALSE(Fw->IsLiveBlock(First));
  Text[0] = u'X';  // the table keeps its own copy
  CHAR16 *Found = nullptr;
  ASSERT_EQ(StringTableFind((CHAR8 *)"fra", Languages, Table, &Found), EFI_SUCCESS);
  EXPECT_EQ(sim::Narrow(Found), "Pilote");
  ASSERT_EQ(StringTableFind((CHAR8 *)"eng", Languages, Table, &Found), EFI_SUCCESS);
  EXPECT_EQ(sim::Narrow(Found), "Driver");

  EFI_UNICODE_STRING_TABLE *Before = Table;
  // A second text for the same language is refused rather than replacing the first, and the
  // caller's table pointer keeps its value.
  EXPECT_EQ(StringTableAdd((CHAR8 *)"eng", Languages, &Table, (CHAR16 *)u"Again"),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(Table, Before);
  EXPECT_EQ(StringTableFree(Table), EFI_SUCCESS);
  EXPECT_EQ(StringTableFree(nullptr), EFI_SUCCESS);
}

TEST_F(DriverModelTest, StringTableAddRefusalsChangeNothing) {
  EFI_UNICODE_STRING_TABLE *Table = nullptr;
  CHAR8 Languages[] = "eng";
  EXPECT_EQ(StringTableAdd(nullptr, Languages, &Table, (CHAR16 *)u"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StringTableAdd((CHAR8 *)"eng", Languages, nullptr, (CHAR16 *)u"x"),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(StringTableAdd((CHAR8 *)"eng", Languages, &Table, nullptr), EFI_INVALID_PARAMETER);
  // A null language list counts as a list that supports nothing, so the status differs from that
  // of the other null arguments.
  EXPECT_EQ(StringTableAdd((CHAR8 *)"eng", nullptr, &Table, (CHAR16 *)u"x"), EFI_UNSUPPORTED);
  EXPECT_EQ(StringTableAdd((CHAR8 *)"eng", Languages, &Table, (CHAR16 *)u""),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(StringTableAdd((CHAR8 *)"fra", Languages, &Table, (CHAR16 *)u"x"), EFI_UNSUPPORTED);
  EXPECT_EQ(Table, nullptr);
  // Table is still null and no block is live, so none of the refused calls left a partial copy
  // behind.
  EXPECT_EQ(Fw->LiveBlockCount(), 0u);
}

TEST_F(DriverModelTest, StringTableAddOutOfPoolLeavesTheTableAndLeaksNothing) {
  CHAR8 Languages[] = "engfra";
  EFI_UNICODE_STRING_TABLE *Table = nullptr;
  ASSERT_EQ(StringTableAdd((CHAR8 *)"eng", Languages, &Table, (CHAR16 *)u"Driver"), EFI_SUCCESS);
  // Taken after the first add, so it covers the blocks the existing table owns. Each failed add
  // must come back to exactly this count.
  size_t Blocks = Fw->LiveBlockCount();
  // Adding one entry makes at least three allocations. Failing each of the first three in turn
  // checks that whatever was obtained before the failure is released.
  for (unsigned Nth = 1; Nth <= 3; Nth++) {
    SCOPED_TRACE(Nth);
    Fw->FailCall(Service::AllocatePool, Nth, EFI_OUT_OF_RESOURCES);
    EFI_UNICODE_STRING_TABLE *Before = Table;
    EXPECT_EQ(StringTableAdd((CHAR8 *)"fra", Languages, &Table, (CHAR16 *)u"Pilote"),
              EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Table, Before);
    EXPECT_EQ(Fw->LiveBlockCount(), Blocks);
    // Removes the armed failure so that the next round counts its allocations afresh.
    Fw->ClearFaults();
  }
  StringTableFree(Table);
}

}  // namespace
