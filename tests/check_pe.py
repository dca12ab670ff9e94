#!/usr/bin/env python3
"""Check the PE headers of the built EFI images and print their sizes.

    check_pe.py [--arch ia32|x64] DIR

Every image must be an image of the architecture (ia32, the default: PE32,
machine 0x014C, optional-header magic 0x10B, runner BOOTIA32.EFI; x64: PE32+,
machine 0x8664, magic 0x20B, runner BOOTX64.EFI) with the subsystem its role
needs (11, boot-service driver, for EthernetController.efi and
TestSupport.efi; 10, application, for the runner), a non-empty base
relocation directory whose blocks are well formed and hold only the
architecture's relocation type (HIGHLOW on IA32, DIR64 on X64) besides
padding, no import directory, and relocations not stripped. The headers must hang together the way
a loader reads them (tools/compact_pe.py writes them smaller than the linker):
the optional header's size matches its data directories, SizeOfHeaders holds
the section table and is a multiple of FileAlignment, and every section's raw
data lies after the headers and inside the file. The memory layout must be one
a loader can place: both alignments powers of two, SectionAlignment at least
FileAlignment and, below the page size, equal to it; the sections in ascending
order at multiples of SectionAlignment, none overlapping the headers or the
section before it; and SizeOfImage the end of the last section rounded up to
SectionAlignment. Exit status 0 when all three images pass, 1 otherwise
(2 for a wrong command line).
"""

import os
import struct
import sys

RELOC_ABSOLUTE = 0
RELOC_HIGHLOW = 3
RELOC_DIR64 = 10

# What differs between the architectures: the runner's name, the machine,
# the optional header's magic and fixed size (up to the data directories),
# and the one relocation type besides padding.
ARCHES = {
    "ia32": {"runner": "BOOTIA32.EFI", "machine": 0x014C, "magic": 0x10B, "fixed": 96,
             "reloc": RELOC_HIGHLOW, "reloc_name": "HIGHLOW", "label": "i386 PE32"},
    "x64": {"runner": "BOOTX64.EFI", "machine": 0x8664, "magic": 0x20B, "fixed": 112,
            "reloc": RELOC_DIR64, "reloc_name": "DIR64", "label": "x64 PE32+"},
}


def images_of(arch):
    """The images of an architecture and the subsystem each needs."""
    return {
        "EthernetController.efi": 11,
        "TestSupport.efi": 11,
        ARCHES[arch]["runner"]: 10,
    }


RELOCS_STRIPPED = 0x0001
EXECUTABLE_IMAGE = 0x0002
DIR_IMPORT = 1
DIR_BASERELOC = 5
PAGE_SIZE = 0x1000


def power_of_two(value):
    return value > 0 and value & (value - 1) == 0


def round_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def rva_to_offset(sections, rva):
    """File offset of an RVA, or None when no section holds it."""
    for virtual_address, virtual_size, raw_offset, raw_size in sections:
        if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
            return raw_offset + (rva - virtual_address)
    return None


def check_image(path, subsystem_wanted, arch="ia32"):
    """Return a list of problems of the image at path (empty when it passes)."""
    want = ARCHES[arch]
    with open(path, "rb") as handle:
        data = handle.read()
    problems = []
    if data[:2] != b"MZ" or len(data) < 0x40:
        return ["no MZ header"]
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return ["no PE signature at 0x%x" % pe]
    machine, sections_count, _, _, _, optional_size, characteristics = struct.unpack_from(
        "<HHIIIHH", data, pe + 4)
    if machine != want["machine"]:
        problems.append("machine 0x%04x, want 0x%04x" % (machine, want["machine"]))
    if characteristics & RELOCS_STRIPPED:
        problems.append("relocations stripped")
    if not characteristics & EXECUTABLE_IMAGE:
        problems.append("not marked executable")
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    if magic != want["magic"]:
        problems.append("optional header magic 0x%x, want 0x%x" % (magic, want["magic"]))
        return problems
    fixed = want["fixed"]
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    if subsystem != subsystem_wanted:
        problems.append("subsystem %d, want %d" % (subsystem, subsystem_wanted))
    directory_count = struct.unpack_from("<I", data, optional + fixed - 4)[0]

    def directory(index):
        if index >= directory_count:
            return 0, 0
        return struct.unpack_from("<II", data, optional + fixed + 8 * index)

    section_alignment, file_alignment = struct.unpack_from("<II", data, optional + 32)
    image_size, headers_size = struct.unpack_from("<II", data, optional + 56)
    if not power_of_two(section_alignment) or not power_of_two(file_alignment):
        problems.append("SectionAlignment 0x%x and FileAlignment 0x%x must be powers of two"
                        % (section_alignment, file_alignment))
        return problems
    if section_alignment < file_alignment or (
            section_alignment < PAGE_SIZE and section_alignment != file_alignment):
        problems.append("SectionAlignment 0x%x with FileAlignment 0x%x: at least as large, "
                        "and equal below the page size" % (section_alignment, file_alignment))
    if directory_count > 16 or optional_size != fixed + 8 * directory_count:
        problems.append("optional header of %d bytes for %d data directories"
                        % (optional_size, directory_count))
    sections = []
    table = optional + optional_size
    if table + 40 * sections_count > headers_size or headers_size % file_alignment:
        problems.append("SizeOfHeaders 0x%x does not hold the section table at 0x%x "
                        "or is not a multiple of FileAlignment" % (headers_size, table))
    for index in range(sections_count):
        entry = table + 40 * index
        virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from(
            "<IIII", data, entry + 8)
        if raw_size and (raw_offset < headers_size or raw_offset + raw_size > len(data)):
            problems.append("section %d raw data at 0x%x (%d bytes) outside the file's "
                            "section area" % (index, raw_offset, raw_size))
        sections.append((virtual_address, virtual_size, raw_offset, raw_size))
    # Where each section may start in memory: after the headers, then after
    # the section before it.
    free = headers_size
    for index, (virtual_address, virtual_size, _, raw_size) in enumerate(sections):
        if virtual_address % section_alignment or virtual_address < free:
            problems.append("section %d at RVA 0x%x: not a multiple of SectionAlignment or "
                            "overlapping what lies before it (free from 0x%x)"
                            % (index, virtual_address, free))
        free = virtual_address + round_up(max(virtual_size, raw_size), section_alignment)
    if sections and image_size != free:
        problems.append("SizeOfImage 0x%x, the sections end at 0x%x" % (image_size, free))

    import_rva, import_size = directory(DIR_IMPORT)
    if import_rva or import_size:
        problems.append("import directory present (rva 0x%x, %d bytes)" % (import_rva, import_size))

    reloc_rva, reloc_size = directory(DIR_BASERELOC)
    if not reloc_rva or not reloc_size:
        problems.append("no base relocation directory")
    else:
        offset = rva_to_offset(sections, reloc_rva)
        if offset is None:
            problems.append("relocation directory outside every section")
        else:
            end, entries = offset + reloc_size, 0
            while offset + 8 <= end:
                _, block_size = struct.unpack_from("<II", data, offset)
                if block_size < 8 or offset + block_size > end or block_size % 2:
                    problems.append("malformed relocation block at 0x%x" % offset)
                    break
                for at in range(offset + 8, offset + block_size, 2):
                    kind = struct.unpack_from("<H", data, at)[0] >> 12
                    if kind not in (RELOC_ABSOLUTE, want["reloc"]):
                        problems.append("relocation type %d at 0x%x" % (kind, at))
                    elif kind == want["reloc"]:
                        entries += 1
                offset += block_size
            if entries == 0:
                problems.append("relocation directory holds no %s entry" % want["reloc_name"])
    return problems


def main(argv):
    args = argv[1:]
    arch = "ia32"
    if len(args) == 3 and args[0] == "--arch" and args[1] in ARCHES:
        arch, args = args[1], args[2:]
    if len(args) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    directory = args[0]
    failed = False
    for name, subsystem in images_of(arch).items():
        path = os.path.join(directory, name)
        if not os.path.isfile(path):
            print("%-24s MISSING" % name)
            failed = True
            continue
        problems = check_image(path, subsystem, arch)
        size = os.path.getsize(path)
        if problems:
            failed = True
            print("%-24s %7d bytes  FAIL: %s" % (name, size, "; ".join(problems)))
        else:
            print("%-24s %7d bytes  ok (%s, subsystem %d, relocations, no imports)"
                  % (name, size, ARCHES[arch]["label"], subsystem))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
