// Device path measurement, copies, joins, instances, file paths and the
// handle look-ups, including malformed paths.
#include <memory>
#include <string>
#include <vector>

#include "paths.h"
#include "sim.h"

namespace {

using sim::AsPath;
using sim::Cat;
using sim::GuardedBytes;
using sim::Le;
using sim::PathBuilder;
using sim::MeasuredBytes;
using sim::RawNode;
using Bytes = std::vector<uint8_t>;

// Deleter that gives a result back to the simulated pool when its PoolPath leaves scope. Results
// held this way still count as live blocks until then, which the LiveBlockCount checks rely on. A
// path made with AsPath lives in a test's own vector and must not be put in a PoolPath.
struct PoolFree {
  void operator()(void *Block) const {
    if (Block != nullptr) gBootServices->FreePool(Block);
  }
};
using PoolPath = std::unique_ptr<EFI_DEVICE_PATH_PROTOCOL, PoolFree>;

// Type 0x7F marks an end node. Subtype 0xFF closes the whole path, subtype 0x01 only one instance
// of it, and the last two bytes are the node's Length of 4, low byte first.
const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};
const Bytes kEndInstance = {0x7F, 0x01, 0x04, 0x00};

// Bytes of a path without its end node.
Bytes Body(const PathBuilder &Builder) { return Builder.BytesWithoutEnd(); }

// The text of a path, for checks that read best as text.
std::string Text(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  CHAR16 Buffer[600];
  return sim::Narrow(FormatDevicePath(Path, Buffer, sizeof Buffer));
}

// The sizes behind many sums below: the ACPI node takes 12 bytes, a PCI node 6 and the end node 4,
// so this path has 22 bytes. The MAC node takes 37, so kMac has 41.
const Bytes kAcpiPci = PathBuilder().PnpAcpi(0x0A03, 0).Pci(0x1C, 0).Bytes();
const Bytes kMac = PathBuilder().Mac({0, 0x11, 0x22, 0x33, 0x44, 0x55}).Bytes();

TEST(DevicePathSize, CountsEveryNodeAndAFourByteEndNode) {
  struct Case {
    const char *Name;
    Bytes Path;
    UINTN Expected;
  } const Cases[] = {
      {"end node only", kEnd, 4},
      {"ACPI, PCI, end", kAcpiPci, 22},
      {"end node with Type 0xFF", Cat({Body(PathBuilder().Pci(1, 0)), {0xFF, 0xFF, 4, 0}}), 10},
      {"end-of-instance does not end it",
       Cat({Body(PathBuilder().Pci(1, 0)), kEndInstance, Body(PathBuilder().Pci(2, 0)), kEnd}), 20},
      {"the end node's own Length is not read",
       Cat({Body(PathBuilder().Pci(1, 0)), {0x7F, 0xFF, 0x40, 0x00}}), 10},
      {"an end node of another subtype is an ordinary node",
       Cat({{0x7F, 0x02, 4, 0}, kEnd}), 8},
  };
  for (const Case &C : Cases) {
    // The case whose end node claims Length 0x40 has only that node's four bytes left in the
    // buffer, so a walk that trusted the claim would leave the path's bytes.
    GuardedBytes Path(C.Path);
    EXPECT_EQ(DevicePathByteSize(Path.Path()), C.Expected) << C.Name;
  }
  // A null path measures 0, which sets it apart from an empty path, whose end node alone measures
  // 4.
  EXPECT_EQ(DevicePathByteSize(nullptr), 0u);
}

// Malformed paths in buffers that end right before an inaccessible page: a
// walk that reads one byte too far faults.
TEST(DevicePathSize, MalformedPathsEndTheWalkInsideTheirBytes) {
  // A Length below 4 cannot cover the node's own header, and following a Length of 0 would never
  // advance. Such a node is counted as a 4-byte end node: 6 + 4 = 10 behind a PCI node. In the
  // last case the second node starts at offset 4, and 4 + 65530 + 4 = 65538 exceeds 65536, so the
  // size is 4 + 4 = 8.
  struct Case {
    const char *Name;
    Bytes Path;
    UINTN Expected;
  } const Cases[] = {
      {"Length 0 ends the path", Cat({Body(PathBuilder().Pci(1, 0)), RawNode(1, 1, 0)}), 10},
      {"Length 1", Cat({Body(PathBuilder().Pci(1, 0)), RawNode(1, 1, 1)}), 10},
      {"Length 2", Cat({Body(PathBuilder().Pci(1, 0)), RawNode(1, 1, 2)}), 10},
      {"Length 3 as the first node", RawNode(3, 0x0B, 3), 4},
      // A node that claims more bytes than 64 KiB less its offset and an end
      // node is the end: only its header is read.
      {"first node claims 65535 bytes", RawNode(1, 1, 0xFFFF), 4},
      {"second node claims beyond 64 KiB", Cat({RawNode(1, 2, 4), RawNode(1, 1, 65530)}), 8},
  };
  for (const Case &C : Cases) {
    GuardedBytes Path(C.Path);
    EXPECT_EQ(DevicePathByteSize(Path.Path()), C.Expected) << C.Name;
  }
}

TEST(DevicePathSize, APathWithoutEndNodeStopsAt64KiB) {
  // 64 KiB of 4-byte nodes and no end node: the walk stops at the last node,
  // the 64 KiB-th byte, and never reads beyond.
  Bytes Nodes;
  // This makes 16384 nodes. The one at offset 65528 still leaves room for an end node (65528 + 4 +
  // 4 = 65536); the one at 65532 does not, so it is counted as the end and the size is exactly
  // 0x10000.
  for (int Index = 0; Index < 0x10000 / 4; Index++) {
    Bytes Node = RawNode(1, 2, 4);
    Nodes.insert(Nodes.end(), Node.begin(), Node.end());
  }
  GuardedBytes Path(Nodes);
  EXPECT_EQ(DevicePathByteSize(Path.Path()), 0x10000u);

  // A long node whose successor would cross the limit ends it as well.
  Bytes Long = Cat({RawNode(1, 4, 65000, Bytes(65000 - 4, 0)), RawNode(1, 1, 600)});
  // The second node starts at 65000, and 65000 + 600 + 4 = 65604 passes the limit, so it counts as
  // the end: 65000 + 4 = 65004. Filling the block up to 64 KiB with bytes that form no end node
  // makes the limit, not the end of the buffer, decide the result.
  Long.resize(0x10000, 0xCC);
  GuardedBytes LongPath(Long);
  EXPECT_EQ(DevicePathByteSize(LongPath.Path()), 65004u);
}

// Fixture for the tests that allocate from the pool or look up handles, which need the simulated
// firmware in Fw. Measuring a path and reading a node's name need no boot services, so those tests
// are plain TESTs.
class DevicePath : public sim::SimTest {};

// The name is what follows the 4-byte header, in whole 16-bit characters: Length 9 leaves 5 bytes,
// hence two characters and an ignored odd byte. For Length 2, subtracting the header without a
// check would wrap to a huge unsigned count, so that case must give an empty name.
TEST(FileNodeName, StopsAtTheTerminatorOrTheNodesEnd) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Node;
    std::u16string Expected;
  } const Cases[] = {
      {"terminated", RawNode(4, 4, 10, {'a', 0, 'b', 0, 0, 0}), u"ab"},
      {"unterminated: the node's end", RawNode(4, 4, 8, {'a', 0, 'b', 0}), u"ab"},
      {"an odd byte is no character", RawNode(4, 4, 9, {'a', 0, 'b', 0, 'c'}), u"ab"},
      {"bit 7 of the type is ignored", RawNode(0x84, 4, 8, {'a', 0, 'b', 0}), u"ab"},
      {"a header alone", RawNode(4, 4, 4), u""},
      {"shorter than its header", RawNode(4, 4, 2), u""},
      {"not a file path node", RawNode(4, 3, 8, {'a', 0, 'b', 0}), u""},
      {"a wide character", RawNode(4, 4, 6, {0x3A, 0x26}), u"\u263A"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    GuardedBytes Exact(C.Node);  // any read past the node faults
    EXPECT_EQ(FileNodeNameLength(Exact.Path()), C.Expected.size());
    CHAR16 Name[8];
    EXPECT_EQ(FileNodeNameCopy(Exact.Path(), Name, 8), C.Expected.size());
    EXPECT_EQ(std::u16string(Name), C.Expected);
  }
  // The copy keeps Room - 1 characters and always terminates.
  GuardedBytes Long(RawNode(4, 4, 12, {'a', 0, 'b', 0, 'c', 0, 'd', 0}));
  CHAR16 Name[3];
  // The return value is the number of characters copied, not the length of the name: 2 for the
  // four-letter name with Room 3, and 0 with Room 1, where only the terminator fits.
  EXPECT_EQ(FileNodeNameCopy(Long.Path(), Name, 3), 2u);
  EXPECT_EQ(std::u16string(Name), u"ab");
  EXPECT_EQ(FileNodeNameCopy(Long.Path(), Name, 1), 0u);
  EXPECT_EQ(Name[0], 0);
}

TEST_F(DevicePath, CopyIsAPoolCopyOfTheMeasuredBytes) {
  Bytes Source = kAcpiPci;
  PoolPath Copy(CopyDevicePath(AsPath(Source)));
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(MeasuredBytes(Copy.get()), Source);
  // The block has exactly the measured size, 12 + 6 + 4 bytes, with no slack behind the end node.
  EXPECT_EQ(Fw->FindBlock(Copy.get())->Size, 22u);
  EXPECT_EQ(Fw->FindBlock(Copy.get())->Type, EfiBootServicesData);
  EXPECT_EQ(CopyDevicePath(nullptr), nullptr);
}

TEST_F(DevicePath, CopyOfAMalformedPathEndsInARealEndNode) {
  // A node of Length 2 ended the walk; the copy must not hand a reader that
  // node again.
  GuardedBytes Source(Cat({Body(PathBuilder().Pci(1, 0)), RawNode(1, 1, 2)}));
  PoolPath Copy(CopyDevicePath(Source.Path()));
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(MeasuredBytes(Copy.get()), Cat({Body(PathBuilder().Pci(1, 0)), kEnd}));
}

TEST_F(DevicePath, JoinsOfTwoPaths) {
  Bytes A = kAcpiPci, B = kMac;
  PoolPath Both(JoinDevicePaths(AsPath(A), AsPath(B)));
  ASSERT_NE(Both, nullptr);
  // The first path's end node is dropped so that the second path follows its last node directly;
  // the second path brings the end node of the result. That gives 22 + 41 - 4 = 59 bytes.
  EXPECT_EQ(Fw->FindBlock(Both.get())->Size, 22u + 41u - 4u);
  EXPECT_EQ(MeasuredBytes(Both.get()), Cat({Body(PathBuilder().PnpAcpi(0x0A03, 0).Pci(0x1C, 0)), B}));
  EXPECT_EQ(Text(Both.get()), Text(AsPath(A)) + "/" + Text(AsPath(B)));

  PoolPath OnlyB(JoinDevicePaths(nullptr, AsPath(B)));
  PoolPath OnlyA(JoinDevicePaths(AsPath(A), nullptr));
  ASSERT_NE(OnlyA, nullptr);
  ASSERT_NE(OnlyB, nullptr);
  EXPECT_EQ(MeasuredBytes(OnlyA.get()), A);
  EXPECT_EQ(MeasuredBytes(OnlyB.get()), B);
  // With one side null the result is still a block of its own. Callers can then free every
  // non-null result alike; handing back the argument itself would make them free memory they were
  // only lent.
  EXPECT_NE(OnlyB.get(), AsPath(B));
  EXPECT_EQ(JoinDevicePaths(nullptr, nullptr), nullptr);
}

// Only the final end node of the first path gives way to the tail; its end-of-instance node stays.
// The tail therefore extends the last instance alone, unlike JoinToEachInstance, which extends
// both.
TEST_F(DevicePath, JoinKeepsEveryInstanceOfTheFirstPath) {
  Bytes Multi = PathBuilder().Pci(1, 0).EndInstance().Pci(2, 0).Bytes();
  Bytes Tail = PathBuilder().Pci(3, 0).Bytes();
  PoolPath Joined(JoinDevicePaths(AsPath(Multi), AsPath(Tail)));
  ASSERT_NE(Joined, nullptr);
  EXPECT_EQ(Text(Joined.get()), "Pci(1|0),/Pci(2|0)/Pci(3|0)");
  EXPECT_EQ(CountDevicePathInstances(Joined.get()), 2u);
}

TEST_F(DevicePath, JoinFailuresGiveNullAndLeakNothing) {
  Bytes A = kAcpiPci, B = kMac;
  Fw->FailCall(sim::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(JoinDevicePaths(AsPath(A), AsPath(B)), nullptr);
  Fw->FailCall(sim::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(CopyDevicePath(AsPath(A)), nullptr);
  EXPECT_EQ(Fw->LiveBlockCount(), 0u);

  // A result beyond the 64 KiB a path may have is not built.
  Bytes Big = Cat({RawNode(4, 4, 40000, Bytes(40000 - 4, 0)), kEnd});
  EXPECT_EQ(JoinDevicePaths(AsPath(Big), AsPath(Big)), nullptr);
  EXPECT_EQ(Fw->LiveBlockCount(), 0u);
}

TEST_F(DevicePath, JoinNodeTakesOnlyTheFirstNode) {
  Bytes A = kAcpiPci;
  Bytes Longer = PathBuilder().Pci(0x1F, 3).Mac({1, 2, 3, 4, 5, 6}).Bytes();
  PoolPath Joined(JoinDevicePathNode(AsPath(A), AsPath(Longer)));
  ASSERT_NE(Joined, nullptr);
  // Only the 6-byte PCI node is added to the 22 bytes. Had the MAC node come along, the size would
  // be 22 + 6 + 37 = 65.
  EXPECT_EQ(DevicePathByteSize(Joined.get()), 22u + 6u);
  EXPECT_EQ(Text(Joined.get()), "Acpi(PNP0A03,0)/Pci(1C|0)/Pci(1F|3)");
  EXPECT_EQ(Fw->LiveBlockCount(), 1u);  // the temporary one-node path is gone

  PoolPath Alone(JoinDevicePathNode(nullptr, AsPath(Longer)));
  ASSERT_NE(Alone, nullptr);
  EXPECT_EQ(MeasuredBytes(Alone.get()), PathBuilder().Pci(0x1F, 3).Bytes());

  // A "node" of Length 2 ends a path and adds nothing.
  Bytes Short = RawNode(1, 1, 2);
  PoolPath Same(JoinDevicePathNode(AsPath(A), AsPath(Short)));
  ASSERT_NE(Same, nullptr);
  EXPECT_EQ(MeasuredBytes(Same.get()), A);
}

TEST_F(DevicePath, JoinNodeFreesItsTemporaryWhenTheJoinFails) {
  Bytes A = kAcpiPci, Node = kMac;
  // The join allocates twice, first the temporary one-node path and then the result. Failing the
  // first leaves nothing to clean up; failing the second happens while the temporary exists, so
  // only that round shows whether it is freed.
  for (unsigned Nth : {1u, 2u}) {
    SCOPED_TRACE(Nth);
    // Drops the fault armed in the previous round, so that it cannot fire in this one.
    Fw->ClearFaults();
    Fw->FailCall(sim::Service::AllocatePool, Nth, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(JoinDevicePathNode(AsPath(A), AsPath(Node)), nullptr);
    EXPECT_EQ(Fw->LiveBlockCount(), 0u);
  }
}

// The node's Length of 0x10 is the 4-byte header plus 12 bytes of name: five characters and the
// terminator, two bytes each. With the end node the path has 20 bytes.
const Bytes kAEfiPath = {0x04, 0x04, 0x10, 0x00, 'a', 0, '.', 0, 'e', 0, 'f', 0, 'i', 0, 0, 0,
                         0x7F, 0xFF, 0x04, 0x00};

TEST_F(DevicePath, FilePathOfANameAlone) {
  PoolPath Path(BuildFileDevicePath(nullptr, u"a.efi"));
  ASSERT_NE(Path, nullptr);
  // Takes the 20 bytes straight from the block instead of through the measuring walk, so a wrong
  // Length in the node cannot hide behind a matching measurement.
  EXPECT_EQ(Bytes((uint8_t *)Path.get(), (uint8_t *)Path.get() + 20), kAEfiPath);
  EXPECT_EQ(Fw->FindBlock(Path.get())->Size, 20u);
  EXPECT_EQ(BuildFileDevicePath(nullptr, nullptr), nullptr);
}

TEST_F(DevicePath, FilePathBehindADevice) {
  Bytes DeviceBytes = kAcpiPci;
  EFI_HANDLE WithPath = Fw->InstallOnNewHandle(gEfiDevicePathProtocolGuid, AsPath(DeviceBytes));
  // This handle carries a protocol but no device path. The missing path is not an error: the
  // result is then the file path alone.
  EFI_HANDLE WithoutPath = Fw->InstallOnNewHandle(gEfiPciIoProtocolGuid, &DeviceBytes);

  PoolPath Joined(BuildFileDevicePath(WithPath, u"a.efi"));
  ASSERT_NE(Joined, nullptr);
  EXPECT_EQ(MeasuredBytes(Joined.get()), Cat({Body(PathBuilder().PnpAcpi(0x0A03, 0).Pci(0x1C, 0)),
                                          kAEfiPath}));
  PoolPath FileOnly(BuildFileDevicePath(WithoutPath, u"a.efi"));
  ASSERT_NE(FileOnly, nullptr);
  EXPECT_EQ(MeasuredBytes(FileOnly.get()), kAEfiPath);
  EXPECT_EQ(Fw->LiveBlockCount(), 2u);  // the two results, no temporary
}

TEST_F(DevicePath, FilePathFailuresLeakNothing) {
  Bytes DeviceBytes = kAcpiPci;
  EFI_HANDLE Device = Fw->InstallOnNewHandle(gEfiDevicePathProtocolGuid, AsPath(DeviceBytes));
  for (unsigned Nth : {1u, 2u}) {
    SCOPED_TRACE(Nth);
    Fw->ClearFaults();
    Fw->FailCall(sim::Service::AllocatePool, Nth, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(BuildFileDevicePath(Device, u"EFI\\Drivers\\TestSupport.efi"), nullptr);
    EXPECT_EQ(Fw->LiveBlockCount(), 0u);
  }
}

TEST_F(DevicePath, LargestFileNameFillsA64KiBPath) {
  // 32763 characters and the terminator take 65528 bytes; the header makes the node 65532 (0xFFFC)
  // and the end node fills the path to 65536. One more character gives a Length of 0xFFFE, which
  // still fits the 16-bit field, so it is the limit on the whole path that refuses it.
  std::u16string Largest(32763, u'x');
  PoolPath Path(BuildFileDevicePath(nullptr, Largest.c_str()));
  ASSERT_NE(Path, nullptr);
  EXPECT_EQ(DevicePathByteSize(Path.get()), 0x10000u);
  EXPECT_EQ(NodeLength(Path.get()), 0xFFFCu);

  std::u16string TooLong(32764, u'x');
  EXPECT_EQ(BuildFileDevicePath(nullptr, TooLong.c_str()), nullptr);
  EXPECT_EQ(Fw->LiveBlockCount(), 1u);
}

// ---- Instances ------------------------------------------------------------------

const Bytes kThreeInstances =
    PathBuilder().PnpAcpi(0x0A03, 0).Pci(1, 0).EndInstance().Pci(2, 0).EndInstance().Pci(3, 1).Bytes();

TEST_F(DevicePath, TakeInstanceWalksEveryInstanceAndThenGivesNull) {
  Bytes Multi = kThreeInstances;
  EFI_DEVICE_PATH_PROTOCOL *Rest = AsPath(Multi);
  const struct {
    const char *Text;
    UINTN Size;
    ptrdiff_t RestOffset;  // -1 for NULL
  } Expected[] = {{"Acpi(PNP0A03,0)/Pci(1|0)", 22, 22}, {"Pci(2|0)", 10, 32}, {"Pci(3|1)", 10, -1}};
  for (const auto &E : Expected) {
    // Starts from a value that no case expects, so a call that forgets to store the size is
    // noticed.
    UINTN Size = 99;
    PoolPath Instance(TakeDevicePathInstance(&Rest, &Size));
    ASSERT_NE(Instance, nullptr);
    EXPECT_EQ(Text(Instance.get()), E.Text);
    EXPECT_EQ(Size, E.Size);
    EXPECT_EQ(DevicePathByteSize(Instance.get()), E.Size);
    EXPECT_EQ(Fw->FindBlock(Instance.get())->Size, E.Size);
    if (E.RestOffset < 0) {
      EXPECT_EQ(Rest, nullptr);
    } else {
      // The rest points into the caller's own path, not into a copy, so that path has to stay
      // alive and unchanged until the last instance is taken.
      EXPECT_EQ((uint8_t *)Rest - Multi.data(), E.RestOffset);
    }
  }
  UINTN Size = 99;
  EXPECT_EQ(TakeDevicePathInstance(&Rest, &Size), nullptr);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(TakeDevicePathInstance(nullptr, nullptr), nullptr);
}

TEST_F(DevicePath, TakeInstanceFailureKeepsThePathWhereItWas) {
  Bytes Multi = kThreeInstances;
  EFI_DEVICE_PATH_PROTOCOL *Rest = AsPath(Multi);
  UINTN Size = 99;
  Fw->FailCall(sim::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(TakeDevicePathInstance(&Rest, &Size), nullptr);
  // Rest moves on only when the copy succeeded. The caller can try again for the same instance;
  // had it moved, that instance would be lost.
  EXPECT_EQ(Rest, AsPath(Multi));
  EXPECT_EQ(Size, 0u);
}

TEST_F(DevicePath, TakeInstanceStopsAtAPathThatRanIntoTheLimit) {
  // Two instances and no end node, 64 KiB long: the walk stops at the last
  // node. Measured afresh from the second instance the limit would lie
  // further on, so the rest is not handed out.
  Bytes Nodes = Cat({RawNode(1, 2, 4), kEndInstance});
  while (Nodes.size() < 0x10000) {
    Bytes Node = RawNode(1, 2, 4);
    Nodes.insert(Nodes.end(), Node.begin(), Node.end());
  }
  GuardedBytes Path(Nodes);
  EFI_DEVICE_PATH_PROTOCOL *Rest = Path.Path();
  EXPECT_EQ(CountDevicePathInstances(Rest), 2u);
  UINTN Size = 0;
  PoolPath First(TakeDevicePathInstance(&Rest, &Size));
  ASSERT_NE(First, nullptr);
  // The 4-byte node plus the end node that the copy puts in place of the end-of-instance node.
  EXPECT_EQ(Size, 8u);
  EXPECT_EQ(Rest, nullptr);
}

TEST_F(DevicePath, InstanceCountsAndQuestions) {
  Bytes Single = kAcpiPci, Multi = kThreeInstances;
  // An end node of subtype 2 is passed over on the way to the end-of-instance node.
  Bytes OtherEnd = Cat({{0x7F, 0x02, 4, 0}, Body(PathBuilder().Pci(1, 0)), kEndInstance,
                        Body(PathBuilder().Pci(2, 0)), kEnd});
  Bytes OnlyOtherEnd = Cat({{0x7F, 0x02, 4, 0}, kEnd});
  // A path has one instance more than it has end-of-instance nodes, so even a path without real
  // nodes counts as 1 and only null gives 0. HasMultipleInstances must agree with the count in
  // each case.
  struct Case {
    const char *Name;
    EFI_DEVICE_PATH_PROTOCOL *Path;
    UINTN Count;
    BOOLEAN Multiple;
  } const Cases[] = {
      {"NULL", nullptr, 0, FALSE},
      {"one instance", AsPath(Single), 1, FALSE},
      {"three instances", AsPath(Multi), 3, TRUE},
      {"end node of subtype 2 first", AsPath(OtherEnd), 2, TRUE},
      {"only an end node of subtype 2", AsPath(OnlyOtherEnd), 1, FALSE},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(CountDevicePathInstances(C.Path), C.Count) << C.Name;
    EXPECT_EQ(HasMultipleInstances(C.Path), C.Multiple) << C.Name;
  }

  PoolPath First(CopyFirstInstance(AsPath(Multi)));
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(Text(First.get()), "Acpi(PNP0A03,0)/Pci(1|0)");
  EXPECT_EQ(CopyFirstInstance(nullptr), nullptr);
}

TEST_F(DevicePath, HasInstanceWantsAWholeInstanceNotAPrefix) {
  Bytes Multi = kThreeInstances;
  Bytes Second = PathBuilder().Pci(2, 0).Bytes();
  Bytes First = PathBuilder().PnpAcpi(0x0A03, 0).Pci(1, 0).Bytes();
  Bytes PrefixOfFirst = PathBuilder().PnpAcpi(0x0A03, 0).Bytes();
  Bytes Longer = PathBuilder().Pci(3, 1).Pci(4, 0).Bytes();
  Bytes Other = PathBuilder().Pci(2, 1).Bytes();
  // A match needs equal bytes and equal length. The ACPI node alone agrees with the first 12 bytes
  // of the first instance, but that instance goes on with a PCI node. In the reverse case the last
  // instance ends while Single still has Pci(4|0) to compare.
  struct Case {
    const char *Name;
    EFI_DEVICE_PATH_PROTOCOL *Multi, *Single;
    BOOLEAN Expected;
  } const Cases[] = {
      {"first instance", AsPath(Multi), AsPath(First), TRUE},
      {"middle instance", AsPath(Multi), AsPath(Second), TRUE},
      {"prefix of an instance", AsPath(Multi), AsPath(PrefixOfFirst), FALSE},
      {"instance is a prefix of Single", AsPath(Multi), AsPath(Longer), FALSE},
      {"different bytes", AsPath(Multi), AsPath(Other), FALSE},
      {"Multi NULL", nullptr, AsPath(Second), FALSE},
      {"Single NULL", AsPath(Multi), nullptr, FALSE},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(DevicePathHasInstance(C.Multi, C.Single), C.Expected) << C.Name;
  }
}

TEST_F(DevicePath, JoinInstanceAddsAFurtherInstance) {
  Bytes A = PathBuilder().Pci(1, 0).Bytes(), B = PathBuilder().Pci(2, 0).Pci(3, 0).Bytes();
  PoolPath Joined(JoinDevicePathInstance(AsPath(A), AsPath(B)));
  ASSERT_NE(Joined, nullptr);
  EXPECT_EQ(MeasuredBytes(Joined.get()), Cat({Body(PathBuilder().Pci(1, 0)), kEndInstance, B}));
  // Nothing is subtracted here, unlike in JoinDevicePaths: A's end node is replaced by an
  // end-of-instance node of the same 4 bytes, so the sizes 10 and 16 simply add up.
  EXPECT_EQ(Fw->FindBlock(Joined.get())->Size, 10u + 16u);

  PoolPath OnlyB(JoinDevicePathInstance(nullptr, AsPath(B)));
  PoolPath OnlyA(JoinDevicePathInstance(AsPath(A), nullptr));
  ASSERT_NE(OnlyA, nullptr);
  ASSERT_NE(OnlyB, nullptr);
  EXPECT_EQ(MeasuredBytes(OnlyB.get()), B);
  EXPECT_EQ(MeasuredBytes(OnlyA.get()), A);
  // The 1 counts from this call on: the allocations above have already succeeded, and the next one
  // is to fail.
  Fw->FailCall(sim::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(JoinDevicePathInstance(AsPath(A), AsPath(B)), nullptr);
}

TEST_F(DevicePath, JoinToEachInstanceExtendsEveryInstance) {
  Bytes First = PathBuilder().Pci(1, 0).EndInstance().Pci(2, 0).Bytes();
  Bytes Second = PathBuilder().Mac({1, 2, 3, 4, 5, 6}).Bytes();
  PoolPath Joined(JoinToEachInstance(AsPath(First), AsPath(Second)));
  ASSERT_NE(Joined, nullptr);
  EXPECT_EQ(Text(Joined.get()), "Pci(1|0)/Mac(010203040506),/Pci(2|0)/Mac(010203040506)");
  EXPECT_EQ(Fw->FindBlock(Joined.get())->Size, DevicePathByteSize(Joined.get()));
  // Second's MAC node is repeated for each instance, so the result holds two groups of 6 + 37
  // bytes, one end-of-instance node and one end node: 94 bytes.
  EXPECT_EQ(DevicePathByteSize(Joined.get()), 2u * (6u + 37u) + 4u + 4u);

  PoolPath OnlySecond(JoinToEachInstance(nullptr, AsPath(Second)));
  PoolPath OnlyFirst(JoinToEachInstance(AsPath(First), nullptr));
  ASSERT_NE(OnlySecond, nullptr);
  ASSERT_NE(OnlyFirst, nullptr);
  EXPECT_EQ(MeasuredBytes(OnlySecond.get()), Second);
  EXPECT_EQ(MeasuredBytes(OnlyFirst.get()), First);
  Fw->FailCall(sim::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(JoinToEachInstance(AsPath(First), AsPath(Second)), nullptr);
}

// ---- Handle look-ups -------------------------------------------------------------

TEST_F(DevicePath, HandleDevicePathIsTheInstalledInterface) {
  Bytes Path = kAcpiPci;
  EFI_HANDLE With = Fw->InstallOnNewHandle(gEfiDevicePathProtocolGuid, AsPath(Path));
  EFI_HANDLE Without = Fw->InstallOnNewHandle(gEfiPciIoProtocolGuid, &Path);
  // The result is the installed pointer itself and nothing is allocated for it. It belongs to the
  // handle, so a caller must not free it.
  EXPECT_EQ(HandleDevicePath(With), AsPath(Path));
  EXPECT_EQ(HandleDevicePath(Without), nullptr);
  EXPECT_EQ(Fw->Allocations(), 0u);
}

TEST_F(DevicePath, InterfaceAtDevicePathNeedsTheWholePathConsumed) {
  Bytes ControllerPath = kAcpiPci;
  // Extends the controller's path by a MAC node. The look-up can still find the controller as the
  // nearest handle with PciIo, but the MAC node is left over, so the controller is not the device
  // asked for and the answer must be EFI_NOT_FOUND.
  Bytes Longer = PathBuilder().PnpAcpi(0x0A03, 0).Pci(0x1C, 0).Mac({1, 2, 3, 4, 5, 6}).Bytes();
  int PciIo = 0;
  EFI_HANDLE Controller = Fw->InstallOnNewHandle(gEfiDevicePathProtocolGuid, AsPath(ControllerPath));
  Fw->Install(&Controller, gEfiPciIoProtocolGuid, &PciIo);

  // A non-null start value before each call shows that the function stores null itself on failure,
  // so a caller never goes on with a stale pointer.
  VOID *Interface = (VOID *)1;
  EXPECT_EQ(InterfaceAtDevicePath(&gEfiPciIoProtocolGuid, AsPath(ControllerPath), &Interface),
            EFI_SUCCESS);
  EXPECT_EQ(Interface, &PciIo);

  Interface = (VOID *)1;
  EXPECT_EQ(InterfaceAtDevicePath(&gEfiPciIoProtocolGuid, AsPath(Longer), &Interface),
            EFI_NOT_FOUND);
  EXPECT_EQ(Interface, nullptr);

  Interface = (VOID *)1;
  Fw->FailCall(sim::Service::LocateDevicePath, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(InterfaceAtDevicePath(&gEfiPciIoProtocolGuid, AsPath(ControllerPath), &Interface),
            EFI_DEVICE_ERROR);
  EXPECT_EQ(Interface, nullptr);

  Interface = (VOID *)1;
  // Here the handle is found and only fetching its interface fails. This second step's status must
  // also reach the caller unchanged, just as the one from LocateDevicePath does above.
  Fw->FailCall(sim::Service::HandleProtocol, 1, EFI_UNSUPPORTED);
  EXPECT_EQ(InterfaceAtDevicePath(&gEfiPciIoProtocolGuid, AsPath(ControllerPath), &Interface),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Interface, nullptr);
}

}  // namespace
