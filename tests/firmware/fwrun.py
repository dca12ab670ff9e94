#!/usr/bin/env python3
"""Boot OVMF under QEMU (q35, SMM, TCG) and capture the serial transcript.

Two firmware builds, chosen by architecture: IA32 OVMF (package ovmf-ia32, the
default) and x64 OVMF (package ovmf). The x64 build runs the option ROMs of QEMU's
NICs (package ipxe-qemu), whose network drivers are x64 code, so there a NIC keeps
QEMU's own ROM unless its description says otherwise; the IA32 build could not run
them, and there a NIC gets no ROM unless its description names one.

The runner builds an EFI system partition (ESP) from a host directory tree, gives the
firmware a fresh copy of the variable store, places the requested NICs on socket-less
hub ports (no frame ever leaves the machine), and watches the firmware console on the
serial port until an end marker appears, QEMU exits by itself, or a timeout expires.
Files the firmware wrote to the ESP can be fetched back afterwards.

The firmware boots \\EFI\\BOOT\\BOOTIA32.EFI (x64: BOOTX64.EFI) from the ESP when it is there;
otherwise
its built-in UEFI Shell starts and runs \\startup.nsh. docs/firmware-notes.md has the
measured behaviour of this firmware and QEMU.

Command line (see --help):

    fwrun.py --esp-dir ESP --nic virtio-net-pci@port:4 --marker DIAG-END --timeout 300
    fwrun.py --startup-nsh run.nsh --fetch 'out.txt=/tmp/out.txt' --nic e1000
    fwrun.py --nic e1000e@bridge --print-cmdline
    fwrun.py --arch x64 --esp-dir ESP --nic e1000 --marker DIAG-END

As a module:

    import fwrun
    result = fwrun.run(esp_dir="build/esp", nics=["virtio-net-pci@port:4"],
                       marker="DIAG-END", timeout=300)
    if not result.ok:
        print("\\n".join(result.tail()))

NIC description (repeatable --nic, or strings/NicSpec objects in the API):

    MODEL[@PLACEMENT][,KEY=VALUE]...

    MODEL       a QEMU NIC device model: virtio-net-pci, e1000, e1000e, ...
    PLACEMENT   root     on the PCI Express root complex (pcie.0), the default
                port:W   behind its own pcie-root-port whose link width is xW,
                         W one of 1 2 4 8 12 16 32 (QEMU's x-width property)
                bridge   on the secondary bus of a conventional PCI-to-PCI bridge
                         (QEMU's pci-bridge, 1b36:0001, no PCI Express capability)
                         that sits on the root complex
    mac=MAC     the station address; by default NIC number i (counting from 0 in the
                order given) gets 52:54:00:fe:HH:LL with HHLL = i + 1
    speed=S     port placement only: the root port's link speed in GT/s, one of
                2_5 5 8 16 (QEMU's x-speed property; QEMU's default is 16)
    romfile=F   attach option ROM file F; romfile=default keeps QEMU's own choice of
                ROM (the iPXE image for that model), romfile=none gives it none. Without
                this key the firmware's architecture decides: no option ROM on IA32, so
                only the firmware's own drivers can bind the NIC; QEMU's ROM on x64.

Root-complex slots are handed out from 01 upwards in the order the NICs are given:
a root NIC or a root port takes one slot each, and the first bridge NIC takes one slot
for a bridge that the next 31 bridge NICs share (slots 00-1f of its bus; a further
bridge for every 32). That leaves 29 slots (01-1d) for root NICs, root ports and
bridges together. The ESP disk sits at slot 1e; the root ports are chassis 1 with
slot and port numbers 1, 2, ... in order. The firmware has I/O space for only 9 ports
or bridges whose NICs have an I/O BAR (e1000, e1000e, virtio-net-pci on a bridge);
beyond that it silently drops NICs (docs/firmware-notes.md, "More than ten NICs").
"""

import argparse
import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from typing import Callable, Iterable, List, NamedTuple, Optional, Sequence, TextIO, Union

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
# The ESP layout and FAT writing are shared with the stick image (tools/usb_image.py);
# FwRunError is their one error type.
from esp_layout import DEFAULT_ESP_MIB, EspError as FwRunError  # noqa: E402
from esp_layout import build_esp_image, copy_tree_to_fat, fetch_file  # noqa: E402
from esp_layout import mtools as _mtools  # noqa: E402

QEMU = "qemu-system-x86_64"


class Firmware(NamedTuple):
    """One OVMF build: its code and its empty variable store (setup mode, Secure Boot
    off until keys are enrolled), the Debian package that ships them, the runner file
    it boots from \\EFI\\BOOT\\, and whether a NIC keeps QEMU's option ROM by default."""
    arch: str
    title: str
    code: str
    vars: str
    package: str
    boot_file: str
    option_roms: bool


# Both are the Secure Boot capable builds, which need SMM; with an empty store they
# boot with Secure Boot off until keys are enrolled.
FIRMWARE = {
    "ia32": Firmware("ia32", "IA32 OVMF", "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd",
                     "/usr/share/OVMF/OVMF32_VARS_4M.fd", "ovmf-ia32", "BOOTIA32.EFI", False),
    "x64": Firmware("x64", "x64 OVMF", "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd",
                    "/usr/share/OVMF/OVMF_VARS_4M.fd", "ovmf", "BOOTX64.EFI", True),
}
ARCHES = tuple(FIRMWARE)
DEFAULT_ARCH = "ia32"


def firmware(arch: str) -> Firmware:
    """The OVMF build of an architecture; raises FwRunError for an unknown one."""
    if arch not in FIRMWARE:
        raise FwRunError("architecture must be one of %s" % " ".join(ARCHES))
    return FIRMWARE[arch]

ESP_SLOT = 0x1E             # pcie.0 slot of the ESP disk, out of the way of the NICs
FIRST_ROOT_SLOT = 0x01      # slot 00 is the host bridge
LAST_ROOT_SLOT = 0x1D       # slot 1f holds the ICH9 LPC/SATA/SMBus functions
FIRST_BRIDGE_SLOT = 0x00
LAST_BRIDGE_SLOT = 0x1F

PORT_WIDTHS = (1, 2, 4, 8, 12, 16, 32)
PORT_SPEEDS = ("2_5", "5", "8", "16")

DEFAULT_MEMORY_MIB = 256
DEFAULT_TIMEOUT = 600.0
TAIL_LINES = 40

# The Shell's startup countdown, e.g. "Press ESC in 5 seconds to skip startup.nsh or
# any other key to continue." Any key but ESC ends the countdown and runs the script.
COUNTDOWN_PROMPT = re.compile(r"Press ESC in \d+ seconds? to skip startup\.nsh")
COUNTDOWN_KEY = b"\r"

STOP_GRACE_SECONDS = 10.0   # how long QEMU gets to quit on SIGTERM before SIGKILL

# The firmware drives the serial port as a PC-ANSI terminal: one byte per character,
# code page 437 above 0x7f (box drawing). Every byte decodes, none spans two reads.
CONSOLE_ENCODING = "cp437"


# ---------------------------------------------------------------------------------------
# NIC descriptions
# ---------------------------------------------------------------------------------------

@dataclass(frozen=True)
class NicSpec:
    """One NIC: device model, where it sits, and its optional properties.

    width and speed are only meaningful for placement "port". romfile None leaves the
    choice to the firmware's architecture (nic_device_args), "none" means no option ROM
    at all, "default" keeps QEMU's own ROM, anything else is a ROM file path.
    """
    model: str
    placement: str = "root"
    width: Optional[int] = None
    speed: Optional[str] = None
    mac: Optional[str] = None
    romfile: Optional[str] = None

    def __str__(self) -> str:
        text = self.model
        if self.placement == "port":
            text += "@port:%d" % self.width
        elif self.placement != "root":
            text += "@" + self.placement
        for key in ("mac", "speed", "romfile"):
            value = getattr(self, key)
            if value is not None:
                text += ",%s=%s" % (key, value)
        return text


_MODEL_RE = re.compile(r"^[A-Za-z0-9][A-Za-z0-9_.-]*$")
_MAC_RE = re.compile(r"^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$")


def parse_nic(text: str) -> NicSpec:
    """Parse one NIC description in the text form described in the module help.

    Returns the NicSpec; raises FwRunError naming the offending part on bad input.
    """
    head, *options = text.split(",")
    model, _, where = head.partition("@")
    if not _MODEL_RE.match(model):
        raise FwRunError("NIC %r: bad model name %r" % (text, model))

    placement, width = (where or "root"), None
    if placement.startswith("port:"):
        placement, width_text = placement.split(":", 1)
        if not width_text.isdigit() or int(width_text) not in PORT_WIDTHS:
            raise FwRunError("NIC %r: port width must be one of %s"
                             % (text, " ".join(map(str, PORT_WIDTHS))))
        width = int(width_text)
    elif placement not in ("root", "bridge"):
        raise FwRunError("NIC %r: placement must be root, port:W or bridge" % text)

    values = {}
    for option in options:
        key, eq, value = option.partition("=")
        if key not in ("mac", "speed", "romfile") or not eq:
            raise FwRunError("NIC %r: unknown option %r (mac=, speed=, romfile=)"
                             % (text, option))
        if key in values:
            raise FwRunError("NIC %r: %s given twice" % (text, key))
        values[key] = value
    if "mac" in values and not _MAC_RE.match(values["mac"]):
        raise FwRunError("NIC %r: MAC must read like 52:54:00:12:34:56" % text)
    if "speed" in values:
        if placement != "port":
            raise FwRunError("NIC %r: speed= needs the port:W placement" % text)
        if values["speed"] not in PORT_SPEEDS:
            raise FwRunError("NIC %r: speed must be one of %s"
                             % (text, " ".join(PORT_SPEEDS)))
    if values.get("romfile") == "":
        raise FwRunError("NIC %r: romfile= needs a file or 'default'" % text)
    return NicSpec(model, placement, width, values.get("speed"),
                   values.get("mac"), values.get("romfile"))


def _as_nics(nics: Iterable[Union[str, NicSpec]]) -> List[NicSpec]:
    """Accept NIC descriptions as text or NicSpec objects; return NicSpec objects."""
    return [nic if isinstance(nic, NicSpec) else parse_nic(nic) for nic in nics]


def default_mac(index: int) -> str:
    """The station address NIC number index gets when its description names none."""
    return "52:54:00:fe:%02x:%02x" % ((index + 1) >> 8 & 0xFF, (index + 1) & 0xFF)


def nic_device_args(nics: Iterable[Union[str, NicSpec]],
                    option_roms: bool = False) -> List[str]:
    """QEMU arguments that create the given NICs, their hub ports and their bridges.

    Every NIC i gets netdev "net<i>" on hub 0 and device id "nic<i>"; root port i of
    the run is "rp<i>" with chassis 1, slot i+1 and port number i+1. A NIC whose
    description names no ROM keeps QEMU's own when option_roms is set, else gets none.
    Raises FwRunError when the root complex runs out of slots or two NICs share a MAC.
    """
    specs = _as_nics(nics)
    args: List[str] = []
    next_root_slot = FIRST_ROOT_SLOT
    port_count = 0
    bridge_count = 0
    bridge_slot = LAST_BRIDGE_SLOT    # forces a bridge to be created for the first NIC
    macs = set()

    def take_root_slot() -> int:
        nonlocal next_root_slot
        if next_root_slot > LAST_ROOT_SLOT:
            raise FwRunError("no free slot left on the root complex (%d slots)"
                             % (LAST_ROOT_SLOT - FIRST_ROOT_SLOT + 1))
        next_root_slot += 1
        return next_root_slot - 1

    for index, nic in enumerate(specs):
        mac = (nic.mac or default_mac(index)).lower()
        if mac in macs:
            raise FwRunError("NIC %d (%s): MAC %s is already in use" % (index, nic, mac))
        macs.add(mac)

        if nic.placement == "root":
            where = "bus=pcie.0,addr=%02x.0" % take_root_slot()
        elif nic.placement == "port":
            port = "rp%d" % port_count
            port_count += 1
            root_port = ("pcie-root-port,id=%s,bus=pcie.0,addr=%02x.0,chassis=1,"
                         "slot=%d,port=%d,x-width=%d"
                         % (port, take_root_slot(), port_count, port_count, nic.width))
            if nic.speed is not None:
                root_port += ",x-speed=" + nic.speed
            args += ["-device", root_port]
            where = "bus=%s,addr=00.0" % port
        else:
            if bridge_slot == LAST_BRIDGE_SLOT:
                # Without its hot-plug controller the bridge is a bare PCI-to-PCI
                # bridge: no BAR or interrupt of its own to blur the NICs' picture.
                bridge = "pcibr%d" % bridge_count
                bridge_count += 1
                args += ["-device", "pci-bridge,id=%s,bus=pcie.0,addr=%02x.0,"
                         "chassis_nr=%d,shpc=off" % (bridge, take_root_slot(), bridge_count)]
                bridge_slot = FIRST_BRIDGE_SLOT
            else:
                bridge_slot += 1
            where = "bus=%s,addr=%02x.0" % (bridge, bridge_slot)

        device = "%s,id=nic%d,netdev=net%d,mac=%s,%s" % (nic.model, index, index, mac, where)
        romfile = nic.romfile or ("default" if option_roms else "none")
        if romfile == "none":
            device += ",romfile="
        elif romfile != "default":
            device += ",romfile=" + romfile
        args += ["-netdev", "hubport,id=net%d,hubid=0" % index, "-device", device]
    return args


# ---------------------------------------------------------------------------------------
# QEMU command line
# ---------------------------------------------------------------------------------------

BOOT_DISKS = ("virtio", "usb")


def boot_disk_args(esp_image: str, boot_disk: str = "virtio") -> List[str]:
    """QEMU arguments for the boot disk at slot 1e: a virtio-blk disk, or a USB
    mass-storage stick on an xHCI controller ("usb")."""
    drive = ["-drive", "if=none,id=esp,format=raw,file=%s" % esp_image]
    if boot_disk == "virtio":
        return drive + ["-device", "virtio-blk-pci,drive=esp,bus=pcie.0,addr=%02x.0,"
                        "bootindex=0" % ESP_SLOT]
    if boot_disk == "usb":
        return drive + ["-device", "qemu-xhci,id=xhci,bus=pcie.0,addr=%02x.0" % ESP_SLOT,
                        "-device", "usb-storage,bus=xhci.0,port=1,drive=esp,removable=on,"
                        "bootindex=0"]
    raise FwRunError("boot disk must be one of %s" % " ".join(BOOT_DISKS))


def qemu_command(nics: Iterable[Union[str, NicSpec]] = (), *,
                 esp_image: str = "esp.img", vars_file: str = "OVMF_VARS.fd",
                 memory_mib: int = DEFAULT_MEMORY_MIB, boot_disk: str = "virtio",
                 no_reboot: bool = True, arch: str = DEFAULT_ARCH,
                 qemu_args: Sequence[str] = ()) -> List[str]:
    """The full QEMU argument vector for a run with the given NICs in arch's OVMF.

    esp_image is the FAT image of the ESP (or the whole disk image holding it) and
    vars_file the run's private copy of the variable store; the defaults are
    placeholders, good for printing a scenario's command line. The serial port is
    QEMU's standard input and output. boot_disk chooses how the disk is attached
    (boot_disk_args); no_reboot=False lets a reset boot the firmware again in the
    same run (a key enrolment resets once), so only a power-off ends QEMU by itself.
    qemu_args are appended last (make bench counts guest instructions with -icount).
    """
    build = firmware(arch)
    return [
        QEMU,
        # -nodefaults: no default NIC (which would use host networking), no VGA, no
        # monitor, no default serial port; everything the run needs is listed below.
        "-nodefaults",
        # This firmware build needs SMM: with smm=off it prints nothing at all.
        "-machine", "q35,smm=on",
        "-accel", "tcg",
        "-m", str(memory_mib),
        "-display", "none",
        # Let only SMM code write the flash, so the variable store is protected the way
        # the secure-boot build expects (it boots without this too, less protected).
        "-global", "driver=cfi.pflash01,property=secure,value=on",
        "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=%s" % build.code,
        "-drive", "if=pflash,format=raw,unit=1,file=%s" % vars_file,
        # bootindex makes QEMU hand the firmware a boot order; the firmware then drops
        # the network boot options it would otherwise try (minutes of PXE and HTTP
        # timeouts per NIC) and keeps the ESP and the built-in Shell. It also connects
        # only the boot devices: no driver is bound to a NIC until something calls
        # ConnectController (the Shell's connect, or the code under test).
    ] + boot_disk_args(esp_image, boot_disk) + [
        "-chardev", "stdio,id=serial0,signal=off",
        "-serial", "chardev:serial0",
    ] + (
        # A reset request (reset without -s, or a triple fault) ends the run instead of
        # booting the firmware again.
        ["-no-reboot"] if no_reboot else []
    ) + nic_device_args(nics, build.option_roms) + list(qemu_args)


# ---------------------------------------------------------------------------------------
# Serial transcript
# ---------------------------------------------------------------------------------------

class Terminal:
    """Turns the firmware's terminal output (ANSI/VT100 escapes) into plain text lines.

    The firmware repaints with cursor positioning, so this keeps just enough screen
    state to tell a rewrite of the current row (the Shell's countdown) from a jump to
    another row: CR and cursor moves within a row overwrite, LF and a move to another
    row end the line. Colours and modes are dropped. Blank lines are kept only where the
    firmware sent a line feed, so repainted empty screen areas leave no trace.
    """

    _MAX_ESCAPE = 32    # longer "sequences" are noise; drop them instead of waiting

    def __init__(self) -> None:
        self._line: List[str] = []
        self._col = 0
        self._row = 1
        self._escape = ""

    @property
    def pending(self) -> str:
        """The text of the line being written, not yet ended by the firmware."""
        return "".join(self._line).rstrip()

    def feed(self, data: bytes) -> List[str]:
        """Consume raw serial bytes; return the lines they completed."""
        done: List[str] = []
        for char in data.decode(CONSOLE_ENCODING):
            if self._escape:
                self._escape += char
                self._escape_step(done)
            elif char == "\x1b":
                self._escape = char
            elif char == "\n":
                self._end_line(done, keep_blank=True)
                self._row += 1
            elif char == "\r":
                self._col = 0
            elif char == "\b":
                self._col = max(0, self._col - 1)
            elif char == "\t":
                self._put(" " * (8 - self._col % 8))
            elif char >= " " and char != "\x7f":
                self._put(char)
        return done

    def flush(self) -> List[str]:
        """End the stream: return the unterminated last line, if it holds any text."""
        done: List[str] = []
        self._end_line(done, keep_blank=False)
        return done

    def _put(self, text: str) -> None:
        for char in text:
            if self._col < len(self._line):
                self._line[self._col] = char
            else:
                self._line.extend(" " * (self._col - len(self._line)))
                self._line.append(char)
            self._col += 1

    def _end_line(self, done: List[str], keep_blank: bool) -> None:
        text = "".join(self._line).rstrip()
        if text or keep_blank:
            done.append(text)
        self._line = []
        self._col = 0

    def _escape_step(self, done: List[str]) -> None:
        """Act on self._escape once it forms a complete sequence."""
        seq = self._escape
        if len(seq) == 2 and seq[1] != "[":
            self._escape = ""               # two-character sequence, e.g. ESC c
            return
        if len(seq) > self._MAX_ESCAPE:
            self._escape = ""
            return
        final = seq[-1]
        if len(seq) < 3 or not "\x40" <= final <= "\x7e":
            return                          # CSI parameters still coming
        self._escape = ""
        params = seq[2:-1]
        if final in "Hf":
            row_text, _, col_text = params.partition(";")
            row = int(row_text) if row_text.isdigit() else 1
            col = int(col_text) if col_text.isdigit() else 1
            if row != self._row:
                self._end_line(done, keep_blank=False)
                self._row = row
            self._col = max(0, col - 1)
        elif final == "J":
            self._end_line(done, keep_blank=False)
        elif final == "K":
            del self._line[self._col:]


class TranscriptLine(NamedTuple):
    """One transcript line and the seconds since QEMU started when it was completed."""
    seconds: float
    text: str


@dataclass
class RunResult:
    """What a run produced.

    exit_code is QEMU's exit status when it stopped by itself (power-off, reset with
    -no-reboot, start-up error) and None when the runner stopped it. fetched maps each
    fetched ESP path to the host path written; fetch_errors maps the ones that failed
    to the reason.
    """
    command: List[str]
    lines: List[TranscriptLine] = field(default_factory=list)
    raw: bytes = b""
    marker: Optional[str] = None
    marker_seen: bool = False
    timed_out: bool = False
    exit_code: Optional[int] = None
    elapsed: float = 0.0
    fetched: dict = field(default_factory=dict)
    fetch_errors: dict = field(default_factory=dict)
    qemu_stderr: str = ""

    @property
    def transcript(self) -> str:
        """The plain-text transcript, one line per firmware line."""
        return "".join(line.text + "\n" for line in self.lines)

    @property
    def ok(self) -> bool:
        """The marker was seen in time, or with no marker: QEMU ended by itself, status 0."""
        if self.timed_out:
            return False
        return self.marker_seen if self.marker else self.exit_code == 0

    @property
    def outcome(self) -> str:
        """How the run ended, in a few words."""
        if self.timed_out:
            return "timed out after %.0f s" % self.elapsed
        if self.marker_seen:
            return "marker seen after %.1f s" % self.elapsed
        text = "QEMU exited with status %d after %.1f s" % (self.exit_code, self.elapsed)
        return text + (" before the marker appeared" if self.marker else "")

    def tail(self, count: int = TAIL_LINES) -> List[str]:
        """The last count transcript lines."""
        return [line.text for line in self.lines[-count:]]


# ---------------------------------------------------------------------------------------
# ESP
# ---------------------------------------------------------------------------------------

def _stage_esp(esp_dir: Optional[str], startup_nsh: Optional[str], stage: str) -> None:
    """Lay out the ESP tree in stage: a copy of esp_dir plus startup.nsh at its root."""
    if esp_dir is not None:
        if not os.path.isdir(esp_dir):
            raise FwRunError("ESP directory %s does not exist" % esp_dir)
        shutil.copytree(esp_dir, stage, dirs_exist_ok=True)
    if startup_nsh is not None:
        for name in os.listdir(stage):
            if name.lower() == "startup.nsh":   # FAT ignores case; keep only ours
                os.remove(os.path.join(stage, name))
        shutil.copyfile(startup_nsh, os.path.join(stage, "startup.nsh"))


# ---------------------------------------------------------------------------------------
# The run
# ---------------------------------------------------------------------------------------

def _stop(process: subprocess.Popen) -> None:
    """Ask QEMU to quit (SIGTERM makes it flush its disks and exit); kill it if it hangs."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(STOP_GRACE_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def fresh_vars(arch: str, work: str) -> str:
    """Copy arch's empty variable store into work, so that every run starts from
    scratch; returns the copy's path. Raises FwRunError when the firmware or QEMU is
    not installed."""
    build = firmware(arch)
    if shutil.which(QEMU) is None:
        raise FwRunError("%s not found: install Debian's qemu-system-x86" % QEMU)
    for path in (build.code, build.vars):
        if not os.path.isfile(path):
            raise FwRunError("%s not found: install Debian's %s" % (path, build.package))
    vars_file = os.path.join(work, os.path.basename(build.vars))
    shutil.copyfile(build.vars, vars_file)
    return vars_file


def run(esp_dir: Optional[str] = None, *,
        startup_nsh: Optional[str] = None,
        nics: Iterable[Union[str, NicSpec]] = (),
        marker: Optional[str] = None,
        timeout: float = DEFAULT_TIMEOUT,
        fetch: Sequence[tuple] = (),
        esp_size_mib: int = DEFAULT_ESP_MIB,
        memory_mib: int = DEFAULT_MEMORY_MIB,
        skip_countdown: bool = True,
        disk_image: Optional[str] = None,
        disk_offset: int = 0,
        boot_disk: str = "virtio",
        no_reboot: bool = True,
        arch: str = DEFAULT_ARCH,
        log_path: Optional[str] = None,
        raw_log_path: Optional[str] = None,
        on_line: Optional[Callable[[TranscriptLine], None]] = None,
        report: Optional[TextIO] = sys.stderr,
        qemu_args: Sequence[str] = ()) -> RunResult:
    """Boot the firmware once and return what happened.

    esp_dir     host directory copied to the ESP root (may hold EFI/BOOT/BOOTIA32.EFI
                or, for x64, EFI/BOOT/BOOTX64.EFI)
    startup_nsh file copied to \\startup.nsh (replacing one from esp_dir)
    nics        NIC descriptions, text or NicSpec
    marker      stop as soon as a transcript line begins with this text (leading blanks
                ignored; only completed lines count)
    timeout     seconds from QEMU's start until the run is abandoned
    fetch       (esp_path, host_path) pairs copied out of the ESP after QEMU stopped
    esp_size_mib    ESP image size; it grows when the tree needs more room
    memory_mib  guest memory
    skip_countdown  answer the Shell's startup.nsh countdown with a key press
    disk_image  a ready disk image to boot (a copy of it) instead of an ESP built
                from esp_dir; disk_offset is its FAT file system's byte offset
    boot_disk   "virtio" (virtio-blk) or "usb" (a USB stick on xHCI)
    no_reboot   False: a reset boots the firmware again within the run
    arch        the firmware's architecture: "ia32" or "x64" (FIRMWARE)
    log_path, raw_log_path  files for the plain transcript and the raw serial bytes
    on_line     called with every transcript line as it completes
    report      where a failed run's last 40 lines go; None for silence
    qemu_args   extra QEMU arguments, appended to the command line
    """
    nic_specs = _as_nics(nics)      # bad descriptions fail before anything is built
    firmware(arch)
    with tempfile.TemporaryDirectory(prefix="fwrun-") as work:
        vars_file = fresh_vars(arch, work)
        esp_image = os.path.join(work, "esp.img")
        if disk_image is not None:
            if not os.path.isfile(disk_image):
                raise FwRunError("disk image %s does not exist" % disk_image)
            shutil.copyfile(disk_image, esp_image)   # the firmware writes to it
        else:
            stage = os.path.join(work, "esp")
            os.mkdir(stage)
            _stage_esp(esp_dir, startup_nsh, stage)
            build_esp_image(stage, esp_image, esp_size_mib)
        command = qemu_command(nic_specs, esp_image=esp_image, vars_file=vars_file,
                               memory_mib=memory_mib, boot_disk=boot_disk,
                               no_reboot=no_reboot, arch=arch, qemu_args=qemu_args)
        result = RunResult(command=command, marker=marker)
        _watch(result, work, timeout, skip_countdown, log_path, raw_log_path, on_line)
        for esp_path, host_path in fetch:
            try:
                fetch_file(esp_image, esp_path, host_path, disk_offset)
                result.fetched[esp_path] = host_path
            except FwRunError as error:
                result.fetch_errors[esp_path] = str(error)

    if report is not None and not result.ok:
        report.write("fwrun: %s\n" % result.outcome)
        if result.lines:
            report.write("fwrun: last %d transcript lines:\n" % TAIL_LINES)
            report.writelines("  | %s\n" % text for text in result.tail())
        if result.qemu_stderr.strip():
            report.write("fwrun: QEMU said:\n%s\n" % result.qemu_stderr.rstrip())
    return result


def _watch(result: RunResult, work: str, timeout: float, skip_countdown: bool,
           log_path: Optional[str], raw_log_path: Optional[str],
           on_line: Optional[Callable[[TranscriptLine], None]]) -> None:
    """Start QEMU, follow its serial output until marker, exit or timeout; fill result."""
    terminal = Terminal()
    raw = bytearray()
    countdown_answered = not skip_countdown
    stderr_path = os.path.join(work, "qemu.stderr")
    log = open(log_path, "w", encoding="utf-8") if log_path else None
    raw_log = open(raw_log_path, "wb") if raw_log_path else None

    def take(lines: List[str], now: float) -> None:
        for text in lines:
            line = TranscriptLine(round(now, 3), text)
            result.lines.append(line)
            if log:
                log.write(text + "\n")
                log.flush()
            if on_line:
                on_line(line)
            if result.marker and text.lstrip().startswith(result.marker):
                result.marker_seen = True

    try:
        with open(stderr_path, "wb") as stderr:
            start = time.monotonic()
            # QEMU stays in the caller's process group, so a Ctrl-C or a kill of the
            # group stops it along with the runner.
            process = subprocess.Popen(result.command, cwd=work, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=stderr)
        try:
            output = process.stdout.fileno()
            while not result.marker_seen:
                remaining = start + timeout - time.monotonic()
                if remaining <= 0:
                    result.timed_out = True
                    break
                ready, _, _ = select.select([output], [], [], remaining)
                if not ready:
                    continue
                data = os.read(output, 65536)
                now = time.monotonic() - start
                if not data:                # QEMU closed the serial port: it has exited
                    result.exit_code = process.wait()
                    break
                raw += data
                if raw_log:
                    raw_log.write(data)
                    raw_log.flush()
                take(terminal.feed(data), now)
                if not countdown_answered and COUNTDOWN_PROMPT.search(terminal.pending):
                    countdown_answered = True
                    try:
                        process.stdin.write(COUNTDOWN_KEY)
                        process.stdin.flush()
                    except BrokenPipeError:
                        pass                # QEMU just exited; the next read ends the loop
        finally:
            _stop(process)
            process.stdin.close()
            process.stdout.close()
            result.elapsed = round(time.monotonic() - start, 3)
        # The line still being written shows where a stuck run stopped (a prompt).
        take(terminal.flush(), result.elapsed)
    finally:
        for handle in (log, raw_log):
            if handle:
                handle.close()
    result.raw = bytes(raw)
    with open(stderr_path, encoding="utf-8", errors="replace") as stderr:
        result.qemu_stderr = stderr.read()


# ---------------------------------------------------------------------------------------
# Command line
# ---------------------------------------------------------------------------------------

def _fetch_pair(text: str) -> tuple:
    esp_path, eq, host_path = text.partition("=")
    if not eq or not esp_path or not host_path:
        raise argparse.ArgumentTypeError("expected ESP_PATH=HOST_PATH, got %r" % text)
    return esp_path, host_path


def _nic_arg(text: str) -> NicSpec:
    try:
        return parse_nic(text)
    except FwRunError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def main(argv: Optional[Sequence[str]] = None) -> int:
    """CLI entry: 0 when the run succeeded and every fetch worked, 1 when not, 2 when the
    run could not be set up (bad arguments, missing tools or firmware, ESP build error)."""
    parser = argparse.ArgumentParser(
        description="Boot OVMF (IA32 or x64) in QEMU (q35, SMM, TCG) and capture the serial "
                    "transcript. NIC SPEC: MODEL[@root|@port:W|@bridge][,mac=MAC]"
                    "[,speed=S][,romfile=FILE|default]; details at the top of fwrun.py.")
    parser.add_argument("--arch", choices=ARCHES, default=DEFAULT_ARCH,
                        help="the firmware's architecture (default %(default)s)")
    parser.add_argument("--esp-dir", metavar="DIR",
                        help="host directory copied to the ESP root")
    parser.add_argument("--startup-nsh", metavar="FILE",
                        help="file copied to \\startup.nsh on the ESP")
    parser.add_argument("--nic", metavar="SPEC", action="append", type=_nic_arg,
                        default=[], help="add a NIC (repeatable)")
    parser.add_argument("--marker", metavar="TEXT",
                        help="stop with success when a transcript line begins with TEXT")
    parser.add_argument("--timeout", metavar="SEC", type=float, default=DEFAULT_TIMEOUT,
                        help="abandon the run after SEC seconds (default %(default)s)")
    parser.add_argument("--fetch", metavar="ESP_PATH=HOST_PATH", action="append",
                        type=_fetch_pair, default=[],
                        help="copy a file out of the ESP after the run (repeatable)")
    parser.add_argument("--log", metavar="FILE", help="write the plain transcript here")
    parser.add_argument("--raw-log", metavar="FILE", help="write the raw serial bytes here")
    parser.add_argument("--esp-size", metavar="MIB", type=int, default=DEFAULT_ESP_MIB,
                        help="ESP image size in MiB (default %(default)s, grows to fit)")
    parser.add_argument("--memory", metavar="MIB", type=int, default=DEFAULT_MEMORY_MIB,
                        help="guest memory in MiB (default %(default)s)")
    parser.add_argument("--wait-countdown", action="store_true",
                        help="let the Shell's 5 s startup.nsh countdown run out")
    parser.add_argument("--quiet", action="store_true",
                        help="do not echo transcript lines to standard output")
    parser.add_argument("--print-cmdline", action="store_true",
                        help="print the QEMU command line for the NICs and exit")
    args = parser.parse_args(argv)

    try:
        if args.print_cmdline:
            print(shlex.join(qemu_command(args.nic, memory_mib=args.memory, arch=args.arch)))
            return 0
        echo = None if args.quiet else (lambda line: print(line.text, flush=True))
        result = run(args.esp_dir, startup_nsh=args.startup_nsh, nics=args.nic,
                     marker=args.marker, timeout=args.timeout, fetch=args.fetch,
                     esp_size_mib=args.esp_size, memory_mib=args.memory,
                     skip_countdown=not args.wait_countdown, arch=args.arch,
                     log_path=args.log, raw_log_path=args.raw_log, on_line=echo)
    except FwRunError as error:
        print("fwrun: %s" % error, file=sys.stderr)
        return 2
    except KeyboardInterrupt:       # QEMU got the Ctrl-C too; run() has cleaned up
        print("fwrun: interrupted", file=sys.stderr)
        return 130

    for esp_path, host_path in result.fetched.items():
        print("fwrun: fetched %s to %s" % (esp_path, host_path), file=sys.stderr)
    for esp_path, reason in result.fetch_errors.items():
        print("fwrun: fetch %s failed: %s" % (esp_path, reason), file=sys.stderr)
    print("fwrun: %s, %d lines, %s" % (result.outcome, len(result.lines),
                                       "ok" if result.ok else "FAILED"), file=sys.stderr)
    return 0 if result.ok and not result.fetch_errors else 1


def _exit_on_sigterm(signum, frame) -> None:
    # Leave through the finally clauses, which stop QEMU and remove the work directory.
    sys.exit(128 + signum)


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)   # "fwrun.py ... | head" ends quietly
    signal.signal(signal.SIGTERM, _exit_on_sigterm)
    sys.exit(main())
