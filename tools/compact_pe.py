#!/usr/bin/env python3
"""Rewrite a linked PE32 or PE32+ image with the smallest headers the loaders need.

    compact_pe.py IMAGE

The linker writes a 56-byte DOS program after the 64-byte DOS header and an
optional header with all sixteen data directories. A firmware image needs
neither: its loader goes straight to e_lfanew, and it reads the directories
that NumberOfRvaAndSizes declares. The image is rewritten in place with

  - the DOS header alone (e_lfanew 0x40, no DOS program),
  - the optional header ending after the base relocation directory (the
    sixth; the security directory, which a signature fills in later, is the
    fifth, so a signed copy keeps its place),
  - the section table right after it, and the sections' raw data moved up
    by what the headers lost (SizeOfHeaders stays a multiple of
    FileAlignment, so every section keeps its file alignment).

The loaded image is unchanged: every RVA, the section alignment, SizeOfImage
and the sections' contents stay as they are. In an image aligned below a page
(the module, SectionAlignment equal to FileAlignment) the linker puts each
section's raw data at its RVA; afterwards the two differ by what the headers
lost, and the headers still end before the first section's RVA, which is what
a loader that copies each section from its raw data to its RVA needs. An image with a directory past
the sixth in use, raw data at an unexpected place, a checksum or a signature
already present is refused (exit 1) and left as it was.
"""

import struct
import sys

DOS_HEADER_SIZE = 0x40
KEPT_DIRECTORIES = 6  # export, import, resource, exception, security, base relocation
# The optional header up to the data directories, by its magic: PE32 (IA32)
# and PE32+ (X64, whose image base and stack and heap sizes are 64-bit). The
# fields read here (FileAlignment, SizeOfHeaders, CheckSum) sit at the same
# offsets in both; NumberOfRvaAndSizes is the fixed part's last field.
OPTIONAL_FIXED_BY_MAGIC = {0x10B: 96, 0x20B: 112}
SECTION_ENTRY = 40


def fail(path, why):
    sys.exit("compact_pe: %s: %s" % (path, why))


def compact(data, path):
    if data[:2] != b"MZ" or len(data) < DOS_HEADER_SIZE:
        fail(path, "no MZ header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        fail(path, "no PE signature")
    coff = pe + 4
    sections_count = struct.unpack_from("<H", data, coff + 2)[0]
    optional_size = struct.unpack_from("<H", data, coff + 16)[0]
    optional = coff + 20
    magic = struct.unpack_from("<H", data, optional)[0]
    if magic not in OPTIONAL_FIXED_BY_MAGIC:
        fail(path, "not a PE32 or PE32+ image")
    fixed = OPTIONAL_FIXED_BY_MAGIC[magic]
    file_alignment = struct.unpack_from("<I", data, optional + 36)[0]
    headers_size = struct.unpack_from("<I", data, optional + 60)[0]
    checksum = struct.unpack_from("<I", data, optional + 64)[0]
    directories = struct.unpack_from("<I", data, optional + fixed - 4)[0]
    if optional_size != fixed + 8 * directories:
        fail(path, "optional header size does not match its directories")
    if directories < KEPT_DIRECTORIES:
        fail(path, "fewer directories than the base relocation needs")
    for index in range(KEPT_DIRECTORIES, directories):
        if any(struct.unpack_from("<II", data, optional + fixed + 8 * index)):
            fail(path, "data directory %d is in use" % index)
    if any(struct.unpack_from("<II", data, optional + fixed + 8 * 4)):
        fail(path, "already signed")
    if checksum:
        fail(path, "image has a checksum")

    table = optional + optional_size
    sections = bytearray(data[table:table + SECTION_ENTRY * sections_count])

    new_optional_size = fixed + 8 * KEPT_DIRECTORIES
    used = DOS_HEADER_SIZE + 4 + 20 + new_optional_size + SECTION_ENTRY * sections_count
    new_headers_size = (used + file_alignment - 1) // file_alignment * file_alignment
    shift = headers_size - new_headers_size
    if shift <= 0:
        return None

    # Raw data must follow the headers directly and end where the file ends.
    end = headers_size
    for index in range(sections_count):
        raw_size, raw_offset = struct.unpack_from("<II", sections, SECTION_ENTRY * index + 16)
        if raw_size == 0:
            continue
        if raw_offset < headers_size or raw_offset % file_alignment:
            fail(path, "section %d has its raw data at an unexpected place" % index)
        end = max(end, raw_offset + raw_size)
        struct.pack_into("<I", sections, SECTION_ENTRY * index + 20, raw_offset - shift)
    if end != len(data):
        fail(path, "data after the last section")
    # Nothing may point into the file by offset (COFF symbols, line numbers).
    if struct.unpack_from("<I", data, coff + 8)[0]:
        fail(path, "image has a COFF symbol table")

    dos = bytearray(data[:DOS_HEADER_SIZE])
    struct.pack_into("<I", dos, 0x3C, DOS_HEADER_SIZE)
    coff_header = bytearray(data[coff:coff + 20])
    struct.pack_into("<H", coff_header, 16, new_optional_size)
    optional_header = bytearray(data[optional:optional + new_optional_size])
    struct.pack_into("<I", optional_header, 60, new_headers_size)
    struct.pack_into("<I", optional_header, fixed - 4, KEPT_DIRECTORIES)

    headers = bytes(dos) + b"PE\0\0" + bytes(coff_header) + bytes(optional_header) + bytes(sections)
    headers += b"\0" * (new_headers_size - len(headers))
    return headers + data[headers_size:]


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: compact_pe.py IMAGE")
    path = argv[1]
    with open(path, "rb") as handle:
        data = handle.read()
    result = compact(data, path)
    if result is not None:
        with open(path, "wb") as handle:
            handle.write(result)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
