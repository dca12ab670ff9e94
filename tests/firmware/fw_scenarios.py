#!/usr/bin/env python3
"""Firmware scenarios: whole diagnostic passes in QEMU with IA32 or x64 OVMF, checked
against values computed from each scenario's own QEMU configuration.

    fw_scenarios.py --images build/efi [--signed build/signed-test --keys build/keys]
                    [--images-x64 build/efi-x64 --signed-x64 build/signed-test-x64]
                    [--out build/fw] [--list] [--ctest] [NAME ...]

A scenario runs in one architecture's firmware with that architecture's images and
ESP layout (esp_layout.LAYOUTS); the x64 ones are named NAME_x64. The stick holds
both architectures, and each stick scenario boots it in its own firmware.

A scenario is data: a NIC list (fwrun.py's NIC form), what goes on the ESP and the
runner's settings. What each controller must show is derived from the NIC list alone:

  - location: the device path text of the slot fwrun.py gives the NIC
    (Acpi(PNP0A03,0)/Pci(S|0), then /Pci(0|0) behind a root port or /Pci(B|0) behind
    the PCI bridge), so the controller can be found by it;
  - MAC address: the one on the QEMU command line for a NIC the firmware has a
    network driver for, otherwise none ("?") and the MAC test fails with "Get MAC
    address failed". IA32 OVMF drives virtio-net only (the NIC option ROMs QEMU ships
    carry x64 drivers only); x64 OVMF drives virtio-net itself and runs the option
    ROMs, which drive every model here, unless the NIC's description says romfile=none;
  - link width: QEMU 7.2 hard-wires every PCI Express endpoint's link at x1 whatever
    the root port's x-width, so for a NIC with a PCI Express capability the 1-lane
    test passes and the 2-, 4- and 8-lane tests report "Link widith mismatch failed".
    virtio-net has the capability only behind a root port, e1000e everywhere (QEMU
    builds it as a PCI Express device: an integrated endpoint on the root bus, and
    behind the PCI bridge it keeps its capability), e1000 nowhere; a NIC without it is
    conventional PCI and every link test reports "Get pci-e link status failed";
  - vendor and model: the names the module's PCI tables give the QEMU IDs.

The Secure Boot scenarios enrol the test key set (tools/sign.sh) into the fresh
variable store from the runner in setup mode, reset within the same QEMU run and
boot again with Secure Boot on; which images are signed decides what must happen.
The USB scenario boots the stick image of tools/usb_image.py as a USB mass-storage
device on xHCI. The Shell scenarios leave the runner out (the firmware starts its UEFI
Shell), type a user's commands and check what the Shell prints: load and unload
statuses, `drivers`, `dh`; any fault text fails them. shell-unloadable needs
TestSupport-unloadable.efi of `make test-images` (--test-images). The scenarios that
plant hostile values, soak or run the hostile-NVRAM cases boot the runner's test build
of `make test-images` (test_runner), the others the runner that ships. Every
runner-driven scenario also checks that the JSON results file holds the same
controllers and results as the runner's text records.

Never is anything taken from an earlier run's output. A module that crashes or hangs
fails its scenario by timeout, and the last transcript lines are shown.
Exit status 0 when every scenario run passed.
"""

import argparse
import dataclasses
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional

# The harness beside this file, and the stick image writer of make usb in tools/.
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, HERE)
import diag_pass  # noqa: E402
import fwrun  # noqa: E402
import usb_image  # noqa: E402

ROOT_BRIDGE = "Acpi(PNP0A03,0)"
SNP_MODELS = {"virtio-net-pci"}             # models OVMF drives without an option ROM
ROM_MODELS = {"virtio-net-pci", "e1000", "e1000e"}   # models QEMU's option ROMs drive
EXPRESS_BEHIND_PORT = {"virtio-net-pci"}     # a PCI Express capability behind a root port
EXPRESS_EVERYWHERE = {"e1000e"}               # a PCI Express capability wherever it sits
ENDPOINT_WIDTH = 1                            # QEMU 7.2: every endpoint link is x1
VENDOR = {"virtio-net-pci": "?", "e1000": "Intel Corporation", "e1000e": "Intel Corporation"}
MODEL = {"virtio-net-pci": "?", "e1000": "?", "e1000e": "?"}
LINK_TESTS = {5: 1, 6: 2, 7: 4, 8: 8}
MAC_TEST = 1

ERR_GET_MAC = (0x40000002, "Get MAC address failed")
ERR_LINK_STATUS = (0x40000005, "Get pci-e link status failed")
ERR_MISMATCH = (0x40000006, "Link widith mismatch failed")

# With Secure Boot on, this firmware's LoadImage refuses an image that is not signed
# with a db key with EFI_ACCESS_DENIED and hands out no handle (docs/firmware-notes.md).
REFUSED = "Access Denied"
# The runner image of the scenario's architecture (BOOTIA32.EFI, BOOTX64.EFI).
RUNNER = "runner"
ALL_IMAGES = (RUNNER, "EthernetController.efi", "TestSupport.efi")


def test_runner(arch: str) -> str:
    """The runner's test build (make test-images), booted as the runner by the
    scenarios that need its test machinery (every other scenario boots the shipped
    one): BOOTIA32-test.EFI, BOOTX64-test.EFI."""
    return diag_pass.layout(arch).runner_image.replace(".EFI", "-test.EFI")


def has_network_driver(spec: fwrun.NicSpec, arch: str) -> bool:
    """TRUE when the firmware of arch binds a network driver (Simple Network) to the
    NIC: OVMF's own driver, or the NIC's option ROM where the firmware runs it."""
    if spec.model in SNP_MODELS:
        return True
    # The ROMs' drivers are x64 code: only a firmware that runs option ROMs uses them.
    runs_roms = fwrun.firmware(arch).option_roms
    return runs_roms and spec.romfile in (None, "default") and spec.model in ROM_MODELS


@dataclass
class Expected:
    """What one NIC's controller must show."""
    spec: str
    location: str
    mac: str
    vendor: str
    model: str
    results: Dict[int, tuple]   # test id -> (code, error text)


def expected_nics(nics: List[str], arch: str = fwrun.DEFAULT_ARCH) -> List[Expected]:
    """Expected controller values for a NIC list in arch's firmware, from the
    configuration only.

    Slots follow fwrun.py's rule: root NICs and root ports take root-complex slots
    from 01 in order; the first bridge NIC also takes one for the shared PCI bridge,
    whose bus gives its NICs slots from 01.
    """
    out = []
    next_slot = fwrun.FIRST_ROOT_SLOT
    bridge_slot = None
    bridge_next = fwrun.FIRST_BRIDGE_SLOT
    for index, text in enumerate(nics):
        spec = fwrun.parse_nic(text)
        if spec.placement == "bridge":
            if bridge_slot is None or bridge_next > fwrun.LAST_BRIDGE_SLOT:
                bridge_slot, next_slot = next_slot, next_slot + 1
                bridge_next = fwrun.FIRST_BRIDGE_SLOT
            location = "%s/Pci(%X|0)/Pci(%X|0)" % (ROOT_BRIDGE, bridge_slot, bridge_next)
            bridge_next += 1
        else:
            location = "%s/Pci(%X|0)" % (ROOT_BRIDGE, next_slot)
            next_slot += 1
            if spec.placement == "port":
                location += "/Pci(0|0)"
        has_snp = has_network_driver(spec, arch)
        mac = (spec.mac or fwrun.default_mac(index)).upper() if has_snp else "?"
        results = {MAC_TEST: (0, "") if has_snp else ERR_GET_MAC}
        express = spec.model in EXPRESS_EVERYWHERE or (spec.placement == "port" and
                                                       spec.model in EXPRESS_BEHIND_PORT)
        for test_id, width in LINK_TESTS.items():
            if not express:
                results[test_id] = ERR_LINK_STATUS
            else:
                results[test_id] = (0, "") if width == ENDPOINT_WIDTH else ERR_MISMATCH
        out.append(Expected(text, location, mac, VENDOR.get(spec.model, "?"),
                            MODEL.get(spec.model, "?"), results))
    return out


@dataclass
class Scenario:
    name: str
    what: str
    nics: List[str]
    config: List[str] = field(default_factory=list)
    testsupport: bool = True          # TestSupport.efi on the ESP
    module: bool = True               # EthernetController.efi on the ESP
    module_state: str = "started"     # started, entry-failed, load-failed
    variables: str = "written"        # written (bootstrap loaded the stand-in) or absent
    timeout: float = 180.0            # seconds of QEMU before fwrun ends the run
    ctest_timeout: int = 240          # seconds CTest allows the whole scenario (make test)
    shell: Optional[str] = None       # driven through the firmware's UEFI Shell: its talk
    module_status: Optional[str] = None   # the status the module state must carry
    secure_boot: bool = False         # enrol the test keys, then run with Secure Boot on
    signed: tuple = ()                # images taken from the signed directory
    usb: bool = False                 # boot the make-usb stick image on xHCI
    tests: Optional[tuple] = None     # test ids the runner must run (None: all)
    chosen: Optional[tuple] = None    # indexes of the NICs the runner must test (None: all)
    rounds: int = 1                   # rounds the runner must report
    stop_after: Optional[int] = None  # results before stop-on-failure ends the work
    config_lines: tuple = ()          # DIAG|CONFIG records (as "a|b|c") that must appear
    transcript: List[str] = field(default_factory=list)  # lines the transcript must hold
    soak: int = 0                     # cycles of a soak run (runner.cfg soak=N)
    nvram: bool = False               # the hostile-NVRAM cases (runner.cfg hostile-nvram)
    shell_runner: bool = False        # the runner as \EFI\diags\BOOTIA32.EFI, started from the
                                      # Shell (config: its runner.cfg)
    unloadable: bool = False          # TestSupport-unloadable.efi (a test-only build) on the ESP
    machinery: bool = False           # the runner's test build (test_runner): hostile values,
                                      # the soak, hostile-nvram
    arch: str = fwrun.DEFAULT_ARCH    # the firmware, the images and their ESP layout


DEFAULT = diag_pass.DEFAULT_NICS

SCENARIOS = [
    Scenario("spine", "runner checks, bootstrap variables, count 1, clean unload", DEFAULT),
    Scenario("preloaded", "stand-in already running: the module writes no variable",
             ["virtio-net-pci@port:2"], config=["preload-testsupport"], variables="absent"),
    Scenario("connect-fails", "no TestSupport.efi: entry fails, the platform goes on",
             ["virtio-net-pci@port:1", "e1000"], testsupport=False,
             module_state="entry-failed", variables="written"),
    Scenario("no-module", "no module file: the runner says so and still finishes",
             ["virtio-net-pci@port:1"], module=False, module_state="load-failed",
             variables="absent"),
    Scenario("widths", "virtio-net behind root ports of widths 1, 2, 8 and 16",
             ["virtio-net-pci@port:1", "virtio-net-pci@port:2", "virtio-net-pci@port:8",
              "virtio-net-pci@port:16"], ctest_timeout=300),
    Scenario("conventional", "conventional PCI: root bus, behind a PCI bridge, e1000",
             ["virtio-net-pci@root", "virtio-net-pci@bridge", "e1000@bridge"], ctest_timeout=300),
    Scenario("no-driver", "PCI Express NIC without a firmware network driver (e1000e)",
             ["e1000e@port:4", "e1000e@port:1"]),
    Scenario("mix", "virtio, e1000 and e1000e in every placement",
             ["virtio-net-pci@port:4", "e1000e@port:2", "e1000", "virtio-net-pci@bridge",
              "e1000@bridge", "virtio-net-pci@root,mac=02:11:22:33:44:55"], ctest_timeout=300),
    Scenario("many", "twelve NICs: more than the module's registry of ten",
             ["virtio-net-pci@bridge"] * 6 + ["e1000@bridge"] * 4 + ["virtio-net-pci@port:1",
                                                                     "e1000"],
             timeout=300.0, ctest_timeout=420),
    Scenario("shell", "the firmware's UEFI Shell: load, drivers, dh, connect, disconnect, "
             "reconnect, devtree, unload", ["virtio-net-pci@port:1", "e1000"], shell="engineer",
             timeout=300.0, ctest_timeout=420),
    Scenario("secure-boot", "keys enrolled, every image signed: the full pass as without",
             ["virtio-net-pci@port:1", "e1000"], config=["enroll-keys"], secure_boot=True,
             signed=ALL_IMAGES),
    Scenario("secure-unsigned-support", "Secure Boot on, TestSupport.efi unsigned: the "
             "module's entry fails with the refusal, the platform goes on",
             ["virtio-net-pci@port:1", "e1000"], config=["enroll-keys"], secure_boot=True,
             signed=(RUNNER, "EthernetController.efi"), module_state="entry-failed",
             module_status=REFUSED),
    Scenario("secure-unsigned-module", "Secure Boot on, the module unsigned: LoadImage "
             "refuses it", ["virtio-net-pci@port:1"], config=["enroll-keys"],
             secure_boot=True, signed=(RUNNER, "TestSupport.efi"),
             module_state="load-failed", module_status=REFUSED, variables="absent"),
    Scenario("usb", "the make-usb stick image (both architectures) as USB mass storage "
             "on xHCI, booted by IA32 OVMF",
             ["virtio-net-pci@port:2", "e1000"], usb=True),
    Scenario("choose", "runner.cfg: tests=, controllers= by location and by ID, repeat=, "
             "an unknown key and a bad value",
             ["virtio-net-pci@port:1", "virtio-net-pci@port:4", "e1000", "e1000e@port:2"],
             config=["repeat=zero", "colour=blue", "tests=1,5,9", "repeat=2",
                     "controllers=Acpi(PNP0A03,0)/Pci(2|0)/Pci(0|0);8086:100e"],
             tests=(1, 5), chosen=(1, 2), rounds=2,
             config_lines=("bad-value|repeat|zero", "unknown-key|colour|ignored",
                           "tests|no chosen controller offers test 9"), ctest_timeout=300),
    Scenario("stop-on-failure", "stop-on-failure: the work ends at the first failed test",
             ["e1000", "virtio-net-pci@port:1"], config=["stop-on-failure", "repeat=3"],
             stop_after=1),
    Scenario("shell-bootstrap", "the Shell loads the module alone: it brings the stand-in in, "
             "and `drivers` and `dh -v` still show the module's own file",
             ["virtio-net-pci@port:1"], shell="bootstrap", timeout=300.0, ctest_timeout=420),
    Scenario("shell-unload", "the Shell: a second load of the module refused; the module and "
             "the stand-in unloaded in every order, connect -r between and after",
             ["virtio-net-pci@port:1", "e1000"], shell="unload", timeout=240.0, ctest_timeout=300),
    Scenario("shell-unloadable", "the Shell: a stand-in built to allow its unload goes away "
             "under the module, then connect -r and the module's unload",
             ["virtio-net-pci@port:1", "e1000"], shell="unloadable", testsupport=False,
             unloadable=True, timeout=240.0, ctest_timeout=300),
    Scenario("shell-reconnect", "the Shell: 20 reconnect -r, then a pass by the runner with the "
             "module already loaded: every live NIC once, no device on a dead handle",
             ["virtio-net-pci@port:1", "e1000"], shell="reconnect", shell_runner=True,
             config=["no-shutdown"], timeout=300.0, ctest_timeout=360),
    Scenario("shell-network", "the Shell: the NICs with a Simple Network handle are the same "
             "with the module loaded before or after the network stack as without it",
             ["virtio-net-pci@port:1", "e1000e@port:2", "e1000"], shell="network",
             timeout=240.0, ctest_timeout=300),
    Scenario("hostile", "a runtime-files value without terminator and stale boot variables: "
             "ignored or replaced, every test runs", ["virtio-net-pci@port:1", "e1000"],
             config=["hostile-runtime-files", "stale-boot-variables"], machinery=True,
             transcript=["PrefixRuntimeFilePath: runtime-files value ignored, using "
                         "Runtime_Files/"]),
    Scenario("soak", "20 cycles of load, start, connect, every test, unload after a "
             "control run of load, connect twice, unload: handles, leftovers and free memory "
             "hold",
             ["virtio-net-pci@port:1", "e1000"], config=["preload-testsupport"],
             variables="absent", soak=20, timeout=300.0, ctest_timeout=420, machinery=True),
]

NVRAM_SCENARIO = Scenario("hostile-nvram", "hostile values under the module's GUID before "
                          "each load, stand-in absent and started: documented statuses",
                          ["virtio-net-pci@port:1"], config=["hostile-nvram"],
                          variables="absent", nvram=True, timeout=400.0, ctest_timeout=600,
                          machinery=True)
SCENARIOS.append(NVRAM_SCENARIO)


def x64(name: str, **changes) -> Scenario:
    """The IA32 scenario name in x64 OVMF, with the X64 images and layout, named
    name_x64; changes replace fields (a NIC list of its own, a description)."""
    base = next(s for s in SCENARIOS if s.name == name)
    return dataclasses.replace(base, name=name + "_x64", arch="x64", **changes)


# Every NIC model in every placement: with the option ROMs each has its MAC.
EVERY_NIC = [model + placement for placement in ("@root", "@port:2", "@bridge")
             for model in ("virtio-net-pci", "e1000", "e1000e")]
EVERY_NIC[0] += ",mac=02:11:22:33:44:55"

SCENARIOS += [
    x64("spine", what="x64 OVMF with the NIC option ROMs: runner checks, bootstrap "
        "variables, count 1, clean unload; e1000 with its MAC"),
    x64("mix", what="x64 OVMF: virtio-net, e1000 and e1000e each on the root complex, "
        "behind a root port and behind a PCI bridge, every MAC QEMU's", nics=EVERY_NIC),
    x64("shell", what="x64 OVMF's UEFI Shell: load, drivers, dh, connect, disconnect, "
        "reconnect, devtree, unload"),
    x64("secure-boot", what="x64 OVMF, keys enrolled, every image signed: the full pass"),
    x64("secure-unsigned-module", what="x64 OVMF, Secure Boot on, the module unsigned: "
        "LoadImage refuses it"),
    x64("secure-unsigned-support", what="x64 OVMF, Secure Boot on, TestSupport.efi unsigned: "
        "the module's entry fails with the refusal"),
    x64("usb", what="the make-usb stick image (both architectures) as USB mass storage on "
        "xHCI, booted by x64 OVMF"),
    x64("connect-fails", what="x64 OVMF, no TestSupport.efi: entry fails, the platform goes "
        "on"),
    x64("hostile-nvram", what="x64 OVMF: hostile values under the module's GUID before each "
        "load, stand-in absent and started: documented statuses"),
    # The soak is about the module's own resources: the NICs as in IA32 OVMF (no ROM, so
    # the e1000 has no driver), which keeps each of its connects short.
    x64("soak", what="x64 OVMF: " + next(s for s in SCENARIOS if s.name == "soak").what,
        nics=["virtio-net-pci@port:1", "e1000,romfile=none"]),
]

# The entry's status for each hostile-NVRAM case, with the stand-in absent
# (the bootstrap brings it in) and already started; docs/reliability.md
# holds the same table.
NVRAM_STATUS = {
    ("absent", "boot-device-zero-length-node"): "Success",
    ("absent", "boot-device-node-past-data"): "Success",
    ("absent", "boot-device-no-end-node"): "Success",
    ("absent", "boot-device-64k-garbage"): "Success",
    ("absent", "boot-path-255-unterminated"): "Success",
    ("absent", "boot-path-256-unterminated"): "Success",
    ("absent", "boot-path-1000-unterminated"): "Success",
    ("absent", "runtime-files-unterminated"): "Success",
    ("absent", "runtime-files-127"): "Not Found",
    ("absent", "runtime-files-128"): "Success",
    ("absent", "runtime-files-1000"): "Success",
    ("absent", "runtime-files-empty"): "Success",
    ("absent", "count-0xff"): "Success",
    ("absent", "count-0-bytes"): "Success",
    ("absent", "count-2-bytes"): "Success",
    ("absent", "count-4-bytes"): "Success",
    ("absent", "boot-device-other-attributes"): "Success",
    ("absent", "boot-path-other-attributes"): "Success",
    ("absent", "runtime-files-other-attributes"): "Not Found",
    ("absent", "count-other-attributes"): "Success",
    ("started", "boot-device-zero-length-node"): "Success",
    ("started", "boot-device-node-past-data"): "Success",
    ("started", "boot-device-no-end-node"): "Success",
    ("started", "boot-device-64k-garbage"): "Success",
    ("started", "boot-path-255-unterminated"): "Success",
    ("started", "boot-path-256-unterminated"): "Success",
    ("started", "boot-path-1000-unterminated"): "Success",
    ("started", "runtime-files-unterminated"): "Success",
    ("started", "runtime-files-127"): "Success",
    ("started", "runtime-files-128"): "Success",
    ("started", "runtime-files-1000"): "Success",
    ("started", "runtime-files-empty"): "Success",
    ("started", "count-0xff"): "Success",
    ("started", "count-0-bytes"): "Success",
    ("started", "count-2-bytes"): "Success",
    ("started", "count-4-bytes"): "Success",
    ("started", "boot-device-other-attributes"): "Success",
    ("started", "boot-path-other-attributes"): "Success",
    ("started", "runtime-files-other-attributes"): "Success",
    ("started", "count-other-attributes"): "Success",
}

def runner_ended(scenario: Scenario, done: diag_pass.PassRun) -> "Verdict":
    """The first checks of a run that the runner drives by itself: its end marker,
    and PASS on it."""
    verdict = Verdict()
    if done.records.done is None:
        verdict.problems.append("timed out after %.0f s" % scenario.timeout
                                if done.run.timed_out else "no end marker")
    else:
        verdict.expect(done.records.done == "PASS", "runner ended with %s" % done.records.done)
    return verdict


# Text the firmware prints when a processor exception stops it.
EXCEPTION_TEXT = re.compile(r"Exception Type|!!!! .*Exception|CPU Exception")


def check_nvram(scenario: Scenario, done: diag_pass.PassRun) -> "Verdict":
    """Every case ended with its documented status, wrote no variable but the
    module's four, and the platform went on (a connect of every PCI controller
    after each case, no exception text, the end marker)."""
    verdict = runner_ended(scenario, done)
    if done.records.done is None:
        return verdict
    texts = [line.text.strip() for line in done.run.lines]
    for text in texts:
        verdict.expect(not EXCEPTION_TEXT.search(text), "firmware exception: %s" % text)
    seen = {}
    for text in texts:
        fields = text.split("|")
        if len(fields) == 6 and fields[:2] == ["DIAG", "NVRAM"]:
            seen[(fields[2], fields[3])] = (fields[4], fields[5])
    for (mode, case), (status, others) in sorted(seen.items()):
        print("nvram: %-8s %-32s %-22s %s" % (mode, case, status, others))
        verdict.expect(others == "others unchanged", "%s %s: other variables changed"
                       % (mode, case))
        wanted = NVRAM_STATUS.get((mode, case))
        verdict.expect(wanted == status, "%s %s: entry %s, documented %s"
                       % (mode, case, status, wanted))
    verdict.expect(len(seen) == len(NVRAM_STATUS), "%d cases seen, %d documented"
                   % (len(seen), len(NVRAM_STATUS)))
    return verdict


# Run by `make soak` only: the full soak.
SOAK_SCENARIOS = [
    Scenario("soak-100", "100 soak cycles after a 100-cycle control run",
             ["virtio-net-pci@port:1", "e1000"], config=["preload-testsupport"],
             variables="absent", soak=100, timeout=1200.0, machinery=True),
]
SOAK_SCENARIOS.append(dataclasses.replace(SOAK_SCENARIOS[0], name="soak-100_x64",
                                          what="x64 OVMF: " + SOAK_SCENARIOS[0].what,
                                          arch="x64"))


@dataclass
class SoakPoint:
    """One DIAG|SOAK measurement."""
    phase: str
    cycle: int
    free_pages: int
    handles: int
    leftovers: tuple   # devices, property protocols, registrations, module protocols
    status: str


def soak_points(lines: List[str]) -> List[SoakPoint]:
    points = []
    for text in lines:
        fields = text.strip().split("|")
        if len(fields) != 11 or fields[:2] != ["DIAG", "SOAK"]:
            continue
        try:
            points.append(SoakPoint(fields[2], int(fields[3]), int(fields[4]), int(fields[5]),
                                    tuple(fields[6:10]), fields[10]))
        except ValueError:
            continue
    return points


def check_soak(scenario: Scenario, done: diag_pass.PassRun) -> "Verdict":
    """A soak run: every cycle succeeded, the handle count never changed, nothing was
    left in the stand-in, and free memory over cycles 2..N drifted by at most one page
    beyond the control run's drift."""
    verdict = runner_ended(scenario, done)
    if done.records.done is None:
        return verdict
    points = soak_points([line.text for line in done.run.lines])
    runs = {phase: [p for p in points if p.phase == phase] for phase in ("control", "cycle")}
    for phase, got in runs.items():
        verdict.expect([p.cycle for p in got] == list(range(scenario.soak + 1)),
                       "%s: %d measurements, expected %d" % (phase, len(got), scenario.soak + 1))
        failed = [p.cycle for p in got if p.status != "Success"]
        verdict.expect(not failed, "%s: cycles %s failed" % (phase, failed))
    if verdict.problems:
        return verdict
    cycles, control = runs["cycle"], runs["control"]
    handles = sorted({p.handles for p in cycles})
    verdict.expect(len(handles) == 1, "handle count changed: %s" % handles)
    left = [(p.cycle, p.leftovers) for p in cycles if p.leftovers != ("0", "0", "0", "0")]
    verdict.expect(not left, "stand-in leftovers (devices, properties, registrations, "
                   "module protocols) after cycles: %s" % left)
    drift = cycles[1].free_pages - cycles[-1].free_pages
    control_drift = control[1].free_pages - control[-1].free_pages
    print("soak: %d cycles, handles %s, free pages after cycle 1 %d, after cycle %d %d: "
          "drift %d pages (control run: %d)" % (scenario.soak, handles, cycles[1].free_pages,
                                                scenario.soak, cycles[-1].free_pages, drift,
                                                control_drift))
    verdict.expect(drift <= control_drift + 1,
                   "free memory over cycles 2-%d drifted by %d pages, the control run by %d"
                   % (scenario.soak, drift, control_drift))
    return verdict


class Verdict:
    """Collects the failed expectations of one scenario."""

    def __init__(self) -> None:
        self.problems: List[str] = []

    def expect(self, condition: bool, text: str) -> None:
        if not condition:
            self.problems.append(text)


def check_devices(verdict: Verdict, records: diag_pass.Records, scenario: Scenario) -> None:
    """Every NIC is one controller with the expected properties; every chosen one has
    the expected results of the chosen tests in every round, the others none."""
    expected = expected_nics(scenario.nics, scenario.arch)
    verdict.expect(len(records.devices) == len(expected),
                   "%d controllers, expected %d" % (len(records.devices), len(expected)))
    verdict.expect(records.rounds == scenario.rounds, "%d rounds, expected %d"
                   % (records.rounds, scenario.rounds))
    for index, want in enumerate(expected):
        device = records.device_at(want.location)
        if device is None:
            verdict.problems.append("%s: no controller at %s" % (want.spec, want.location))
            continue
        for what, got, wanted in (("MAC", device.mac, want.mac),
                                  ("vendor", device.vendor, want.vendor),
                                  ("model", device.model, want.model),
                                  ("class", device.cls, "EthernetController")):
            verdict.expect(got == wanted, "%s: %s %r, expected %r" % (want.spec, what, got,
                                                                        wanted))
        chosen = scenario.chosen is None or index in scenario.chosen
        wanted = {test_id: value for test_id, value in want.results.items()
                  if chosen and (scenario.tests is None or test_id in scenario.tests)}
        runs = [r for r in records.results if r.number == device.number]
        verdict.expect(len(runs) == len(wanted) * scenario.rounds,
                       "%s: %d results, expected %d" % (want.spec, len(runs),
                                                        len(wanted) * scenario.rounds))
        verdict.expect(chosen or device.number in records.skipped,
                       "%s: not said to be skipped" % want.spec)
        for round_number in range(1, scenario.rounds + 1):
            results = records.results_of(device.number, round_number)
            for test_id, (code, error) in wanted.items():
                result = results.get(test_id)
                if result is None:
                    verdict.problems.append("%s: test %d did not run in round %d"
                                            % (want.spec, test_id, round_number))
                    continue
                verdict.expect(result.verdict != "NONE", "%s: test %d reported nothing"
                               % (want.spec, test_id))
                verdict.expect(result.code == code and result.error == error,
                               "%s: test %d gave 0x%08X %r, expected 0x%08X %r"
                               % (want.spec, test_id, result.code, result.error, code, error))


def check_json(verdict: Verdict, done: diag_pass.PassRun, scenario: Scenario) -> None:
    """The JSON file was written and says what the text records say."""
    if done.json_error:
        verdict.problems.append(done.json_error)
        return
    text, data = done.text_records, done.records
    key = lambda r: (r.number, r.round, r.test_id, r.verdict, r.code, r.returned, r.name,
                     r.error)
    verdict.expect(sorted(map(key, text.results)) == sorted(map(key, data.results)),
                   "JSON results differ from the text records")
    verdict.expect(text.devices == data.devices, "JSON controllers differ from the text "
                   "records")
    verdict.expect(text.checks == data.checks, "JSON checks differ from the text records")
    with open(done.json_file, encoding="ascii") as handle:
        document = json.load(handle)
    verdict.expect(document["module"]["state"] == scenario.module_state,
                   "JSON module state %r" % document["module"]["state"])
    verdict.expect(bool(document["firmware"]["vendor"]) and
                   document["firmware"]["revision"] > 0, "JSON firmware %r"
                   % document["firmware"])
    # The X64 results name their architecture, in the JSON and in a text line; the
    # IA32 ones are as they always were, with neither.
    x64 = scenario.arch == "x64"
    verdict.expect(document.get("arch") == ("x64" if x64 else None),
                   "JSON arch %r in %s OVMF" % (document.get("arch"), scenario.arch))
    said = [line for line in text.lines if line.startswith("DIAG|ARCH|")]
    verdict.expect(said == (["DIAG|ARCH|x64"] if x64 else []),
                   "architecture lines %s in %s OVMF" % (said, scenario.arch))
    for number, pci_id in data.pci_ids.items():
        verdict.expect(pci_id is not None and re.match(r"^[0-9A-F]{4}:[0-9A-F]{4}$", pci_id),
                       "controller #%d: PCI ID %r" % (number, pci_id))


def check_runner(scenario: Scenario, done: diag_pass.PassRun,
                 partition: Optional[str] = None) -> Verdict:
    """Checks of a runner-driven scenario; partition is the unique GUID of the stick
    image's partition in a USB scenario."""
    verdict = Verdict()
    records = done.records
    if records.done is None:
        why = "timed out after %.0f s" % scenario.timeout if done.run.timed_out else \
            "no end marker (QEMU exit status %s)" % done.run.exit_code
        verdict.problems.append(why)
        return verdict
    verdict.expect(done.results_file is not None, "results file not read back from the ESP")
    for name, (passed, detail) in records.checks.items():
        verdict.expect(passed, "runner check %s failed: %s" % (name, detail))
    verdict.expect(records.done == "PASS", "runner ended with %s" % records.done)
    state = records.module[0] if records.module else None
    verdict.expect(state == scenario.module_state, "module %s (%s), expected %s"
                   % (state, records.module[1] if records.module else "", scenario.module_state))
    if scenario.module_status is not None:
        status = records.module[1] if records.module else None
        verdict.expect(status == scenario.module_status, "module status %r, expected %r"
                       % (status, scenario.module_status))
    check_json(verdict, done, scenario)
    for wanted in scenario.config_lines:
        verdict.expect(any("|".join(fields).startswith(wanted) for fields in records.config),
                       "no DIAG|CONFIG|%s line" % wanted)
    serial = [line.text.strip() for line in done.run.lines]
    if scenario.secure_boot:
        # The first boot enrols in setup mode and resets; the second runs the pass.
        verdict.expect("DIAG|SECUREBOOT|off|SecureBoot=0|SetupMode=1" in serial,
                       "the first boot was not in setup mode")
        verdict.expect("DIAG|ENROLL|done|user mode; resetting" in serial,
                       "the keys were not enrolled")
        verdict.expect(records.secure_boot == "on", "Secure Boot %s after the enrolment"
                       % records.secure_boot)
    else:
        verdict.expect(records.secure_boot == "off", "Secure Boot %s in a fresh store"
                       % records.secure_boot)
    if scenario.module_state == "load-failed" and scenario.module_status == REFUSED:
        verdict.expect(any(line.startswith("DIAG|NOTE|Secure Boot refused") for line in
                           records.lines), "the runner did not say that Secure Boot "
                           "refused the module")

    variables = records.variables
    if scenario.variables == "written":
        # The module's own directory, in which it finds the stand-in.
        directory = "/%s/" % diag_pass.layout(scenario.arch).directory
        verdict.expect(variables.get("boot-path") == directory,
                       "boot-path %r, expected %r" % (variables.get("boot-path"), directory))
        # The ESP is the disk fwrun.py places at slot 1e: a virtio-blk disk, or the
        # stick's partition on port 1 of the xHCI controller there.
        disk = "%s/Pci(%X|0)" % (ROOT_BRIDGE, fwrun.ESP_SLOT)
        device = variables.get("boot-device") or ""
        if scenario.usb:
            disk += "/Usb(0, 0)/HD(Part1,Sig%s)" % partition
        verdict.expect(device == disk, "boot-device %r, expected %r" % (device, disk))
        # Both with boot-services access only, whatever was stored before.
        for name in ("boot-device", "boot-path"):
            said = [t for t in records.lines if t.startswith("DIAG|VAR|%s|" % name)]
            verdict.expect(bool(said) and said[-1].split("|")[3].startswith("attributes 0x2,"),
                           "%s: %s, expected attributes 0x2" % (name, said))
    else:
        for name in ("boot-device", "boot-path", "TestSupport"):
            verdict.expect(variables.get(name, "missing") is None,
                           "variable %s is %r, expected absent" % (name, variables.get(name)))
    planted = [t for t in records.lines if t.startswith("DIAG|HOSTILE|")]
    wanted = ("hostile-runtime-files" in scenario.config) + \
        2 * ("stale-boot-variables" in scenario.config)
    verdict.expect(len(planted) == wanted and all(t.endswith("|Success") for t in planted),
                   "hostile variables planted: %s, expected %d" % (planted, wanted))
    transcript = [line.text.strip() for line in done.run.lines]
    for wanted in scenario.transcript:
        count = transcript.count(wanted)
        verdict.expect(count == 1, "transcript holds %r %d times, expected once" % (wanted, count))

    if scenario.module_state == "started":
        for name in ("driver-binding", "component-name-eng", "component-name-other",
                     "module-protocol", "unload", "protocols-removed", "no-handles-left",
                     "registrations-left"):
            verdict.expect(name in records.checks, "runner check %s missing" % name)
        if scenario.variables == "written":
            verdict.expect(variables.get("TestSupport") == "1",
                           "TestSupport count %r, expected 1" % variables.get("TestSupport"))
        verdict.expect(records.left is not None and not any(records.left.values()),
                       "left after unload: %s" % records.left)
        verdict.expect(records.pass_info.get("announcements") == "1",
                       "announcements %s, expected 1" % records.pass_info.get("announcements"))
        if scenario.stop_after is not None:
            verdict.expect(len(records.results) == scenario.stop_after and
                           records.results[-1].verdict != "PASS" and
                           any(line.startswith("DIAG|STOP|") for line in records.lines),
                           "stop-on-failure: %d results, the last %s" % (
                               len(records.results),
                               records.results[-1].verdict if records.results else "-"))
        else:
            check_devices(verdict, records, scenario)
    else:
        if scenario.module_state == "entry-failed":
            verdict.expect("no-binding-left" in records.checks, "no-binding-left check missing")
        verdict.expect(any(line.startswith("DIAG|CONNECT|done") for line in records.lines),
                       "no connect-all after the failed entry")
        verdict.expect(not records.devices, "controllers without a module: %d"
                       % len(records.devices))
    return verdict


# ---------------------------------------------------------------------------------------
# The UEFI Shell scenario: a conversation over the serial console
# ---------------------------------------------------------------------------------------

PROMPT = re.compile(r"(Shell|FS\d+:\\[^>]*)> *$")
# What the firmware prints when it faults; it stops answering afterwards.
SHELL_FAULT = re.compile(r"!!!!|ASSERT|Exception Type|CpuDeadLoop")
FAULT_GRACE_SECONDS = 3.0   # to collect the fault dump before the conversation ends


class ShellSession:
    """Types commands into the firmware's UEFI Shell over the serial port and collects
    what each prints. Uses fwrun.py's command line, ESP image and terminal reader."""

    def __init__(self, process: subprocess.Popen, deadline: float, log,
                 scenario: Optional["Scenario"] = None) -> None:
        self.process = process
        self.scenario = scenario
        self.deadline = deadline
        self.terminal = fwrun.Terminal()
        self.lines: List[str] = []
        self.log = log
        self.timed_out = False
        self.faulted = False

    def _read(self, until: Callable[[], bool]) -> bool:
        output = self.process.stdout.fileno()
        while not until():
            remaining = self.deadline - time.monotonic()
            if remaining <= 0:
                # After a fault the firmware never answers again: that is no timeout.
                self.timed_out = not self.faulted
                return False
            ready, _, _ = select.select([output], [], [], min(remaining, 1.0))
            if not ready:
                continue
            data = os.read(output, 65536)
            if not data:
                return False
            for text in self.terminal.feed(data):
                self.lines.append(text)
                self.log.write(text + "\n")
                if not self.faulted and SHELL_FAULT.search(text):
                    # The rest of the fault dump, then the conversation ends.
                    self.faulted = True
                    self.deadline = min(self.deadline, time.monotonic() + FAULT_GRACE_SECONDS)
            self.log.flush()
        return True

    def wait_prompt(self) -> bool:
        return self._read(lambda: PROMPT.search(self.terminal.pending) is not None)

    def wait_text(self, pattern: str) -> bool:
        regex = re.compile(pattern)
        start = len(self.lines)
        return self._read(lambda: any(regex.search(t) for t in self.lines[start:]) or
                          regex.search(self.terminal.pending) is not None)

    def command(self, text: str) -> List[str]:
        """Types text and Enter at the prompt; returns the lines printed until the next
        prompt (empty when the Shell never came back). Paths into \\EFI\\diags\\ are
        typed into the scenario's architecture's directory (arch_path)."""
        start = len(self.lines)
        arch = self.scenario.arch if self.scenario else fwrun.DEFAULT_ARCH
        for char in arch_path(text, arch) + "\r":
            self.process.stdin.write(char.encode())
            self.process.stdin.flush()
            time.sleep(0.01)
        # First the echoed command line ends, then the Shell prints and prompts again.
        if not self._read(lambda: len(self.lines) > start):
            return []
        if not self.wait_prompt():
            return []
        return self.lines[start:]


STARTUP_NSH = {
    # An engineer loads the stand-in first, then the module.
    "engineer": r"""@echo -off
fs0:
load fs0:\EFI\diags\Runtime_Files\EFI\Drivers\TestSupport.efi
load fs0:\EFI\diags\EthernetController.efi
drivers
connect -r
devtree
echo SCRIPT-DONE
""",
    # The module alone: it brings the stand-in in from its own directory.
    "bootstrap": r"""@echo -off
fs0:
load fs0:\EFI\diags\EthernetController.efi
drivers
echo SCRIPT-DONE
""",
}

MODULE_FILE = r"\EFI\diags\EthernetController.efi"


def arch_path(text: str, arch: str) -> str:
    """text with the IA32 directory \\EFI\\diags\\ replaced by arch's own (the Shell's
    commands and scripts are written for IA32)."""
    directory = "\\%s\\" % diag_pass.layout(arch).directory.replace("/", "\\")
    return text.replace("\\EFI\\diags\\", directory)


def module_handle(lines: List[str]) -> Optional[str]:
    """The handle number `drivers` gives EthernetController, or None."""
    handle = None
    for line in lines:
        if "EthernetController" in line:
            match = re.match(r"\s*([0-9A-Fa-f]+)\s", line)
            handle = match.group(1) if match else None
    return handle


def talk_engineer(session: "ShellSession", script: List[str], verdict: Verdict) -> None:
    """The commands an engineer would type after loading both drivers: the module must
    survive every one of them and the Shell must name it EthernetController."""
    loads = [t for t in script if re.search(r"Image .*loaded at", t)]
    verdict.expect(len(loads) == 2 and all("Success" in t for t in loads),
                   "load lines: %s" % loads)
    said: Dict[str, List[str]] = {"drivers": script}
    handle = module_handle(script)
    verdict.expect(handle is not None, "`drivers` does not list EthernetController")
    if handle is None:
        return
    steps = ["dh -d %s" % handle, "connect -r", "devtree", "dh -p PciIo"]
    for step in steps:
        said[step] = session.command(step)
    # A NIC controller: a PCI I/O handle that carries the property protocol.
    nic = None
    for line in said.get("dh -p PciIo", []):
        match = re.match(r"\s*([0-9A-Fa-f]+): .*6E62C1ED-93E4-4B54", line)
        if match and nic is None:
            nic = match.group(1)
    verdict.expect(nic is not None, "no NIC handle carries the property protocol")
    later = (["disconnect %s" % nic, "connect %s" % nic] if nic else []) + \
        ["reconnect -r", "dh -d %s" % handle, "devtree", "unload -n %s" % handle, "drivers"]
    steps += later
    for step in later:
        said[step] = session.command(step)
    for step in steps:
        if not said.get(step):
            verdict.problems.append("the Shell did not come back after %r" % step)
            break
    dh = " ".join(said.get("dh -d %s" % handle, []))
    verdict.expect("EthernetController" in dh, "`dh -d` does not name EthernetController")
    unload = " ".join(said.get("unload -n %s" % handle, []))
    verdict.expect("Success" in unload, "unload: %s" % unload.strip()[:200])
    after = " ".join(said.get("drivers", []))
    verdict.expect("EthernetController" not in after,
                   "EthernetController still listed after unload")
    # After unload the platform must still connect without the module.
    tail = session.command("connect -r")
    verdict.expect(bool(tail), "the Shell did not come back after the last connect")


def talk_bootstrap(session: "ShellSession", script: List[str], verdict: Verdict) -> None:
    """After the module brought the stand-in in by itself, the firmware's record of the
    module's image is intact: `drivers` shows its image name and `dh -v` its file path."""
    loads = [t for t in script if re.search(r"Image .*loaded at", t)]
    verdict.expect(len(loads) == 1 and "Success" in loads[0], "load lines: %s" % loads)
    handle = module_handle(script)
    verdict.expect(handle is not None, "`drivers` does not list EthernetController")
    if handle is None:
        return
    row = [t for t in script if "EthernetController" in t][-1]
    verdict.expect("EthernetController.efi" in row,
                   "`drivers` shows no image name for the module: %r" % row.strip())
    # The stand-in is no driver-model driver, so `drivers` does not list it; it
    # says when a module announced itself to it.
    verdict.expect(any("TS: module announced: EthernetController" in t for t in script),
                   "the bootstrapped stand-in did not see the module announced")
    dh = session.command("dh -v %s" % handle)
    verdict.expect(bool(dh), "the Shell did not come back after 'dh -v'")
    # The loaded image's own FilePath line, not the image device path above it.
    module_file = arch_path(MODULE_FILE, session.scenario.arch)
    file_path = re.compile(r"^\s*FilePath\.*:\s*%s\s*$" % re.escape(module_file))
    verdict.expect(any(file_path.match(t) for t in dh),
                   "`dh -v` shows no FilePath %s: %s" % (module_file, [t.strip() for t in dh
                                                                     if "FilePath" in t]))
    unload = " ".join(session.command("unload -n %s" % handle))
    verdict.expect("Success" in unload, "unload: %s" % unload.strip()[:200])


# ---- The unload, reconnect and network talks ------------------------------------------

TS_LOAD = r"load fs0:\EFI\diags\Runtime_Files\EFI\Drivers\TestSupport.efi"
UNLOADABLE_FILE = r"EFI\diags\Runtime_Files\EFI\Drivers\TestSupport-unloadable.efi"
MODULE_LOAD = r"load fs0:" + MODULE_FILE
SHELL_RUNNER_DIR = r"EFI\diags"   # not \EFI\BOOT\: the firmware starts the Shell
PROPERTY_GUID = "6E62C1ED-93E4-4B54-9D2A-C713ACA999C5"       # TEST_PROPERTY_PROTOCOL
TEST_SUPPORT_GUID = "77C56676-07B3-43F4-B390-195DB017AEAB"   # TEST_SUPPORT_PROTOCOL
TEST_MODULE_GUID = "FC9F6DC9-07AA-4313-A855-0B1906D75D0C"    # TEST_MODULE_PROTOCOL
ALREADY_LOADED = "EthernetController is already loaded; this copy is not started"
# The Shell's line for a load whose entry point returned EFI_ALREADY_STARTED.
REFUSED_LOAD = re.compile(r"^Image '.*EthernetController\.efi' error in StartImage: "
                          r"Already started$")
RECONNECTS = 20

STARTUP_NSH.update({
    # Two loads of the module: the second copy must refuse to start.
    "unload": "@echo -off\nfs0:\n%s\n%s\n%s\ndrivers\necho SCRIPT-DONE\n"
              % (TS_LOAD, MODULE_LOAD, MODULE_LOAD),
    # The test-only stand-in whose unload goes ahead with devices registered.
    "unloadable": "@echo -off\nfs0:\nload fs0:\\%s\n%s\nconnect -r\ndrivers\n"
                  "echo SCRIPT-DONE\n" % (UNLOADABLE_FILE, MODULE_LOAD),
    # Every reconnect disconnects the PCI bus: the NICs come back on new handles.
    "reconnect": "@echo -off\nfs0:\n%s\n%s\nconnect -r\nfor %%i run (1 %d)\n  reconnect -r\n"
                 "  echo RECONNECTED %%i\nendfor\ndrivers\necho SCRIPT-DONE\n"
                 % (TS_LOAD, MODULE_LOAD, RECONNECTS),
    # Nothing loaded and nothing connected yet: the talk measures first.
    "network": "@echo -off\nfs0:\necho SCRIPT-DONE\n",
})


class ShellGone(Exception):
    """The Shell stopped answering (a firmware fault or a hang): the talk ends."""


def ask(session: "ShellSession", verdict: "Verdict", command: str) -> List[str]:
    """Types command and returns what it printed; ends the talk when the Shell does
    not come back."""
    lines = session.command(command)
    if not lines:
        verdict.problems.append("the Shell did not come back after %r" % command)
        raise ShellGone()
    return lines


def dh_handles(lines: List[str]) -> Dict[str, str]:
    """The handles of a `dh -p` dump, each with the rest of its line (its protocols
    and the tail of its device path)."""
    handles = {}
    for text in lines:
        match = re.match(r"^\s*([0-9A-F]+): (.*)$", text)
        if match:
            handles[match.group(1)] = match.group(2)
    return handles


def shell_path(location: str) -> str:
    """The Shell's text of a device path the module writes as location:
    Acpi(PNP0A03,0)/Pci(1|0) is PciRoot(0x0)/Pci(0x1,0x0) there."""
    text = location.replace("Acpi(PNP0A03,0)", "PciRoot(0x0)")
    return re.sub(r"Pci\(([0-9A-F]+)\|([0-9A-F]+)\)", r"Pci(0x\1,0x\2)", text)


def path_shown(rest: str, path: str) -> bool:
    """TRUE when a `dh` line shows the device path text path; `dh` cuts a long path
    to its tail, which it marks with a leading "..": then the tail must match."""
    match = re.search(r"DevicePath\((.*?)\)(?= |$)", rest)
    if not match:
        return False
    shown = match.group(1)
    return path.endswith(shown[2:]) if shown.startswith("..") else path == shown


def nic_handles(session: "ShellSession", verdict: "Verdict", nics: List[str]) -> Dict[str, str]:
    """The live NIC handles by `dh -p PciIo`, each with the NIC it is: the PCI I/O
    handle whose device path is the NIC's location."""
    found = {}
    for handle, rest in dh_handles(ask(session, verdict, "dh -p PciIo")).items():
        for want in expected_nics(nics, session.scenario.arch):
            if path_shown(rest, shell_path(want.location)):
                found[handle] = want.spec
    verdict.expect(sorted(found.values()) == sorted(nics),
                   "`dh -p PciIo` shows the NICs %s, expected %s" % (sorted(found.values()),
                                                                    sorted(nics)))
    return found


def check_tested_nics(session: "ShellSession", verdict: "Verdict", nics: List[str],
                      when: str) -> None:
    """The property protocol (one per device the stand-in holds) is on exactly the
    live NIC handles, and each of those carries PCI I/O: no NIC is untested and no
    device is left on a dead handle."""
    live = nic_handles(session, verdict, nics)
    devices = dh_handles(ask(session, verdict, "dh -p " + PROPERTY_GUID))
    dead = sorted(h for h, rest in devices.items() if "PCIIO" not in rest.split())
    verdict.expect(not dead, "%s: devices on dead handles (no PCI I/O): %s" % (when, dead))
    untested = sorted(h for h in live if h not in devices)
    verdict.expect(not untested, "%s: live NICs without a device: %s" % (when, ", ".join(
        "%s (%s)" % (h, live[h]) for h in untested)))
    others = sorted(h for h in devices if h not in live)
    verdict.expect(not others, "%s: devices on handles that are no live NIC: %s"
                   % (when, others))


def module_rows(lines: List[str]) -> List[List[str]]:
    """The `drivers` rows of EthernetController, split in columns: handle, version,
    type, configuration, diagnostics, #devices, #children, name, image."""
    return [text.split() for text in lines if re.match(r"^\s*[0-9A-F]+ .*EthernetController",
                                                        text)]


def managed(lines: List[str]) -> List[str]:
    """The controller handles `dh -d` lists under "Managing"."""
    after = False
    handles = []
    for text in lines:
        if re.match(r"^\s*Managing\s*:", text):
            after = True
        if after:
            handles += re.findall(r"Ctrl\[([0-9A-F]+)\]", text)
    return handles


def check_module_holds(session: "ShellSession", verdict: "Verdict", when: str) -> str:
    """`drivers` lists the module once, managing one controller, and `dh -d` names
    that controller: the handle that carries the test-support protocol. Returns the
    module's handle."""
    rows = module_rows(ask(session, verdict, "drivers"))
    verdict.expect(len(rows) == 1, "%s: `drivers` lists EthernetController %d times"
                   % (when, len(rows)))
    if not rows:
        raise ShellGone()
    handle, devices = rows[-1][0], rows[-1][5]
    support = sorted(dh_handles(ask(session, verdict, "dh -p " + TEST_SUPPORT_GUID)))
    manages = managed(ask(session, verdict, "dh -d %s" % handle))
    verdict.expect(devices == "1" and manages == support and len(support) == 1,
                   "%s: `drivers` says the module manages %s controllers, `dh -d` names %s, "
                   "the test-support protocol is on %s" % (when, devices, manages or "none",
                                                            support or "no handle"))
    return handle


def image_handle(session: "ShellSession", verdict: "Verdict", name: str) -> str:
    """The handle of the loaded image whose file name ends in name (`dh -p
    LoadedImage`)."""
    for handle, rest in dh_handles(ask(session, verdict, "dh -p LoadedImage")).items():
        if re.search(r"LoadedImage\(.*\\%s\)" % re.escape(name), rest):
            return handle
    verdict.problems.append("`dh -p LoadedImage` shows no image %s" % name)
    raise ShellGone()


def unload(session: "ShellSession", verdict: "Verdict", handle: str, wanted: str,
           what: str) -> List[str]:
    """Unloads an image and expects the Shell's status text wanted."""
    lines = ask(session, verdict, "unload -n %s" % handle)
    said = [m.group(1) for m in (re.search(r"Unload - Handle \[[0-9A-F]+\] Result (.*)\.$", t)
                                 for t in lines) if m]
    verdict.expect(said == [wanted], "%s: unload said %s, expected %r" % (what, said or
                                                                          lines[1:3], wanted))
    return lines


def load(session: "ShellSession", verdict: "Verdict", command: str) -> None:
    lines = ask(session, verdict, command)
    verdict.expect(any(re.search(r"^Image '.*' loaded at .* - Success$", t) for t in lines),
                   "%r: %s" % (command, [t for t in lines if t.startswith("Image")]))


def no_devices(session: "ShellSession", verdict: "Verdict", when: str) -> None:
    devices = sorted(dh_handles(ask(session, verdict, "dh -p " + PROPERTY_GUID)))
    verdict.expect(not devices, "%s: devices still on %s" % (when, devices))


def load_both(session: "ShellSession", verdict: "Verdict", when: str):
    """Loads the stand-in and the module and connects: the module's and the stand-in's
    image handles, the module checked to hold the stand-in."""
    load(session, verdict, TS_LOAD)
    load(session, verdict, MODULE_LOAD)
    ask(session, verdict, "connect -r")
    module = check_module_holds(session, verdict, when)
    return module, image_handle(session, verdict, "TestSupport.efi")


def unload_and_connect(session: "ShellSession", verdict: "Verdict", handle: Optional[str],
                       expected: str, what: str) -> None:
    """Unloads the image of handle (its Shell status must read expected), then connect -r."""
    unload(session, verdict, handle, expected, what)
    ask(session, verdict, "connect -r")


def talk_unload(session: "ShellSession", script: List[str], verdict: "Verdict") -> None:
    """Two loads, then the module and the stand-in unloaded in every order: as a user
    crashed the platform (a copy of the module, the stand-in, then connect -r); the
    module first with connect -r between and after; the stand-in first, refused while
    the module has devices registered; and the stand-in after a disconnect made the
    module let go of it, with the module then running without it."""
    loads = [t for t in script if t.startswith("Image '")]
    verdict.expect(len(loads) == 3 and all(t.endswith(" - Success") for t in loads[:2]) and
                   REFUSED_LOAD.match(loads[-1]) is not None,
                   "the second load of the module was not refused: %s" % loads)
    said = [t for t in script if t.strip() == ALREADY_LOADED]
    verdict.expect(len(said) == 1, "the refusal line %r came %d times" % (ALREADY_LOADED,
                                                                          len(said)))
    rows = module_rows(script)
    verdict.expect(len(rows) == 1, "`drivers` lists EthernetController %d times after two "
                   "loads" % len(rows))
    if not rows:
        return
    announced = sorted(dh_handles(ask(session, verdict, "dh -p " + TEST_MODULE_GUID)))
    verdict.expect(announced == [rows[0][0]], "TEST_MODULE_PROTOCOL on %s, expected only on "
                   "the module's handle %s" % (announced, rows[0][0]))

    # A copy of the module (the one `drivers` lists last), at once the stand-in, then
    # connect -r: no copy may be left calling the stand-in.
    support = image_handle(session, verdict, "TestSupport.efi")
    ask(session, verdict, "connect -r")
    unload(session, verdict, rows[-1][0], "Success", "the module")
    unload(session, verdict, support, "Success", "the stand-in at once after the module")
    ask(session, verdict, "connect -r")
    verdict.expect(not module_rows(ask(session, verdict, "drivers")),
                   "EthernetController still listed after its unload")
    no_devices(session, verdict, "after both unloads")

    # The module first, connect -r between and after.
    module, support = load_both(session, verdict, "loaded again")
    unload_and_connect(session, verdict, module, "Success", "the module first")
    unload_and_connect(session, verdict, support, "Success", "the stand-in after the module")

    # The stand-in first: refused while the module has devices registered.
    module, support = load_both(session, verdict, "loaded a third time")
    unload_and_connect(session, verdict, support, "Access Denied",
                       "the stand-in with devices registered")
    check_tested_nics(session, verdict, session.scenario.nics, "after the refused unload")
    unload_and_connect(session, verdict, module, "Success", "the module after the refusal")
    unload_and_connect(session, verdict, support, "Success", "the stand-in after the module")

    # A disconnect of everything stops the module on the stand-in's handle: it lets
    # go of every device, so the stand-in may go while the module stays.
    module, support = load_both(session, verdict, "loaded a fourth time")
    ask(session, verdict, "disconnect -r")
    unload_and_connect(session, verdict, support, "Success", "the stand-in after disconnect -r")
    no_devices(session, verdict, "the module without a stand-in")
    unload_and_connect(session, verdict, module, "Success", "the module without a stand-in")


def talk_unloadable(session: "ShellSession", script: List[str], verdict: "Verdict") -> None:
    """The test-only stand-in goes away while the module has devices registered: the
    firmware stops the module on its handle first, the module releases everything
    (the stand-in frees nothing of it), then connect -r and the module's unload."""
    loads = [t for t in script if t.startswith("Image '")]
    verdict.expect(len(loads) == 2 and all(t.endswith(" - Success") for t in loads),
                   "load lines: %s" % loads)
    rows = module_rows(script)
    verdict.expect(len(rows) == 1, "`drivers` lists EthernetController %d times" % len(rows))
    if not rows:
        return
    nics = session.scenario.nics
    check_tested_nics(session, verdict, nics, "before the unload")
    support = image_handle(session, verdict, "TestSupport-unloadable.efi")
    lines = unload(session, verdict, support, "Success", "the unloadable stand-in")
    left = [t.strip() for t in lines if t.startswith("TS: unload: ")]
    verdict.expect(left == ["TS: unload: 0 devices and 0 registrations left"],
                   "the module did not release everything before the stand-in went: %s"
                   % (left or "no count"))
    no_devices(session, verdict, "after the stand-in's unload")
    manages = managed(ask(session, verdict, "dh -d %s" % rows[0][0]))
    verdict.expect(not manages, "the module still manages %s after the stand-in went"
                   % manages)
    ask(session, verdict, "connect -r")
    no_devices(session, verdict, "connect -r without a stand-in")
    unload(session, verdict, rows[0][0], "Success", "the module after the stand-in")
    ask(session, verdict, "connect -r")
    verdict.expect(not module_rows(ask(session, verdict, "drivers")),
                   "EthernetController still listed after its unload")


def talk_reconnect(session: "ShellSession", script: List[str], verdict: "Verdict") -> None:
    """After 20 reconnects (each gives the NICs new handles) the stand-in holds one
    device per live NIC and none on a dead handle, and the module manages the
    stand-in's handle alone; the runner, started from the Shell, finds the module
    loaded, uses it, tests every live NIC once and leaves everything as it was."""
    reconnects = sum(1 for t in script if re.match(r"^RECONNECTED \d+$", t.strip()))
    verdict.expect(reconnects >= RECONNECTS, "%d reconnects seen, expected %d"
                   % (reconnects, RECONNECTS))
    nics = session.scenario.nics
    check_tested_nics(session, verdict, nics, "after %d reconnects" % RECONNECTS)
    check_module_holds(session, verdict, "after %d reconnects" % RECONNECTS)

    ask(session, verdict, "map -r")
    ask(session, verdict, "fs0:")
    runner = diag_pass.layout(session.scenario.arch).runner_image
    said = ask(session, verdict, "fs0:\\%s\\%s" % (SHELL_RUNNER_DIR, runner))
    records = diag_pass.parse_records(said)
    verdict.expect(records.done == "PASS", "the runner ended with %s" % records.done)
    verdict.expect(records.module == ("already-loaded", "Success"),
                   "the runner's module record %s, expected already-loaded" % (records.module,))
    for name in ("driver-binding", "component-name-eng", "module-protocol"):
        verdict.expect(name in records.checks, "runner check %s missing" % name)
    for name, (passed, detail) in records.checks.items():
        verdict.expect(passed, "runner check %s failed: %s" % (name, detail))
    verdict.expect(records.pass_info.get("devices") == str(len(nics)),
                   "the stand-in held %s devices for %d NICs" % (records.pass_info.get("devices"),
                                                                 len(nics)))
    check_devices(verdict, records, session.scenario)

    check_tested_nics(session, verdict, nics, "after the pass")
    module = check_module_holds(session, verdict, "after the pass")
    unload(session, verdict, module, "Success", "the module after the pass")
    ask(session, verdict, "connect -r")
    no_devices(session, verdict, "after the module's unload")


def snp_nics(session: "ShellSession", verdict: "Verdict") -> tuple:
    """The NICs with a Simple Network handle, by the MAC address node that ends the
    device path of each NIC's network handle (`dh -p SimpleNetwork`), and the number
    of handles that carry Simple Network."""
    lines = ask(session, verdict, "dh -p SimpleNetwork")
    macs = set()
    for rest in dh_handles(lines).values():
        for mac in re.findall(r"/MAC\(([0-9A-F]{12}),0x[0-9A-F]+\)\)(?= |$)", rest):
            macs.add(":".join(mac[i:i + 2] for i in range(0, 12, 2)))
    return tuple(sorted(macs)), len(dh_handles(lines))


def talk_network(session: "ShellSession", script: List[str], verdict: "Verdict") -> None:
    """The network stack binds the same NICs with the module as without it, whether
    the module is loaded before the NICs are connected or after."""
    nics = session.scenario.nics
    wanted = tuple(sorted((fwrun.parse_nic(n).mac or fwrun.default_mac(i)).upper()
                          for i, n in enumerate(nics)
                          if has_network_driver(fwrun.parse_nic(n), session.scenario.arch)))
    untouched = snp_nics(session, verdict)
    verdict.expect(untouched == ((), 0), "before any connect the firmware had Simple Network "
                   "on %s: the module would not be loaded before the network stack"
                   % (untouched,))
    load(session, verdict, TS_LOAD)
    load(session, verdict, MODULE_LOAD)
    ask(session, verdict, "connect -r")
    before = snp_nics(session, verdict)
    check_tested_nics(session, verdict, nics, "the module loaded first")
    module = module_rows(ask(session, verdict, "drivers"))
    if not module:
        verdict.problems.append("`drivers` does not list EthernetController")
        return
    unload(session, verdict, module[0][0], "Success", "the module")
    ask(session, verdict, "reconnect -r")
    without = snp_nics(session, verdict)
    no_devices(session, verdict, "without the module")
    ask(session, verdict, "map -r")
    load(session, verdict, MODULE_LOAD)
    ask(session, verdict, "connect -r")
    after = snp_nics(session, verdict)
    check_tested_nics(session, verdict, nics, "the module loaded after the network stack")
    print("network: NICs with Simple Network (MACs, Simple Network handles): module loaded "
          "first %s, without the module %s, module loaded after %s" % (before, without, after))
    verdict.expect(without[0] == wanted, "without the module Simple Network is on %s, "
                   "expected %s (the virtio-net NICs)" % (without[0], wanted))
    verdict.expect(before == without, "the module loaded first: %s, without it: %s"
                   % (before, without))
    verdict.expect(after == without, "the module loaded after the network stack: %s, "
                   "without it: %s" % (after, without))


SHELL_TALKS = {"engineer": talk_engineer, "bootstrap": talk_bootstrap, "unload": talk_unload,
               "unloadable": talk_unloadable, "reconnect": talk_reconnect,
               "network": talk_network}


def run_shell(scenario: Scenario, images: str, out: str,
              test_images: Optional[str] = None) -> Verdict:
    """Loads drivers with the Shell's own commands (no runner in \\EFI\\BOOT\\ on the
    ESP, so the firmware starts its Shell) from the scenario's startup.nsh, then has the
    scenario's talk type the rest; a firmware fault or a Shell that stops answering
    fails it. test_images is the directory of the test-only images
    (TestSupport-unloadable.efi)."""
    verdict = Verdict()
    esp_tree = os.path.join(out, "esp")
    arch = scenario.arch
    diag_pass.lay_out_esp(images, esp_tree, runner=False, testsupport=scenario.testsupport,
                          config=scenario.config if scenario.shell_runner else None,
                          arch=arch)
    extra = []
    if scenario.shell_runner:
        runner = diag_pass.layout(arch).runner_image
        extra.append((os.path.join(images, runner), SHELL_RUNNER_DIR + "\\" + runner))
    if scenario.unloadable:
        extra.append((os.path.join(test_images or "", "TestSupport-unloadable.efi"),
                      UNLOADABLE_FILE))
    extra = [(source, arch_path("\\" + target, arch)[1:]) for source, target in extra]
    for source, target in extra:
        if not os.path.isfile(source):
            raise fwrun.FwRunError("%s not found: run `make images test-images` first" % source)
        path = os.path.join(esp_tree, *target.split("\\"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copyfile(source, path)
    with open(os.path.join(esp_tree, "startup.nsh"), "w") as handle:
        handle.write(arch_path(STARTUP_NSH[scenario.shell], arch).replace("\n", "\r\n"))
    serial_log = os.path.join(out, "serial.log")
    with tempfile.TemporaryDirectory(prefix="fwshell-") as work, \
            open(serial_log, "w", encoding="utf-8") as log:
        vars_file = fwrun.fresh_vars(arch, work)
        esp = os.path.join(work, "esp.img")
        fwrun.build_esp_image(esp_tree, esp)
        command = fwrun.qemu_command(scenario.nics, esp_image=esp, vars_file=vars_file,
                                     arch=arch)
        process = subprocess.Popen(command, cwd=work, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        session = ShellSession(process, time.monotonic() + scenario.timeout, log, scenario)
        try:
            # startup.nsh loads the drivers and lists them; the countdown before it
            # is skipped with a key press. Then the conversation goes on by hand,
            # since the Shell's handle numbers are only known once it printed them.
            if session.wait_text(r"Press ESC in \d+ seconds"):
                process.stdin.write(b"\r")
                process.stdin.flush()
            if not session.wait_text(r"^SCRIPT-DONE") or not session.wait_prompt():
                verdict.problems.append("startup.nsh did not run to its end")
                return verdict
            try:
                SHELL_TALKS[scenario.shell](session, session.lines[:], verdict)
            except ShellGone:
                pass
        finally:
            if session.timed_out:
                verdict.problems.append("timed out after %.0f s" % scenario.timeout)
            fwrun._stop(process)
        bad = [t for t in session.lines if SHELL_FAULT.search(t)]
        verdict.expect(not bad, "firmware fault: %s" % "; ".join(bad[:3]))
        if verdict.problems:
            verdict.problems.append("last transcript lines:\n" + "\n".join(
                "  | " + t for t in session.lines[-fwrun.TAIL_LINES:]))
    return verdict


@dataclass
class ImageDirs:
    """One architecture's image directories: the images, their signed copies (Secure
    Boot scenarios) and the test-only images."""
    images: str
    signed: Optional[str] = None
    test_images: Optional[str] = None


def run_scenario(scenario: Scenario, dirs: Dict[str, ImageDirs], out: str,
                 keys: Optional[str] = None) -> Verdict:
    """Runs one scenario with the image directories of its architecture (the stick
    takes both architectures' images); its files go to out/<name>/."""
    where = os.path.join(out, scenario.name)
    if os.path.exists(where):
        shutil.rmtree(where)
    os.makedirs(where)
    own = dirs[scenario.arch]
    if scenario.shell:
        return run_shell(scenario, own.images, where, own.test_images)
    if (scenario.signed or scenario.secure_boot) and not (own.signed and keys):
        raise fwrun.FwRunError("%s needs --signed%s and --keys (tools/sign.sh)" % (
            scenario.name, "" if scenario.arch == fwrun.DEFAULT_ARCH else "-" + scenario.arch))
    runner_name = diag_pass.layout(scenario.arch).runner_image
    if scenario.usb:
        stick = os.path.join(where, "diag-usb.img")
        partition = str(usb_image.build({a: d.images for a, d in dirs.items()},
                                        stick)).upper()
        done = diag_pass.run_pass(own.images, scenario.nics, where, timeout=scenario.timeout,
                                  disk_image=stick, disk_offset=usb_image.PARTITION_OFFSET,
                                  boot_disk="usb", arch=scenario.arch)
    else:
        partition = None
        config = scenario.config + (["soak=%d" % scenario.soak] if scenario.soak else [])
        runner_image = None
        if scenario.machinery:
            runner_image = os.path.join(own.test_images or "", test_runner(scenario.arch))
            if not os.path.isfile(runner_image):
                raise fwrun.FwRunError("%s not found: run `make test-images` first"
                                       % runner_image)
        signed = tuple(runner_name if name == RUNNER else name for name in scenario.signed)
        done = diag_pass.run_pass(own.images, scenario.nics, where, config=config,
                                  module=scenario.module, testsupport=scenario.testsupport,
                                  timeout=scenario.timeout, signed_images=own.signed,
                                  signed=signed,
                                  keys=keys if scenario.secure_boot else None,
                                  no_reboot=not scenario.secure_boot,
                                  runner_image=runner_image, arch=scenario.arch)
    diag_pass.write_junit(done, os.path.join(where, "junit.xml"), "fw-" + scenario.name)
    if scenario.soak:
        verdict = check_soak(scenario, done)
    elif scenario.nvram:
        verdict = check_nvram(scenario, done)
    else:
        verdict = check_runner(scenario, done, partition)
    if verdict.problems and done.records.done is None:
        verdict.problems.append("last transcript lines:\n" + "\n".join(
            "  | " + t for t in done.run.tail()))
    return verdict


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--images", default="build/efi")
    parser.add_argument("--signed", help="directory of the signed images (tools/sign.sh)")
    parser.add_argument("--keys", help="directory of the test key set (tools/sign.sh)")
    parser.add_argument("--test-images", help="directory of the test-only images (make "
                        "test-images; default: efi-test beside --images)")
    parser.add_argument("--images-x64", help="the X64 images (default: efi-x64 beside "
                        "--images)")
    parser.add_argument("--signed-x64", help="directory of the signed X64 images")
    parser.add_argument("--test-images-x64", help="the X64 test-only images (default: "
                        "efi-test-x64 beside --images)")
    parser.add_argument("--out", default=os.path.join("build", "fw"))
    parser.add_argument("--list", action="store_true", help="list the scenarios")
    parser.add_argument("--ctest", action="store_true", help="list the scenarios make test "
                        "runs, one \"NAME SECONDS\" line each (CTest's time limit)")
    parser.add_argument("names", nargs="*", help="scenarios to run (default: all)")
    args = parser.parse_args(argv)
    if args.list:
        for scenario in SCENARIOS:
            print("%-27s %s  [%s]" % (scenario.name, scenario.what, " ".join(scenario.nics)))
        return 0
    if args.ctest:
        for scenario in SCENARIOS:
            print("%s %d" % (scenario.name, scenario.ctest_timeout))
        return 0
    chosen = [s for s in SCENARIOS + SOAK_SCENARIOS
              if s.name in args.names or (not args.names and s not in SOAK_SCENARIOS)]
    unknown = set(args.names) - {s.name for s in SCENARIOS + SOAK_SCENARIOS}
    if unknown:
        print("fw_scenarios: unknown scenario(s): %s" % " ".join(sorted(unknown)),
              file=sys.stderr)
        return 2
    beside = os.path.dirname(os.path.abspath(args.images))
    dirs = {"ia32": ImageDirs(args.images, args.signed,
                              args.test_images or os.path.join(beside, "efi-test")),
            "x64": ImageDirs(args.images_x64 or os.path.join(beside, "efi-x64"),
                             args.signed_x64,
                             args.test_images_x64 or os.path.join(beside, "efi-test-x64"))}
    failed = 0
    for scenario in chosen:
        start = time.monotonic()
        try:
            verdict = run_scenario(scenario, dirs, args.out, args.keys)
        except fwrun.FwRunError as error:
            verdict = Verdict()
            verdict.problems.append(str(error))
        seconds = time.monotonic() - start
        status = "PASS" if not verdict.problems else "FAIL"
        print("%-4s %-27s %5.1f s  %s" % (status, scenario.name, seconds, scenario.what),
              flush=True)
        for problem in verdict.problems:
            print("       " + problem.replace("\n", "\n       "))
        failed += bool(verdict.problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
