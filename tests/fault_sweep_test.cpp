// Fault sweep: every operation of the module, the bootstrap and the loader
// is run once counting the calls of every service of the simulated firmware,
// of every status-returning slot of the test-support driver and of every
// PCI configuration read; then once per (service, k) and plausible status
// with the k-th call failing. Calls seen only on the error paths that a
// fault opens are failed in turn on top of it, so that cleanup code is
// failed as well. Nothing here names a call site: a call added to the
// product is found and failed by the next run.
//
// Every run must end without a report of the simulation, leave no pool
// block or handle that the operation made (a FreePool that failed keeps its
// own block), and answer success only when the work was done. The sweep
// prints one summary line and fails on the first few findings, each with
// the fault that shows it.
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest-spi.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "images.h"
#include "network.h"
#include "pci.h"
#include "recorder.h"
#include "sim.h"

extern "C" {
#include "module.h"
#include "support.h"
}

namespace {

using sim::Service;

// Each architecture's images in their own directory of the boot volume.
const std::u16string kDiags = IA32_X64(u"\\EFI\\diags\\", u"\\EFI\\diags-x64\\");
const std::u16string kModuleFile = kDiags + u"EthernetController.efi";
const std::u16string kSupportFile = kDiags + u"Runtime_Files\\EFI\\Drivers\\TestSupport.efi";
CHAR16 kSupportName[] = u"EFI/Drivers/TestSupport.efi";

// ---- What can fail, and how ------------------------------------------------------------

// A source of calls: a firmware service, a status-returning slot of the
// test-support driver, or the PCI configuration reads of the controller.
struct Source {
  enum Kind { Firmware, Slot, PciRead } What;
  int Index;  // the service, or the slot
  bool operator<(const Source &O) const {
    return What != O.What ? What < O.What : Index < O.Index;
  }
};

std::string SourceName(const Source &S) {
  switch (S.What) {
    case Source::Firmware:
      return sim::ServiceName((Service)S.Index);
    case Source::Slot:
      return "test-support slot " + std::to_string(S.Index);
    case Source::PciRead:
      return "PCI configuration read";
  }
  return "?";
}

// The statuses a call of Source can plausibly fail with.
std::vector<EFI_STATUS> StatusesOf(const Source &S) {
  if (S.What == Source::Slot) return {EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR};
  if (S.What == Source::PciRead) return {EFI_DEVICE_ERROR};
  switch ((Service)S.Index) {
    case Service::AllocatePool:
      return {EFI_OUT_OF_RESOURCES};
    case Service::FreePool:
      return {EFI_INVALID_PARAMETER};
    case Service::InstallProtocolInterface:
    case Service::InstallMultipleProtocolInterfaces:
      return {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER};
    case Service::ReinstallProtocolInterface:
    case Service::UninstallProtocolInterface:
    case Service::UninstallMultipleProtocolInterfaces:
      return {EFI_NOT_FOUND, EFI_ACCESS_DENIED};
    case Service::HandleProtocol:
      return {EFI_UNSUPPORTED};
    case Service::LocateHandle:
    case Service::LocateHandleBuffer:
      return {EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES};
    case Service::LocateProtocol:
    case Service::LocateDevicePath:
    case Service::CloseProtocol:
    case Service::ConnectController:
      return {EFI_NOT_FOUND};
    case Service::OpenProtocol:
      return {EFI_UNSUPPORTED, EFI_ACCESS_DENIED, EFI_ALREADY_STARTED};
    case Service::OpenProtocolInformation:
      return {EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES};
    case Service::LoadImage:
      return {EFI_NOT_FOUND, EFI_LOAD_ERROR, EFI_SECURITY_VIOLATION, EFI_OUT_OF_RESOURCES};
    case Service::StartImage:
      return {EFI_DEVICE_ERROR, EFI_SECURITY_VIOLATION};
    case Service::UnloadImage:
      return {EFI_DEVICE_ERROR, EFI_ACCESS_DENIED};
    case Service::GetVariable:
      return {EFI_NOT_FOUND, EFI_DEVICE_ERROR};
    case Service::SetVariable:
      return {EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR, EFI_SECURITY_VIOLATION};
    default:
      return {EFI_DEVICE_ERROR};
  }
}

// ---- Where calls come from ---------------------------------------------------------------

// The return addresses of one call, innermost first.
using Chain = std::vector<void *>;

Chain CallChain() {
  void *Frames[32];
  int Count = backtrace(Frames, 32);
  return Chain(Frames, Frames + Count);
}

// Resolves return addresses to "file:line" through one addr2line process
// that reads addresses on its input, once per address.
class Resolver {
 public:
  ~Resolver() {
    if (In_ != nullptr) fclose(In_);
    if (Out_ != nullptr) fclose(Out_);
    if (Child_ > 0) waitpid(Child_, nullptr, 0);
  }
  std::string Where(void *Address) {
    auto It = Cache_.find(Address);
    if (It != Cache_.end()) return It->second;
    std::string Text = "?";
    // Only frames of this executable can be product code (a sanitizer
    // runtime's interceptors sit in its own library).
    Dl_info Self, Info;
    if (dladdr((void *)&CallChain, &Self) != 0 && dladdr(Address, &Info) != 0 &&
        Info.dli_fbase == Self.dli_fbase && Info.dli_fname != nullptr && Start(Info.dli_fname)) {
      // The call is one byte before the return address, relative to the
      // executable's load address.
      fprintf(In_, "0x%lx\n", (unsigned long)((uintptr_t)Address - 1 - (uintptr_t)Info.dli_fbase));
      fflush(In_);
      char Line[1024];
      if (fgets(Line, sizeof Line, Out_) != nullptr) {
        Text = Line;
        while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' ')) Text.pop_back();
        size_t Cut = Text.find(" (discriminator");
        if (Cut != std::string::npos) Text.erase(Cut);
      }
    }
    Cache_[Address] = Text;
    return Text;
  }

  // The product's call site of a chain: the innermost frame in module/ or
  // support/, else in efilib/ (a library helper called from a test step).
  std::string Site(const Chain &C) {
    std::string Library;
    for (void *Address : C) {
      std::string Text = Where(Address);
      for (const char *Part : {"/module/", "/support/"}) {
        size_t At = Text.find(Part);
        if (At != std::string::npos) return Text.substr(At + 1);
      }
      size_t At = Text.find("/efilib/");
      if (Library.empty() && At != std::string::npos) Library = Text.substr(At + 1);
    }
    return Library.empty() ? "(outside the product)" : Library;
  }

 private:
  bool Start(const char *Executable) {
    if (Child_ != 0) return Child_ > 0;
    int ToChild[2], FromChild[2];
    Child_ = -1;
    if (pipe(ToChild) != 0 || pipe(FromChild) != 0) return false;
    pid_t Pid = fork();
    if (Pid < 0) return false;
    if (Pid == 0) {
      dup2(ToChild[0], 0);
      dup2(FromChild[1], 1);
      close(ToChild[1]);
      close(FromChild[0]);
      execlp("addr2line", "addr2line", "-e", Executable, (char *)nullptr);
      _exit(127);
    }
    close(ToChild[0]);
    close(FromChild[1]);
    In_ = fdopen(ToChild[1], "w");
    Out_ = fdopen(FromChild[0], "r");
    Child_ = Pid;
    return true;
  }

  std::map<void *, std::string> Cache_;
  pid_t Child_ = 0;
  FILE *In_ = nullptr;
  FILE *Out_ = nullptr;
};

// ---- The platform of every run ---------------------------------------------------------

// The test-support driver's unload handler: it removes its protocol.
EFI_STATUS EFIAPI SupportUnload(EFI_HANDLE Image) {
  return sim::Firmware::Current()->Uninstall(Image, gTestSupportProtocolGuid);
}

// A fresh simulated platform: the module's image on a boot disk, the
// test-support driver file beside it whose entry installs the recorder's
// protocol, a PCI Express Ethernet controller behind a root bridge with a
// network interface, and the module's own record emptied.
class World : public sim::NetworkTest {
 public:
  World() {
    SetUp();
    AllowLeaks();  // the sweep checks the pool itself
    // The test-support driver is not running until its image is started.
    Rec->Uninstall();
    gTestSupport = nullptr;
    ReleaseStartedControllers();
    Img = std::make_unique<sim::Images>(*Fw);
    std::vector<uint8_t> Disk = sim::PathBuilder().PnpAcpi(0x0A03, 0).Pci(0x1F, 2).Bytes();
    DiskHandle = Fw->InstallOnNewHandle(gEfiDevicePathProtocolGuid, Fw->KeepBytes(Disk));
    Fw->AddLoadedImage(&Module, DiskHandle, sim::PathBuilder().FilePath(kModuleFile).Bytes());
    sim::ImageFile File;
    File.Entry = [this](EFI_HANDLE Image, EFI_SYSTEM_TABLE *) {
      auto *Loaded =
          (EFI_LOADED_IMAGE_PROTOCOL *)Fw->Interface(Image, gEfiLoadedImageProtocolGuid);
      if (Loaded != nullptr) Loaded->Unload = SupportUnload;
      return Fw->Install(&Image, gTestSupportProtocolGuid, Rec->Protocol());
    };
    std::vector<uint8_t> DiskNodes(Disk.begin(), Disk.end() - 4);
    Img->AddFile(sim::PathBuilder().Raw(DiskNodes).FilePath(kSupportFile).Bytes(), File);
    Bridge = sim::AddPciRootBridge(*Fw);
    Nic = sim::AddPcieEthernet(Bridge, 3, 0x8086, 0x10D3, 4, 2);
    Controller = Nic->Handle();
    Net->AddInterface(sim::PathBuilder().PnpAcpi(0x0A03, 0).Pci(3, 0),
                      {0x52, 0x54, 0x00, 0x12, 0x34, 0x56});
  }
  ~World() override {
    gTestSupport = nullptr;
    ReleaseStartedControllers();
    Img.reset();
    TearDown();
  }
  void TestBody() override {}

  sim::Firmware &F() { return *Fw; }
  sim::Recorder &R() { return *Rec; }
  bool Registered(EFI_HANDLE Handle) const {
    for (UINT32 Index = 0; Index < gTestModuleProtocol.ControllerCount &&
                           Index < CONTROLLER_REGISTRY_SIZE;
         Index++) {
      if (gControllerHandles[Index] == Handle) return true;
    }
    return false;
  }
  const sim::Variable *Var(const std::u16string &Name) const {
    return Fw->FindVariable(Name, gDiagVariableGuid);
  }

  std::unique_ptr<sim::Images> Img;
  EFI_HANDLE DiskHandle = nullptr;
  EFI_HANDLE Module = nullptr;
  sim::PciRootBridge *Bridge = nullptr;
  sim::PciFunction *Nic = nullptr;
  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE SupportImage = nullptr;  // from LoadDriver
  TEST_CONTEXT Context = {};
};

// One operation: what is done first (with nothing failing), the step under
// test, and whether its work was done. Steps answer EFI statuses; a test's
// verdict counts as success when it reported a result equal to its code.
struct Operation {
  std::string Name;
  std::function<void(World &)> Before;
  std::function<EFI_STATUS(World &)> Step;
  std::function<bool(World &)> Done;
  // Success without the work is the documented answer to this failure of
  // a call (by its service and status).
  std::function<bool(Service, EFI_STATUS)> Documented = [](Service, EFI_STATUS) { return false; };
};

EFI_STATUS Entry(World &W) { return TestModuleEntryPoint(W.Module, W.F().SystemTable()); }
EFI_STATUS Start(World &W) { return TestModuleStart(&gDriverBinding, W.Controller, nullptr); }

std::vector<Operation> Operations() {
  std::vector<Operation> Ops;
  auto Started = [](World &W) {
    ASSERT_EQ(Entry(W), EFI_SUCCESS);
    ASSERT_EQ(Start(W), EFI_SUCCESS);
    W.Context.ControllerHandle = W.Controller;
  };
  Ops.push_back({"entry", [](World &) {}, Entry, [](World &W) {
                   return W.F().HasProtocol(W.Module, gTestModuleProtocolGuid) &&
                          W.F().HasProtocol(W.Module, gEfiDriverBindingProtocolGuid) &&
                          gTestSupport != nullptr;
                 }});
  Ops.push_back({"start", [](World &W) { ASSERT_EQ(Entry(W), EFI_SUCCESS); }, Start,
                 [](World &W) { return W.Registered(W.Controller); }});
  Ops.push_back({"stop", Started,
                 [](World &W) { return TestModuleStop(&gDriverBinding, W.Controller, 0, nullptr); },
                 [](World &W) {
                   return !W.F().HasProtocol(W.Controller, gTestPropertyProtocolGuid);
                 }});
  for (size_t Index = 0; Index < TEST_MODULE_TEST_COUNT; Index++) {
    Ops.push_back({"test " + std::to_string(gTestTable[Index].Id), Started,
                   [Index](World &W) -> EFI_STATUS {
                     size_t Before = W.R().Results().size();
                     UINT32 Code = gTestTable[Index].Run(&W.Context);
                     bool Reported = W.R().Results().size() == Before + 1 &&
                                     W.R().Results().back().Code == Code;
                     return Reported ? EFI_SUCCESS : EFI_ABORTED;
                   },
                   [](World &) { return true; }});
  }
  Ops.push_back({"unload", Started, [](World &W) { return TestModuleUnload(W.Module); },
                 [](World &W) {
                   return !W.F().HasProtocol(W.Module, gTestModuleProtocolGuid) &&
                          !W.F().HasProtocol(W.Module, gEfiDriverBindingProtocolGuid) &&
                          !W.F().HasProtocol(W.Controller, gTestPropertyProtocolGuid);
                 }});
  // The entry point runs the bootstrap once the module's Driver Binding is
  // installed: the module takes the test-support protocol as that driver.
  auto Installed = [](World &W) {
    ASSERT_EQ(DriverModelInstallAll(W.Module, W.F().SystemTable(), &gDriverBinding, W.Module,
                                    &gComponentName, nullptr, nullptr),
              EFI_SUCCESS);
  };
  Ops.push_back({"bootstrap", Installed,
                 [](World &W) { return TestSupportBootstrap(W.Module); },
                 [](World &) { return gTestSupport != nullptr; }});
  auto Recorded = [Installed](World &W) {
    Installed(W);
    ASSERT_EQ(TestSupportBootstrap(W.Module), EFI_SUCCESS);
    // Only the variables stay: the driver is loaded again by the step.
    ASSERT_EQ(UnloadDriver(gTestModuleProtocol.TestSupportImage), EFI_SUCCESS);
    gTestSupport = nullptr;
  };
  Ops.push_back({"LoadDriver", Recorded,
                 [](World &W) { return LoadDriver(W.Module, kSupportName, &W.SupportImage, TRUE); },
                 // A count that cannot be written leaves the started driver
                 // uncounted, not failed.
                 [](World &W) { return W.Img->LoadedCount() == 1 && W.SupportImage != nullptr; }});
  Ops.push_back({"UnloadDriver",
                 [Recorded](World &W) {
                   Recorded(W);
                   ASSERT_EQ(LoadDriver(W.Module, kSupportName, &W.SupportImage, TRUE), EFI_SUCCESS);
                 },
                 [](World &W) { return UnloadDriver(W.SupportImage); },
                 [](World &W) {
                   return W.Img->LoadedCount() == 0 && W.Var(u"TestSupport") == nullptr;
                 },
                 // A handle without the loaded-image protocol is no driver
                 // of ours: nothing to unload.
                 [](Service S, EFI_STATUS Status) {
                   return S == Service::OpenProtocol && Status == EFI_UNSUPPORTED;
                 }});
  return Ops;
}

// ---- Running ------------------------------------------------------------------------------

// A fault: the K-th call of a source fails with a status.
struct Fault {
  Source From;
  unsigned K;
  EFI_STATUS Status;
};

std::string FaultText(const std::vector<Fault> &Faults) {
  std::string Text;
  for (const Fault &F : Faults) {
    char Buffer[160];
    snprintf(Buffer, sizeof Buffer, "%s%s call %u fails with 0x%08llX",
             Text.empty() ? "" : ", then ", SourceName(F.From).c_str(), F.K,
             (unsigned long long)F.Status);
    Text += Buffer;
  }
  return Text;
}

// What one run saw: the calls of every source in order with their chains,
// the step's status, what was left behind and whatever the simulation said.
struct Outcome {
  std::vector<std::pair<Source, Chain>> Calls;
  std::map<Source, unsigned> Counts;
  EFI_STATUS Status = EFI_SUCCESS;
  bool Done = false;
  size_t BlocksBefore = 0, BlocksAfter = 0, HandlesBefore = 0, HandlesAfter = 0;
  size_t Stray = 0;  // images loaded and neither started nor unloaded
  std::vector<std::string> Reports;
};

Outcome RunOnce(const Operation &Op, const std::vector<Fault> &Faults) {
  Outcome Out;
  ::testing::TestPartResultArray Failures;
  {
    ::testing::ScopedFakeTestPartResultReporter Catch(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &Failures);
    World W;
    Op.Before(W);
    if (::testing::Test::HasFatalFailure() || Failures.size() != 0) {
      Out.Reports.push_back("the steps before it failed");
    } else {
      auto Record = [&Out](Source S) {
        Out.Calls.push_back({S, CallChain()});
        Out.Counts[S]++;
      };
      W.F().OnEnter = [&](Service S) { Record({Source::Firmware, (int)S}); };
      W.R().OnStatusCall = [&](int Slot) { Record({Source::Slot, Slot}); };
      unsigned PciReads = 0;
      std::vector<std::pair<unsigned, EFI_STATUS>> PciFaults;
      for (const Fault &F : Faults) {
        if (F.From.What == Source::Firmware) {
          W.F().FailCall((Service)F.From.Index, F.K, F.Status);
        } else if (F.From.What == Source::Slot) {
          W.R().FailCall(F.From.Index, F.K, F.Status);
        } else {
          PciFaults.push_back({F.K, F.Status});
        }
      }
      W.Nic->ReadFault = [&](uint32_t, uint32_t, uint32_t) -> EFI_STATUS {
        Record({Source::PciRead, 0});
        PciReads++;
        for (auto &P : PciFaults) {
          if (P.first == PciReads) return P.second;
        }
        return EFI_SUCCESS;
      };
      Out.BlocksBefore = W.F().LiveBlockCount();
      Out.HandlesBefore = W.F().Handles().size();
      Out.Status = Op.Step(W);
      W.F().OnEnter = nullptr;
      W.R().OnStatusCall = nullptr;
      W.Nic->ReadFault = nullptr;
      W.F().ClearFaults();
      Out.Done = Op.Done(W);
      // The test-support driver, once started, stays loaded by design (the
      // module never unloads it); it is unloaded here before the count. An
      // image loaded and never started is something left behind.
      for (const sim::LoadedImage &Image : std::vector<sim::LoadedImage>(W.Img->Loads())) {
        if (Image.Unloaded) continue;
        if (!Image.Started) {
          Out.Stray++;
        } else if (gBootServices->UnloadImage(Image.Handle) != EFI_SUCCESS) {
          Out.Reports.push_back("the started test-support driver could not be unloaded");
        }
      }
      Out.BlocksAfter = W.F().LiveBlockCount();
      Out.HandlesAfter = W.F().Handles().size();
      if (getenv("FAULT_SWEEP_TRACE") != nullptr) {
        fprintf(stderr, "console: %s\n", sim::Narrow(W.F().ConOutText()).c_str());
      }
    }
  }
  for (int Index = 0; Index < Failures.size(); Index++) {
    Out.Reports.push_back(Failures.GetTestPartResult(Index).message());
  }
  return Out;
}

TEST(FaultSweep, EveryCallSiteFailedInTurnLeavesNothingBehindAndNeverClaimsSuccess) {
  Resolver Where;
  std::set<std::pair<std::string, std::string>> Seen, Covered;  // (source, site)
  std::vector<std::string> Findings;
  size_t Runs = 0;
  std::vector<Operation> Ops = Operations();

  const char *Only = getenv("FAULT_SWEEP_ONLY");  // one operation, by name, when debugging
  for (const Operation &Op : Ops) {
    if (Only != nullptr && Op.Name != Only) continue;
    Outcome Clean = RunOnce(Op, {});
    Runs++;
    ASSERT_TRUE(Clean.Reports.empty()) << Op.Name << ": " << Clean.Reports[0];
    ASSERT_FALSE(EFI_ERROR(Clean.Status))
        << Op.Name << " fails with nothing failing: 0x" << std::hex << Clean.Status;
    ASSERT_TRUE(Clean.Done) << Op.Name;
    auto Site = [&](const std::pair<Source, Chain> &Call) {
      return std::make_pair(SourceName(Call.first), Where.Site(Call.second));
    };
    for (const auto &Call : Clean.Calls) Seen.insert(Site(Call));

    // First-order faults: every call of the clean run; then, once each, the
    // calls that only the error paths make, on top of the fault that opens
    // them.
    std::vector<std::vector<Fault>> Queue;
    {
      std::map<Source, unsigned> K;
      for (const auto &Call : Clean.Calls) {
        unsigned Nth = ++K[Call.first];
        for (EFI_STATUS Status : StatusesOf(Call.first)) {
          Queue.push_back({Fault{Call.first, Nth, Status}});
        }
      }
    }
    for (size_t At = 0; At < Queue.size(); At++) {
      const std::vector<Fault> Faults = Queue[At];  // a copy: the queue grows below
      if (getenv("FAULT_SWEEP_TRACE") != nullptr) {
        fprintf(stderr, "%s: %s\n", Op.Name.c_str(), FaultText(Faults).c_str());
      }
      Outcome R = RunOnce(Op, Faults);
      Runs++;
      std::string What = Op.Name + " with " + FaultText(Faults);
      // The faulted call itself is covered at its site.
      {
        const Fault &Last = Faults.back();
        unsigned Nth = 0;
        for (const auto &Call : R.Calls) {
          if (Call.first.What == Last.From.What && Call.first.Index == Last.From.Index &&
              ++Nth == Last.K) {
            Covered.insert(Site(Call));
            break;
          }
        }
      }
      for (const std::string &Report : R.Reports) Findings.push_back(What + ": " + Report);
      // A release that fails keeps what it should have released: a FreePool
      // its block, the other releases whatever they hold (not counted).
      size_t Kept = 0;
      bool ReleaseFailed = false;
      for (const Fault &F : Faults) {
        if (F.From.What != Source::Firmware) continue;
        Service S = (Service)F.From.Index;
        if (S == Service::FreePool) Kept++;
        ReleaseFailed |= S == Service::UnloadImage || S == Service::UninstallProtocolInterface ||
                         S == Service::UninstallMultipleProtocolInterfaces ||
                         S == Service::CloseProtocol || S == Service::DisconnectController;
      }
      bool Documented = Faults.size() == 1 && Faults[0].From.What == Source::Firmware &&
                        Op.Documented((Service)Faults[0].From.Index, Faults[0].Status);
      if (R.Stray != 0 && !ReleaseFailed) {
        Findings.push_back(What + ": an image was loaded and neither started nor unloaded");
      }
      if (ReleaseFailed) {
        if (!EFI_ERROR(R.Status) && !R.Done && !Documented) {
          Findings.push_back(What + ": success without the work done");
        }
      } else if (EFI_ERROR(R.Status)) {
        if (R.BlocksAfter > R.BlocksBefore + Kept) {
          char Text[64];
          snprintf(Text, sizeof Text, ": failed with 0x%08llX and left ",
                   (unsigned long long)R.Status);
          Findings.push_back(What + Text + std::to_string(R.BlocksAfter - R.BlocksBefore) +
                             " pool block(s)");
        }
        if (R.HandlesAfter > R.HandlesBefore) {
          Findings.push_back(What + ": failed and left " +
                             std::to_string(R.HandlesAfter - R.HandlesBefore) + " handle(s)");
        }
      } else {
        if (!R.Done && !Documented) Findings.push_back(What + ": success without the work done");
        if (R.BlocksAfter > Clean.BlocksAfter + Kept) {
          Findings.push_back(What + ": succeeded with " +
                             std::to_string(R.BlocksAfter - Clean.BlocksAfter) +
                             " more pool block(s) than a clean run");
        }
        if (R.HandlesAfter > Clean.HandlesAfter) {
          Findings.push_back(What + ": succeeded with more handles than a clean run");
        }
      }

      // Calls at sites not seen so far: seen now, and failed next on top of
      // this fault (one level deep).
      if (Faults.size() == 1) {
        std::map<Source, unsigned> K;
        for (const auto &Call : R.Calls) {
          unsigned Nth = ++K[Call.first];
          auto Key = Site(Call);
          if (Seen.insert(Key).second) {
            for (EFI_STATUS Status : StatusesOf(Call.first)) {
              std::vector<Fault> Deeper = Faults;
              // Counted from the start of the step, like the first fault.
              Deeper.push_back(Fault{Call.first, Nth, Status});
              Queue.push_back(Deeper);
            }
          }
        }
      } else {
        for (const auto &Call : R.Calls) Seen.insert(Site(Call));
      }
    }
  }

  std::vector<std::string> Missed;
  for (const auto &S : Seen) {
    if (!Covered.count(S)) Missed.push_back(S.first + " at " + S.second);
  }
  // The X64 build says so on its line, which make test prints beside the
  // IA32 one.
  printf("fault sweep: %zu operations, %zu runs, %zu of %zu sites covered, %zu findings%s\n",
         Ops.size(), Runs, Seen.size() - Missed.size(), Seen.size(), Findings.size(),
         IA32_X64("", " (x64)"));
  for (size_t Index = 0; Index < Findings.size() && Index < 40; Index++) {
    ADD_FAILURE() << Findings[Index];
  }
  for (const std::string &M : Missed) ADD_FAILURE() << "never failed: " << M;
}

}  // namespace
