#!/usr/bin/env python3
"""The benchmarks behind `make bench`: one table, printed and written to docs/benchmarks.md.

    image sizes      the three EFI images' file sizes and SizeOfImage against their budgets
    formatter        callgrind instruction counts of FormatVa against the C library's
                     vswprintf on the same log lines, same output checked; efilib built
                     with the module's own flags (-Oz, link-time optimisation), for i686
                     and, for X64, for x86_64
    device paths     callgrind instruction counts of FormatDevicePath for paths of
                     1 to 1,024 nodes, with the lengths of their texts
    stack            the deepest call chains of the module image, from the prologues
                     and calls of the linked code
    firmware         one QEMU boot: FormatDevicePath against the firmware's
                     ConvertDevicePathToText over every device path of the handle
                     database in alternating rounds (timestamp counter), the
                     module's own time per controller in the diagnostic pass, and
                     the stack of the module's entry, Start and tests, painted and
                     scanned with the timer running
    instructions     a second boot with QEMU -icount, whose counter counts guest
                     instructions: the same renderers' ratio, which a loaded machine
                     does not move
    NIC scaling      `make run` passes with 1 and 11 virtio-net NICs side by side
                     (tests/bench/nic_scaling.py)

The IA32 sections come first, then the X64 ones: sizes, formatter and firmware
(the stack chains are measured for IA32 only: their reader knows the IA32 prologues).
Instruction counts are deterministic; the firmware timings are not, which is why those
budgets fail `make bench` only and not `make test`. The image sizes do not depend on the
machine, and `make test` holds them too (`--sizes-only`, the CTest entry image_sizes).
The exit status is 1 when any budget is exceeded.

    tests/bench/bench.py [--images build/efi] [--images-x64 build/efi-x64]
                         [--out docs/benchmarks.md] [--no-firmware]
    tests/bench/bench.py --sizes-only [--arch x64] [--images build/efi-x64]
"""

import argparse
import glob
import os
import re
import struct
import subprocess
import sys
import tempfile
from typing import Dict, List, Optional, Tuple

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "firmware"))   # the firmware harness

# Budgets. A change that exceeds one fails `make bench`.
IMAGE_BUDGETS = {
    "ia32": {
        "EthernetController.efi": 24576,
        "TestSupport.efi": 16384,
        "BOOTIA32.EFI": 32768,
    },
    # The first measured X64 figures, with no margin (docs/benchmarks.md).
    "x64": {
        "EthernetController.efi": 29536,
        "TestSupport.efi": 13696,
        "BOOTX64.EFI": 28192,
    },
}
# SizeOfImage, the memory the firmware allocates (in whole pages) to load an
# image. IA32 holds the module to one; its other two images' figures are
# reported without a budget. X64 holds every image to its first figure.
IMAGE_MEMORY_BUDGETS = {
    "ia32": {
        "EthernetController.efi": 28672,
    },
    "x64": {
        "EthernetController.efi": 31360,
        "TestSupport.efi": 28672,
        "BOOTX64.EFI": 73728,
    },
}
ARCHES = ("ia32", "x64")
FORMAT_RATIO_BUDGET = 0.5      # FormatVa / vswprintf instructions, all cases together
PATH_GROWTH_BUDGET = 1.5       # FormatDevicePath instructions, 1,024 nodes / 16 nodes
FIRMWARE_RATIO_BUDGET = 0.10   # FormatDevicePath / ConvertDevicePathToText time
STACK_BUDGET = 4096            # bytes of the module's deepest call chain
# Bytes of stack below the runner's call, in firmware, with the deepest timer
# interrupt landing at the call's deepest point.
FIRMWARE_STACK_BUDGET = 4096
ICOUNT_RATIO_BUDGET = 0.08     # FormatDevicePath / ConvertDevicePathToText instructions
PATH_NODES = [1, 4, 16, 64, 256, 1024]

# The module's image: its stack build is the module's own link (see stack_rows).
MODULE_IMAGE = "EthernetController.efi"
# The host measurement: efilib is compiled with the module's own compile flags,
# read from the architecture's image build tree (its object library
# efi_module_lto: -Oz, link-time optimisation), for the Linux target of the
# same width instead of the firmware's and, as the firmware's code is, not
# position-independent; it is linked by lld with the module's own code
# generation options. The harness around it is plain -O2 host code; on X64
# EFIAPI and the argument lists are the X64 ones (include/efi_types.h). What
# is counted is the code that ships.
MODULE_OBJECTS_TARGET = "efi_module_lto"
MODULE_LINK_TARGET = "module"
HOST_TARGET = {"ia32": ["--target=i686-linux-gnu", "-fno-pic"],
               "x64": ["--target=x86_64-linux-gnu", "-fno-pic"]}
HOST_WIDTH = {"ia32": "-m32", "x64": "-m64"}
HARNESS_FLAGS = ("-O2 -mno-sse -mno-sse2 -mno-mmx -std=c++17 -fno-builtin "
                 "-Iinclude -Iefilib").split()
# What the sections' titles add for X64 (the IA32 titles are as they always were).
TITLE = {"ia32": "", "x64": ", X64"}
# Calls through a table of functions that the object code cannot show: the
# table, and the part of a name that its functions share.
TABLE_CALLS = {"gNodeTextTable": "NodeText"}


class Table:
    """Rows of a markdown table, with a verdict per budget."""

    def __init__(self) -> None:
        self.sections: List[Tuple[str, List[str], List[List[str]]]] = []
        self.failed: List[str] = []

    def section(self, title: str, header: List[str], rows: List[List[str]]) -> None:
        self.sections.append((title, header, rows))

    def check(self, ok: bool, what: str) -> str:
        if not ok:
            self.failed.append(what)
        return "met" if ok else "EXCEEDED"

    def markdown(self) -> str:
        out = ["# Benchmarks", "",
               "Written by `make bench` (tests/bench/bench.py); every figure below is measured, "
               "none is copied.", ""]
        for title, header, rows in self.sections:
            out += ["## " + title, "", "| " + " | ".join(header) + " |",
                    "|" + "|".join("---" for _ in header) + "|"]
            out += ["| " + " | ".join(row) + " |" for row in rows]
            out.append("")
        out.append("Budgets exceeded: " + (", ".join(self.failed) if self.failed else "none"))
        return "\n".join(out) + "\n"


def run(command: List[str], **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run(command, cwd=ROOT, check=True, text=True, capture_output=True,
                          **kwargs)


# ---- Image sizes --------------------------------------------------------------------

def size_of_image(path: str) -> int:
    """SizeOfImage from the PE32 optional header of the image at path."""
    with open(path, "rb") as handle:
        data = handle.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<I", data, pe + 24 + 56)[0]


def image_sizes(table: Table, images: str, arch: str = "ia32") -> None:
    rows = []
    for name, budget in IMAGE_BUDGETS[arch].items():
        path = os.path.join(images, name)
        size = os.path.getsize(path)
        memory = size_of_image(path)
        memory_budget = IMAGE_MEMORY_BUDGETS[arch].get(name)
        verdicts = [table.check(size <= budget, name + " size")]
        if memory_budget is not None:
            verdicts.append(table.check(memory <= memory_budget, name + " SizeOfImage"))
        verdict = "EXCEEDED" if "EXCEEDED" in verdicts else "met"
        rows.append([name, "{:,}".format(size), "{:,}".format(budget), "{:,}".format(memory),
                     "{:,}".format(memory_budget) if memory_budget is not None else "-",
                     verdict])
    margin = "; each budget is the first measured figure, with no margin" if arch == "x64" else ""
    table.section("Image sizes%s (bytes%s)" % (TITLE[arch], margin),
                  ["image", "file", "budget", "SizeOfImage", "budget", "verdict"], rows)


# ---- Callgrind ----------------------------------------------------------------------

def module_flags(tree: str, arch: str) -> Tuple[List[str], List[str]]:
    """The module's compile flags (its target replaced by the host's of the same
    width) and its linker's code generation options (/mllvm:...), as the image
    build tree has them."""
    flags_make = os.path.join(tree, "CMakeFiles", MODULE_OBJECTS_TARGET + ".dir", "flags.make")
    with open(flags_make) as handle:
        flags = re.search(r"^CXX_FLAGS = (.*)$", handle.read(), re.M).group(1).split()
    flags = [f for f in flags if not f.startswith("--target=")] + HOST_TARGET[arch]
    if "-flto" not in flags or "-Oz" not in flags:
        raise SystemExit("bench: %s holds no -Oz -flto: not the module's flags" % flags_make)
    with open(os.path.join(tree, "CMakeFiles", MODULE_LINK_TARGET + ".dir", "link.txt")) as handle:
        link = handle.read().split()
    return flags, ["-Wl,-mllvm," + f[len("/mllvm:"):] for f in link if f.startswith("/mllvm:")]


def callgrind_counts(work: str, tree: str, arch: str = "ia32"
                     ) -> Tuple[Dict[str, int], Dict[str, str]]:
    """Builds the host harness for arch and runs it under callgrind; returns the
    instruction count of every named measurement and the harness's own output lines.
    efilib is built as the module of that architecture builds it (module_flags)."""
    work = os.path.join(work, "host-" + arch)
    os.makedirs(work, exist_ok=True)
    binary = os.path.join(work, "host_bench")
    sources = [s for s in sorted(glob.glob(os.path.join(ROOT, "efilib", "*.cpp")))
               if not s.endswith("compiler_support.cpp")]
    compile_flags, link_flags = module_flags(tree, arch)
    objects = []
    for source in sources:
        obj = os.path.join(work, os.path.basename(source) + ".o")
        run(["clang++"] + compile_flags + ["-Iinclude", "-Iefilib", "-c", source, "-o", obj])
        objects.append(obj)
    harness = os.path.join(work, "host_bench.o")
    run(["clang++", HOST_WIDTH[arch]] + HARNESS_FLAGS
        + ["-c", os.path.join(ROOT, "tests", "bench", "host_bench.cpp"), "-o", harness])
    run(["clang++", HOST_WIDTH[arch], "-static", "-fuse-ld=lld"] + link_flags + [harness]
        + objects + ["-o", binary])
    out_base = os.path.join(work, "callgrind.out")
    for old in glob.glob(out_base + "*"):
        os.remove(old)
    done = run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_base, binary])
    counts: Dict[str, int] = {}
    for path in glob.glob(out_base + ".*"):
        name = total = None
        with open(path) as handle:
            for line in handle:
                if line.startswith("desc: Trigger: Client Request: "):
                    name = line.split(": ", 3)[3].strip()
                elif line.startswith("summary:"):
                    total = int(line.split()[1])
        if name is not None and total is not None:
            counts[name] = total
    facts = {}
    for line in done.stdout.splitlines():
        key, _, value = line.rpartition("|")
        facts[key] = value
    return counts, facts


def formatter_rows(table: Table, counts: Dict[str, int], facts: Dict[str, str],
                   arch: str = "ia32") -> None:
    rows = []
    ours_total = theirs_total = 0
    for key in sorted(k for k in facts if k.startswith("format|")):
        name = key.split("|")[1]
        ours = counts["format|%s|ours" % name]
        theirs = counts["format|%s|glibc" % name]
        ours_total += ours
        theirs_total += theirs
        rows.append([name, facts[key], "{:,}".format(ours), "{:,}".format(theirs),
                     "%.2f" % (ours / theirs)])
    ratio = ours_total / theirs_total
    rows.append(["**all %d**" % len(rows), "", "{:,}".format(ours_total),
                 "{:,}".format(theirs_total),
                 "**%.3f** (budget %.2f: %s)" % (ratio, FORMAT_RATIO_BUDGET,
                                                 table.check(ratio <= FORMAT_RATIO_BUDGET,
                                                             "FormatVa ratio" + TITLE[arch]))])
    built = "" if arch == "ia32" else ", both built for x86_64"
    table.section("FormatVa against vswprintf%s (instructions, same characters checked; efilib "
                  "as the module builds it: -Oz, link-time optimisation%s)" % (TITLE[arch], built),
                  ["log line", "characters", "FormatVa", "vswprintf", "ratio"], rows)


def path_rows(table: Table, counts: Dict[str, int], facts: Dict[str, str]) -> None:
    rows = []
    for nodes in PATH_NODES:
        rows.append([str(nodes), facts["path|%d" % nodes],
                     "{:,}".format(counts["path|%d" % nodes])])
    growth = counts["path|1024"] / counts["path|16"]
    rows.append(["1,024 / 16", "", "**%.3f** (budget %.2f: %s)" % (
        growth, PATH_GROWTH_BUDGET,
        table.check(growth <= PATH_GROWTH_BUDGET, "FormatDevicePath growth"))])
    table.section("FormatDevicePath (instructions, the module's build; bridge chain ending in "
                  "a MAC node)",
                  ["nodes", "text characters", "instructions"], rows)


# ---- Stack chains -------------------------------------------------------------------

def symbol_name(raw: str) -> str:
    """A function's name without the leading underscore of C names and without
    the suffix that link-time optimisation gives a function it made local."""
    if raw.startswith("_") and not raw.startswith("__"):
        raw = raw[1:]
    return re.sub(r"\.\d+$", "", raw)


def prologue_frame(lines: List[str]) -> int:
    """Bytes a function's prologue takes from the stack: its pushes and its
    stack-pointer subtraction, up to the first other instruction."""
    frame = 0
    for line in lines:
        ins = re.match(r"^\s*[0-9a-f]+:\s+(?:[0-9a-f]{2} )*\s*(\S+)\s*(.*)$", line)
        if not ins:
            continue
        mnemonic, operands = ins.group(1), ins.group(2).split("#")[0].strip()
        if mnemonic == "pushl":
            frame += 4
        elif mnemonic == "movl" and operands.replace(" ", "") == "%esp,%ebp":
            continue
        elif mnemonic == "subl" and operands.endswith("%esp"):
            frame += int(operands.split(",")[0].lstrip("$"), 0)
        else:
            break
    return frame


def stack_rows(table: Table, images: str, tree: str) -> None:
    """The module is linked as one program, so its frames are those of the
    linked code: the module is linked again here from the objects of its own
    build (the image build tree's target module-stack), with the linker told
    to keep its generated object, and that image must have the size of the
    one measured above (otherwise the images measured are not those of this
    tree)."""
    run(["cmake", "--build", tree, "-j4", "--target", "module-stack"])
    with open(os.path.join(tree, "CMakeCache.txt")) as handle:
        where = re.search(r"^EFI_STACK_OUTPUT_DIR:PATH=(.*)$", handle.read(), re.M).group(1)
    image = os.path.join(where, MODULE_IMAGE)
    built = os.path.getsize(os.path.join(images, MODULE_IMAGE))
    if os.path.getsize(image) != built:
        raise SystemExit("bench: the stack build gives %d bytes, the image has %d: the "
                         "images measured are not this tree's" % (os.path.getsize(image),
                                                                   built))
    dump = run(["llvm-objdump", "-dr", image + ".lto.obj"]).stdout
    calls: Dict[str, set] = {}
    bodies: Dict[str, List[str]] = {}
    current = None
    for line in dump.splitlines():
        label = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if label:
            current = symbol_name(label.group(1))
            calls.setdefault(current, set())
            bodies.setdefault(current, [])
            continue
        if current is None:
            continue
        bodies[current].append(line)
        reloc = re.search(r"IMAGE_REL_I386_(?:REL32|DIR32)\s+(\S+)", line)
        if reloc:
            calls[current].add(symbol_name(reloc.group(1)))
    frames = {function: prologue_frame(lines) for function, lines in bodies.items()}
    # A function that reads a table of functions calls each of its members.
    members = {t: set(symbol_name(m) for m in re.findall(
        r"IMAGE_REL_I386_DIR32\s+(\S*%s\S*)" % pattern, run(
            ["llvm-objdump", "-r", image + ".lto.obj"]).stdout))
        for t, pattern in TABLE_CALLS.items()}
    for targets in calls.values():
        for table_name, table_members in members.items():
            if table_name in targets:
                targets.update(table_members)
    # Only calls to functions with a frame count (data references drop out).
    graph = {f: sorted(c for c in targets if c in frames and c != f)
             for f, targets in calls.items() if f in frames}
    memo: Dict[str, Tuple[int, List[str]]] = {}

    def deepest(function: str, path: Tuple[str, ...]) -> Tuple[int, List[str]]:
        if function in memo:
            return memo[function]
        best = (0, [])
        for callee in graph.get(function, []):
            if callee in path:
                continue  # the formatter's engine never re-enters; a cycle is cut here
            depth, chain = deepest(callee, path + (callee,))
            if depth > best[0]:
                best = (depth, chain)
        # Each call also pushes a 4-byte return address.
        result = (frames[function] + 4 + best[0], [function] + best[1])
        memo[function] = result
        return result

    called = set(c for targets in graph.values() for c in targets)
    roots = [f for f in graph if f not in called]
    chains = sorted((deepest(f, (f,)) for f in roots), key=lambda c: -c[0])
    rows = []
    seen = set()
    for depth, chain in chains:
        if chain[0] in seen:
            continue
        seen.add(chain[0])
        rows.append(["{:,}".format(depth), " -> ".join(
            "%s (%d)" % (re.sub(r"^\?([^@]+)@.*$", r"\1", f), frames[f]) for f in chain)])
        if len(rows) == 5:
            break
    worst = chains[0][0] if chains else 0
    rows.append(["**%s**" % "{:,}".format(worst),
                 "worst chain, budget {:,}: {}".format(STACK_BUDGET, table.check(
                     worst <= STACK_BUDGET, "stack chain"))])
    table.section("Module stack chains (bytes: frames from the prologues of the linked "
                  "code, 4 per return address)", ["bytes", "chain (frame bytes)"], rows)


# ---- Firmware -----------------------------------------------------------------------

# The boot that counts guest instructions: QEMU's virtual clock advances one
# nanosecond per instruction, and the timestamp counter follows it.
ICOUNT_ARGS = ["-icount", "shift=0"]


class BenchBoot:
    """The DIAG|BENCH records of one boot of the runner's test build with "bench"."""

    def __init__(self, outcome: str, records: Dict[str, List[str]],
                 stack: Dict[str, List[str]]) -> None:
        self.outcome = outcome
        self.records = records  # what -> fields
        self.stack = stack      # what -> fields (DIAG|BENCH|stack|what|...)

    def has_paths(self) -> bool:
        return ("paths" in self.records and "tick-rate" in self.records
                and len(self.records["paths"]) >= 6)


def bench_boot(images: str, test_images: str, work: str, nics: List[str],
               qemu_args: List[str] = (), arch: str = "ia32") -> BenchBoot:
    """Boots arch's runner test build once with "bench" and reads its records."""
    import diag_pass
    # The timings come from the runner's test build (make test-images): the
    # runner that ships has no "bench".
    runner = os.path.join(test_images, diag_pass.layout(arch).runner_image.replace(
        ".EFI", "-test.EFI"))
    if not os.path.isfile(runner):
        raise SystemExit("bench: %s not found: run `make test-images` first" % runner)
    done = diag_pass.run_pass(images, nics, work, config=["bench"], runner_image=runner,
                              qemu_args=list(qemu_args), arch=arch)
    lines = [line.text for line in done.run.lines]
    if done.results_file:
        with open(done.results_file, encoding="ascii", errors="replace") as handle:
            lines += handle.read().splitlines()
    records: Dict[str, List[str]] = {}
    stack: Dict[str, List[str]] = {}
    for line in lines:
        match = re.search(r"DIAG\|BENCH\|([^|]+)\|(.*)$", line.strip())
        if match:
            fields = match.group(2).split("|")
            if match.group(1) == "stack":
                stack[fields[0]] = fields[1:]
            else:
                records[match.group(1)] = fields
    return BenchBoot(done.run.outcome, records, stack)


def path_ratio(boot: BenchBoot) -> Tuple[int, int, float]:
    """Our and the firmware's renderer's counter ticks over all rounds, and their ratio."""
    ours, theirs = (int(v) for v in boot.records["paths"][2:4])
    return ours, theirs, ours / theirs if theirs else float("inf")


def firmware_rows(table: Table, boot: BenchBoot, nics: List[str], arch: str = "ia32") -> None:
    roms = ", x64 OVMF with the NIC option ROMs" if arch == "x64" else ""
    if not boot.has_paths():
        table.section("Firmware%s (one QEMU boot%s)" % (TITLE[arch], roms), ["what", "figure"],
                      [["run", "no timings (%s)" % boot.outcome]])
        table.failed.append("firmware timings" + TITLE[arch])
        return
    bench = boot.records
    per_10ms = int(bench["tick-rate"][0])
    count, rounds, ours, theirs, our_chars, their_chars = (int(v) for v in bench["paths"][:6])
    ratio = path_ratio(boot)[2]

    def micro(ticks: float) -> str:
        us = ticks * 10000.0 / per_10ms
        return "%.1f ms" % (us / 1000.0) if us >= 10000.0 else "%.1f us" % us

    rows = [
        ["device paths in the handle database", str(count)],
        ["rounds, alternating which renderer goes first", str(rounds)],
        ["FormatDevicePath per path", micro(ours / (count * rounds))],
        ["ConvertDevicePathToText per path (text freed)", micro(theirs / (count * rounds))],
        ["text characters per round, ours / firmware's", "%d / %d" % (
            our_chars // rounds, their_chars // rounds)],
        ["**time ratio, ours / firmware's**", "**%.3f** (budget %.2f: %s)" % (
            ratio, FIRMWARE_RATIO_BUDGET, table.check(ratio <= FIRMWARE_RATIO_BUDGET,
                                                      "firmware ratio" + TITLE[arch]))],
    ]
    for what, label in (("module-entry", "module entry (load and start, stand-in included)"),
                        ("connect-all", "connect every controller (all drivers)"),
                        ("tests-per-controller", "the module's five tests, per controller"),
                        ("pool-block", "one pool block allocated and freed")):
        if what in bench:
            ticks, items = int(bench[what][0]), max(1, int(bench[what][1]))
            rows.append([label, "%s (%d item%s)" % (micro(ticks / items), items,
                                                    "" if items == 1 else "s")])
    rows.append(["NICs", " ".join(nics)])
    table.section("Firmware%s (one QEMU boot, timestamp counter%s)" % (TITLE[arch], roms),
                  ["what", "figure"], rows)


def icount_rows(table: Table, boot: BenchBoot, nics: List[str]) -> None:
    """The firmware ratio of a boot whose counter counts guest instructions."""
    if not boot.has_paths():
        table.section("Firmware, guest instructions (QEMU -icount)", ["what", "figure"],
                      [["run", "no counts (%s)" % boot.outcome]])
        table.failed.append("instruction-count ratio")
        return
    count, rounds = (int(v) for v in boot.records["paths"][:2])
    ours, theirs, ratio = path_ratio(boot)
    rows = [
        ["FormatDevicePath per path", "{:,}".format(ours // (count * rounds))],
        ["ConvertDevicePathToText per path (text freed)",
         "{:,}".format(theirs // (count * rounds))],
        ["**instruction ratio, ours / firmware's**", "**%.3f** (budget %.2f: %s)" % (
            ratio, ICOUNT_RATIO_BUDGET, table.check(ratio <= ICOUNT_RATIO_BUDGET,
                                                    "instruction-count ratio"))],
        ["device paths, rounds, NICs", "%d, %d, %s" % (count, rounds, " ".join(nics))],
    ]
    table.section("Firmware, guest instructions (one QEMU boot with %s)" % " ".join(ICOUNT_ARGS),
                  ["what", "figure"], rows)


def firmware_stack_rows(table: Table, boot: BenchBoot) -> None:
    """The stack painted and scanned in firmware (runner/runner_bench.cpp): the timer
    interrupt's depth, and for the module's entry, its Start and its tests the least
    and the most of their rounds; the worst case is a call's least (its own depth)
    with the deepest interrupt on top."""
    title = ("Module stack in firmware (bytes below the runner's call, painted before and "
             "scanned after, timer running)")
    header = ["call", "rounds", "own (least)", "most seen", "with the deepest interrupt",
              "verdict"]
    if "interrupt" not in boot.stack:
        table.section(title, header, [["run", "", "", "", "no figures (%s)" % boot.outcome,
                                       table.check(False, "firmware stack")]])
        return
    interrupt = int(boot.stack["interrupt"][1])
    rows = [["timer interrupt, while the runner waits", boot.stack["interrupt"][2],
             "{:,}".format(int(boot.stack["interrupt"][0])), "{:,}".format(interrupt), "-",
             "-"]]
    tests = sorted((w for w in boot.stack if re.match(r"^test-\d+$", w)),
                   key=lambda w: int(w.split("-")[1]))
    calls = [("module-entry", "module entry (StartImage after the file's load: the entry, the "
              "stand-in it loads, the connects that start its controllers)"),
             ("start", "Start (connect of one controller)")]
    calls += [(w, "test of table row %s, every controller (run by the stand-in)"
               % w.split("-")[1]) for w in tests or ["test-1"]]
    for what, label in calls:
        fields = boot.stack.get(what)
        if fields is None or len(fields) < 3 or not fields[0].isdigit():
            rows.append([label, "", "", "", "no figure", table.check(False, "stack " + what)])
            continue
        least, most, rounds = (int(v) for v in fields[:3])
        worst = max(least + interrupt, most)
        rows.append([label, str(rounds), "{:,}".format(least), "{:,}".format(most),
                     "**{:,}** (budget {:,})".format(worst, FIRMWARE_STACK_BUDGET),
                     table.check(worst <= FIRMWARE_STACK_BUDGET, "stack " + what)])
    # The firmware's own depth, no module code in it, beside the entry's: its
    # load of a file from the volume (which the entry makes again for the
    # stand-in) and a connect of all after the pass (the firmware's drivers).
    for what, label in (("image-load", "for comparison, no module code: the firmware's "
                         "LoadImage of the module's file"),
                        ("connect-all", "for comparison, no module code: a connect of all "
                         "after the pass")):
        fields = boot.stack.get(what)
        if fields and fields[0].isdigit():
            rows.append([label, fields[2], "{:,}".format(int(fields[0])),
                         "{:,}".format(int(fields[1])), "{:,}".format(int(fields[0]) + interrupt),
                         "-"])
    table.section(title, header, rows)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--images", help="the IA32 images (default build/efi; with "
                        "--sizes-only --arch x64 the X64 images, default build/efi-x64)")
    parser.add_argument("--test-images", help="directory of the test-only images (make "
                        "test-images; default: efi-test beside --images)")
    parser.add_argument("--images-x64", default=os.path.join(ROOT, "build", "efi-x64"),
                        help="the X64 images (default %(default)s)")
    parser.add_argument("--test-images-x64", help="the X64 test-only images (default: "
                        "efi-test-x64 beside --images-x64)")
    parser.add_argument("--out", default=os.path.join(ROOT, "docs", "benchmarks.md"))
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--image-tree", default=os.path.join(ROOT, "build", "cmake", "ia32"),
                        help="CMake build tree of the images (the module's stack build)")
    parser.add_argument("--image-tree-x64",
                        default=os.path.join(ROOT, "build", "cmake", "x64"),
                        help="CMake build tree of the X64 images (the module's flags)")
    parser.add_argument("--no-firmware", action="store_true",
                        help="leave out the QEMU boot")
    parser.add_argument("--nics", default="virtio-net-pci@port:1 virtio-net-pci@port:4 e1000")
    parser.add_argument("--sizes-only", action="store_true",
                        help="only the image sizes against their budgets (make test's check)")
    parser.add_argument("--arch", choices=ARCHES, default="ia32",
                        help="with --sizes-only: the architecture of --images")
    args = parser.parse_args()

    table = Table()
    if args.sizes_only:
        default = os.path.join(ROOT, "build", "efi" if args.arch == "ia32" else "efi-x64")
        image_sizes(table, args.images or default, args.arch)
        title, header, rows = table.sections[0]
        for row in rows:
            print("%-24s file %8s bytes, budget %8s; SizeOfImage %8s, budget %8s: %s"
                  % tuple(row))
        if table.failed:
            print("bench: budgets exceeded: " + ", ".join(table.failed), file=sys.stderr)
        return 1 if table.failed else 0
    images = args.images or os.path.join(ROOT, "build", "efi")
    image_sizes(table, images)
    os.makedirs(args.work, exist_ok=True)
    counts, facts = callgrind_counts(args.work, args.image_tree, "ia32")
    formatter_rows(table, counts, facts)
    path_rows(table, counts, facts)
    stack_rows(table, images, args.image_tree)
    if not args.no_firmware:
        test_images = args.test_images or os.path.join(
            os.path.dirname(os.path.abspath(images)), "efi-test")
        nics = args.nics.split()
        timed = bench_boot(images, test_images, os.path.join(args.work, "firmware"), nics)
        firmware_stack_rows(table, timed)
        firmware_rows(table, timed, nics)
        counted = bench_boot(images, test_images, os.path.join(args.work, "icount"), nics,
                             ICOUNT_ARGS)
        icount_rows(table, counted, nics)
        import nic_scaling
        nic_scaling.nic_scaling_rows(table, images, args.work)
    # X64: sizes, the formatter as the X64 module builds it, the firmware ratio in
    # x64 OVMF.
    image_sizes(table, args.images_x64, "x64")
    counts, facts = callgrind_counts(args.work, args.image_tree_x64, "x64")
    formatter_rows(table, counts, facts, "x64")
    if not args.no_firmware:
        test_images = args.test_images_x64 or os.path.join(
            os.path.dirname(os.path.abspath(args.images_x64)), "efi-test-x64")
        nics = args.nics.split()
        timed = bench_boot(args.images_x64, test_images, os.path.join(args.work, "firmware-x64"),
                           nics, arch="x64")
        firmware_rows(table, timed, nics, "x64")
    text = table.markdown()
    print(text, end="")
    if not args.no_firmware:
        with open(args.out, "w") as handle:
            handle.write(text)
    if table.failed:
        print("bench: budgets exceeded: " + ", ".join(table.failed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
