#!/usr/bin/env python3
"""A full diagnostic pass in QEMU with OVMF: what `make run` calls.

    diag_pass.py --images build/efi [--nics "SPEC SPEC ..."] [--out build/run/NAME]
    diag_pass.py --arch x64 --images build/efi-x64 [--nics ...]

Lays out an EFI system partition (IA32; for x64 the runner is \\EFI\\BOOT\\BOOTX64.EFI,
the directory \\EFI\\diags-x64\\ and the results \\diag-results-x64.*)

    \\EFI\\BOOT\\BOOTIA32.EFI                                 the runner
    \\EFI\\diags\\EthernetController.efi                      the test module
    \\EFI\\diags\\Runtime_Files\\EFI\\Drivers\\TestSupport.efi  the stand-in test-support driver

boots it in that architecture's OVMF through fwrun.py (q35 with SMM, TCG, no host
networking; x64 with QEMU's NIC option ROMs), waits for the runner's end marker,
reads back \\diag-results.txt and \\diag-results.json from the FAT image, prints the results table from the JSON and writes, next to the serial
transcript, a JUnit XML file from the same data: one test case per controller, test
and round, and one per runner check. The JSON file is the one source of both: a run
whose JSON is missing or of another shape has no table, and its JUnit report says
why. The text file is the reader's copy on the stick; of it only the test-support
log is used here, as the log lines a failed test case carries.

NIC specifications are fwrun.py's form, MODEL[@root|@port:W|@bridge][,mac=MAC], several
separated by blanks or ";"; the environment variable NICS is read when --nics is not
given. Default: two virtio-net-pci behind PCI Express root ports of widths 1 and 4,
and one e1000 on the root complex. The table's first line names the architecture.

The parser (parse_records) is shared with fw_scenarios.py.
"""

import argparse
import json
import os
import re
import shutil
import sys
import time
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import fwrun  # noqa: E402
from esp_layout import (CONFIG_FILE, KEY_FILES, KEYS_DIR, MODULE_FILE,  # noqa: E402,F401
                        PARTITION_OFFSET, RUNNER_FILE, TESTSUPPORT_FILE, lay_out_esp,
                        layout)

DEFAULT_NICS = ["virtio-net-pci@port:1", "virtio-net-pci@port:4", "e1000"]
MARKER = "DIAG|DONE"
RESULTS_FILE = "diag-results.txt"
JSON_FILE = "diag-results.json"
DEFAULT_TIMEOUT = 240.0


# Log lines of the stand-in: "[TXT2 #1] text" for a module's LogPrint.
LOG_LINE = re.compile(r"^\[(TXT[0-9?]) (#\d+|[0-9A-F]{8})\] ?(.*)$")


@dataclass
class Device:
    number: int
    location: str
    vendor: str
    model: str
    mac: str
    cls: str


@dataclass
class Result:
    number: int
    test_id: int
    verdict: str       # PASS, FAIL or NONE (the test reported nothing)
    code: int
    returned: int
    name: str
    error: str
    round: int = 1


@dataclass
class Records:
    """What one run of the runner said, read from its DIAG| lines."""
    started: bool = False
    done: Optional[str] = None         # PASS or FAIL from the end marker
    checks: Dict[str, tuple] = field(default_factory=dict)   # name -> (passed, detail)
    module: Optional[tuple] = None     # (state, detail): started, entry-failed, load-failed
    variables: Dict[str, Optional[str]] = field(default_factory=dict)  # None: absent
    devices: Dict[int, Device] = field(default_factory=dict)
    results: List[Result] = field(default_factory=list)
    left: Optional[Dict[str, int]] = None
    pass_info: Dict[str, str] = field(default_factory=dict)
    log: Dict[int, List[str]] = field(default_factory=dict)  # device number -> log lines
    test_log: Dict[tuple, List[str]] = field(default_factory=dict)  # (device, test) -> lines
    ts_lines: List[str] = field(default_factory=list)        # the stand-in's own lines
    lines: List[str] = field(default_factory=list)           # every DIAG line
    secure_boot: Optional[str] = None  # on, off or absent (DIAG|SECUREBOOT)
    rounds: int = 0                    # rounds begun (DIAG|ROUND)
    skipped: List[int] = field(default_factory=list)         # controllers not chosen
    config: List[List[str]] = field(default_factory=list)    # DIAG|CONFIG fields
    pci_ids: Dict[int, Optional[str]] = field(default_factory=dict)  # JSON only
    arch: Optional[str] = None         # the JSON's "arch" (the IA32 runner writes none)

    def results_of(self, number: int, round: int = 1) -> Dict[int, Result]:
        return {r.test_id: r for r in self.results if r.number == number and r.round == round}

    def device_at(self, location: str) -> Optional[Device]:
        for device in self.devices.values():
            if device.location == location:
                return device
        return None


def _int(text: str, base: int = 10) -> int:
    try:
        return int(text, base)
    except ValueError:
        return -1


def parse_records(lines: List[str]) -> Records:
    """Read the runner's DIAG| records and the stand-in's log lines from text lines."""
    records = Records()
    running: Dict[int, int] = {}     # device number -> test being run
    round_now = 1
    for raw in lines:
        line = raw.strip()
        log = LOG_LINE.match(line)
        if log:
            tag = log.group(2)
            number = int(tag[1:]) if tag.startswith("#") else 0
            text = "[%s] %s" % (log.group(1), log.group(3))
            records.log.setdefault(number, []).append(text)
            if number in running:
                records.test_log.setdefault((number, running[number]), []).append(text)
            continue
        if line.startswith("TS: "):
            records.ts_lines.append(line)
            match = re.match(r"TS: #(\d+) ", line)
            if match:
                number = int(match.group(1))
                records.log.setdefault(number, []).append(line)
                run = re.match(r"TS: #\d+ run test (\d+):", line)
                if run:
                    running[number] = int(run.group(1))
                if number in running:
                    records.test_log.setdefault((number, running[number]), []).append(line)
            continue
        if not line.startswith("DIAG|"):
            continue
        records.lines.append(line)
        fields = line.split("|")
        kind = fields[1] if len(fields) > 1 else ""
        if kind == "START":
            records.started = True
        elif kind == "DONE" and len(fields) > 2:
            records.done = fields[2]
        elif kind == "CHECK" and len(fields) >= 4:
            records.checks[fields[2]] = (fields[3] == "PASS", "|".join(fields[4:]))
        elif kind == "MODULE" and len(fields) >= 3 and fields[2] != "image":
            records.module = (fields[2], "|".join(fields[3:]))
        elif kind == "VAR" and len(fields) >= 5:
            # DIAG|VAR|name|detail|value; detail "absent: status" has no value.
            value = "|".join(fields[4:])
            records.variables[fields[2]] = None if fields[3].startswith("absent") else value
        elif kind == "DEVICE" and len(fields) >= 8:
            # DIAG|DEVICE|number|vendor|model|mac|class|location (may hold "|")
            number = _int(fields[2])
            records.devices[number] = Device(number, "|".join(fields[7:]), *fields[3:7])
        elif kind == "RESULT" and len(fields) >= 9:
            records.results.append(Result(_int(fields[2]), _int(fields[3]), fields[4],
                                          _int(fields[5], 16), _int(fields[6], 16),
                                          fields[7], "|".join(fields[8:]), round_now))
        elif kind == "ROUND" and len(fields) >= 3:
            round_now = _int(fields[2])
            records.rounds = max(records.rounds, round_now)
        elif kind == "SECUREBOOT" and len(fields) >= 3:
            records.secure_boot = fields[2]
        elif kind == "SKIP" and len(fields) >= 3:
            records.skipped.append(_int(fields[2]))
        elif kind == "CONFIG":
            records.config.append(fields[2:])
        elif kind == "LEFT":
            records.left = {}
            for item in fields[2:]:
                key, _, value = item.partition("=")
                records.left[key] = _int(value)
        elif kind == "PASS":
            for item in fields[2:]:
                key, _, value = item.partition("=")
                records.pass_info[key] = value
    return records


class JsonError(Exception):
    """The results file is not the document the runner writes."""


def results_from_json(document: dict) -> Records:
    """The results as the runner's JSON file holds them, and nothing else: controllers
    (and those not chosen), results, checks, rounds, Secure Boot, the module's state
    and the verdict. Raises JsonError on a document of another shape."""
    try:
        records = Records()
        for controller in document["controllers"]:
            number = int(controller["number"])
            props = controller["properties"]
            records.devices[number] = Device(number, props["location"], props["vendor"],
                                             props["model"], props["mac-address"],
                                             props["class"])
            records.pci_ids[number] = controller["pci_id"]
            if not controller["chosen"]:
                records.skipped.append(number)
            for result in controller["results"]:
                records.results.append(Result(number, int(result["id"]), result["verdict"],
                                              int(result["code"]), int(result["returned"]),
                                              result["name"], result["error"],
                                              int(result["round"])))
        for check in document["checks"]:
            records.checks[check["name"]] = (bool(check["passed"]), check["detail"])
        records.rounds = int(document["rounds"])
        secure = document["secure_boot"]
        records.secure_boot = "absent" if secure is None else ("on" if secure else "off")
        records.module = (document["module"]["state"], document["module"]["status"])
        records.done = document["verdict"]
        records.arch = document.get("arch")
    except (KeyError, TypeError, ValueError, AttributeError) as error:
        raise JsonError("%s: unexpected shape (%s)" % (JSON_FILE, error)) from None
    return records


def with_results(text: Records, results: Records) -> Records:
    """The text records with the devices, results and checks (and rounds, Secure Boot
    and PCI IDs) of the JSON results: what the scenarios check."""
    records = Records(**{name: getattr(text, name) for name in text.__dataclass_fields__})
    for name in ("devices", "results", "checks", "pci_ids", "rounds", "secure_boot", "arch"):
        setattr(records, name, getattr(results, name))
    return records


def split_nics(text: Optional[str]) -> List[str]:
    """NIC specifications from a blank- or ';'-separated text."""
    if not text:
        return []
    return [part for part in re.split(r"[\s;]+", text.strip()) if part]


@dataclass
class PassRun:
    run: fwrun.RunResult
    records: Records
    out: str
    serial_log: str
    results_file: Optional[str]
    junit: Optional[str] = None
    json_file: Optional[str] = None
    json_error: Optional[str] = None       # why the JSON could not be used
    text_records: Optional[Records] = None  # from the text file and transcript alone
    results: Optional[Records] = None       # from the JSON file alone
    arch: str = fwrun.DEFAULT_ARCH          # the firmware's architecture


def run_pass(images: str, nics: List[str], out: str, *, config: Optional[List[str]] = None,
             module: bool = True, testsupport: bool = True, timeout: float = DEFAULT_TIMEOUT,
             startup_nsh: Optional[str] = None, marker: Optional[str] = MARKER,
             runner: bool = True, echo: bool = False, signed_images: Optional[str] = None,
             signed: tuple = (), keys: Optional[str] = None, disk_image: Optional[str] = None,
             disk_offset: int = 0, boot_disk: str = "virtio",
             no_reboot: bool = True, runner_image: Optional[str] = None,
             arch: str = fwrun.DEFAULT_ARCH,
             qemu_args: Sequence[str] = ()) -> PassRun:
    """Boot one pass and read its records.

    Records come from the results file read back from the ESP when the runner wrote
    one (its lines are never wrapped by a terminal), else from the serial transcript;
    devices, results and checks come from the JSON file when it was written and reads
    as the runner's document (results holds what it says, alone). disk_image boots a
    ready disk (make usb) instead of an ESP laid out here; runner_image is the runner
    file to boot instead of the images' one; arch chooses the firmware and the layout
    (the results files are read by that layout's names); qemu_args go to the end of
    QEMU's command line.
    """
    os.makedirs(out, exist_ok=True)
    esp = None
    where = layout(arch)
    if disk_image is None:
        esp = os.path.join(out, "esp")
        lay_out_esp(images, esp, runner=runner, module=module, testsupport=testsupport,
                    config=config, signed_images=signed_images, signed=signed, keys=keys,
                    runner_image=runner_image, arch=arch)
    serial_log = os.path.join(out, "serial.log")
    results_name, json_name = where.results + ".txt", where.results + ".json"
    results_file = os.path.join(out, results_name)
    json_file = os.path.join(out, json_name)
    for old in (results_file, json_file):
        if os.path.exists(old):
            os.remove(old)
    on_line = (lambda line: print("  | " + line.text, flush=True)) if echo else None
    fetch = [(results_name, results_file), (json_name, json_file)] if runner else []
    result = fwrun.run(esp, startup_nsh=startup_nsh, nics=nics, marker=marker,
                       timeout=timeout, fetch=fetch, disk_image=disk_image,
                       disk_offset=disk_offset, boot_disk=boot_disk, no_reboot=no_reboot,
                       arch=arch, log_path=serial_log,
                       raw_log_path=os.path.join(out, "serial.raw"),
                       on_line=on_line, report=None, qemu_args=qemu_args)
    source = [line.text for line in result.lines]
    fetched = results_file if results_name in result.fetched else None
    if fetched:
        with open(fetched, encoding="ascii", errors="replace") as handle:
            file_lines = handle.read().splitlines()
        # The file is written before the end marker: add the marker from the serial side.
        source = file_lines + [t for t in source if t.strip().startswith(MARKER)]
    text_records = parse_records(source)
    done = PassRun(result, text_records, out, serial_log, fetched, text_records=text_records,
                   arch=arch)
    if json_name in result.fetched:
        done.json_file = json_file
        try:
            with open(json_file, encoding="ascii") as handle:
                done.results = results_from_json(json.load(handle))
            done.records = with_results(text_records, done.results)
        except (ValueError, JsonError) as error:
            done.json_error = str(error)
    elif runner:
        done.json_error = "%s not read back: %s" % (json_name,
                                                   result.fetch_errors.get(json_name, "?"))
    return done


def results_table(records: Records, arch: str = fwrun.DEFAULT_ARCH) -> str:
    """The results table: a line naming the architecture that ran (the firmware's,
    and the JSON's own word when it has one), then one block per controller, one row
    per test."""
    said = " (the results say %s)" % records.arch if records.arch else ""
    rows = ["architecture %s: %s in %s%s" % (arch, layout(arch).runner_image,
                                             fwrun.firmware(arch).title, said)]
    several = records.rounds > 1
    for number in sorted(records.devices):
        device = records.devices[number]
        pci_id = records.pci_ids.get(number)
        rows.append("controller #%d  %s%s" % (number, device.location,
                                             "  [%s]" % pci_id if pci_id else ""))
        rows.append("  vendor %-28s model %-28s MAC %s" % (device.vendor, device.model,
                                                           device.mac))
        if number in records.skipped:
            rows.append("  (not chosen by controllers=)")
        for result in (r for r in records.results if r.number == number):
            rows.append(("  %-4s test %d  %-38s %s" % (result.verdict, result.test_id,
                                                        result.name, result.error)).rstrip()
                        + ("  (round %d)" % result.round if several else ""))
    if not records.devices:
        rows.append("(no controllers)")
    return "\n".join(rows)


def write_junit(done: PassRun, path: str, suite: str) -> None:
    """JUnit XML of a pass from its JSON results: one test case per controller and
    test and one per runner check (a failure carries the error text and the test's
    lines of the test-support log), or one failed case that says why there are no
    results; and one case for the end marker on the console."""
    root = ET.Element("testsuites")
    cases = ET.SubElement(root, "testsuite", name=suite)
    count = failures = 0
    run = done.run
    if done.results is None:
        count, failures = 1, 1
        case = ET.SubElement(cases, "testcase", classname="runner", name="results")
        why = done.json_error or "%s not written" % JSON_FILE
        ET.SubElement(case, "failure", message=why).text = why
    records = done.results or Records()
    logs = done.text_records.test_log if done.text_records else {}
    several = records.rounds > 1
    for number in sorted(records.devices):
        device = records.devices[number]
        classname = "controller%d" % number
        for result in (r for r in records.results if r.number == number):
            test_id = result.test_id
            count += 1
            case = ET.SubElement(cases, "testcase", classname=classname,
                                 name="%d %s" % (test_id, result.name) +
                                 (" round %d" % result.round if several else ""))
            log = "\n".join(logs.get((number, test_id), []))
            if result.verdict != "PASS":
                failures += 1
                failure = ET.SubElement(case, "failure",
                                        message=result.error or "no result reported",
                                        type="0x%08X" % (result.code & 0xFFFFFFFF))
                failure.text = "%s\n%s\n\n%s" % (device.location, result.error, log)
            ET.SubElement(case, "system-out").text = log
    for name, (passed, detail) in records.checks.items():
        count += 1
        case = ET.SubElement(cases, "testcase", classname="runner", name=name)
        if not passed:
            failures += 1
            ET.SubElement(case, "failure", message=detail).text = detail
    count += 1
    case = ET.SubElement(cases, "testcase", classname="runner", name="end marker")
    if not run.marker_seen:
        failures += 1
        why = "timed out" if run.timed_out else "no end marker"
        ET.SubElement(case, "failure", message=why).text = "\n".join(run.tail())
    cases.set("tests", str(count))
    cases.set("failures", str(failures))
    cases.set("time", "%.1f" % run.elapsed)
    ET.ElementTree(root).write(path, encoding="utf-8", xml_declaration=True)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--arch", choices=fwrun.ARCHES, default=fwrun.DEFAULT_ARCH,
                        help="the firmware's architecture (default %(default)s)")
    parser.add_argument("--images", help="directory of the three images (default "
                        "build/efi, for x64 build/efi-x64)")
    parser.add_argument("--nics", help="NIC specifications (default: $NICS or %s)"
                        % " ".join(DEFAULT_NICS))
    parser.add_argument("--out", help="output directory (default build/run/<time>)")
    parser.add_argument("--config", action="append", default=[],
                        help="runner.cfg word (repeatable), e.g. preload-testsupport")
    parser.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT)
    parser.add_argument("--echo", action="store_true", help="echo the serial transcript")
    parser.add_argument("--usb", metavar="IMAGE",
                        help="boot this stick image (make usb) on xHCI instead of an ESP; "
                        "a reset boots it again, as a key enrolment needs")
    args = parser.parse_args(argv)

    nics = split_nics(args.nics) or split_nics(os.environ.get("NICS")) or DEFAULT_NICS
    images = args.images or os.path.join("build", "efi" if args.arch == "ia32" else
                                         "efi-" + args.arch)
    out = args.out or os.path.join("build", "run", time.strftime("%Y%m%d-%H%M%S") +
                                   ("" if args.arch == "ia32" else "-" + args.arch))
    print("diag_pass: %s; NICs: %s" % (fwrun.firmware(args.arch).title, " ".join(nics)))
    try:
        if args.usb:
            done = run_pass(images, nics, out, timeout=args.timeout, echo=args.echo,
                            disk_image=args.usb, disk_offset=PARTITION_OFFSET,
                            boot_disk="usb", no_reboot=False, arch=args.arch)
        else:
            done = run_pass(images, nics, out, config=args.config,
                            timeout=args.timeout, echo=args.echo, arch=args.arch)
    except fwrun.FwRunError as error:
        print("diag_pass: %s" % error, file=sys.stderr)
        return 2
    junit = os.path.join(out, "junit.xml")
    write_junit(done, junit, "diag-pass")

    results = done.results
    for fields in done.text_records.config:
        if fields and fields[0] in ("bad-value", "unknown-key", "too-long", "tests", "ignored"):
            print("diag_pass: runner.cfg: %s" % " ".join(fields))
    if results is None:
        print("diag_pass: %s; no results table" % done.json_error)
    else:
        print("diag_pass: module %s %s; Secure Boot %s; %d checks, %d failed; booted in "
              "%.1f s" % (results.module[0], results.module[1], results.secure_boot,
                          len(results.checks),
                          sum(1 for passed, _ in results.checks.values() if not passed),
                          done.run.elapsed))
        for name, (passed, detail) in results.checks.items():
            if not passed:
                print("  check %s FAILED: %s" % (name, detail))
        print(results_table(results, args.arch))
    print("diag_pass: serial log   %s" % done.serial_log)
    print("diag_pass: results file %s" % (done.results_file or "(not written)"))
    print("diag_pass: JSON results %s" % (done.json_file or "(not written)"))
    print("diag_pass: JUnit report %s" % junit)
    if done.text_records.done is None:
        why = "timed out" if done.run.timed_out else "ended without the end marker"
        print("diag_pass: the run %s; last transcript lines:" % why)
        for text in done.run.tail():
            print("  | " + text)
        return 1
    return 0 if results is not None and done.text_records.done == "PASS" else 1


if __name__ == "__main__":
    sys.exit(main())
