#!/usr/bin/env python3
"""A bootable USB stick image: what `make usb` calls.

    usb_image.py --images build/efi --images-x64 build/efi-x64 --out build/diag-usb.img
                 [--config FILE] [--keys DIR]

Writes a disk image with a GUID partition table and one EFI system partition (FAT32)
that holds the diagnostic layout of both architectures, one stick for every board:
IA32 firmware boots BOOTIA32.EFI, x64 firmware BOOTX64.EFI, and each runner finds
its module and stand-in in its own directory

    \\EFI\\BOOT\\BOOTIA32.EFI                                 the IA32 runner
    \\EFI\\diags\\EthernetController.efi                      the IA32 test module
    \\EFI\\diags\\Runtime_Files\\EFI\\Drivers\\TestSupport.efi  the IA32 test-support driver
    \\EFI\\diags\\runner.cfg                                  the IA32 runner's settings
    \\EFI\\BOOT\\BOOTX64.EFI                                  the X64 runner
    \\EFI\\diags-x64\\...                                     the same four for X64

ready to be written to a stick with dd; the runners write their results to
\\diag-results.txt and .json (IA32) and \\diag-results-x64.txt and .json (X64).
--keys DIR adds the signed key updates (DIR/PK.auth, KEK.auth, db.auth) under
\\EFI\\keys\\, one set for both, and enroll-keys to both runner.cfg files.
The partition table is written here (protective MBR, primary and backup GPT headers
and entry arrays with their CRC32s); the file system is made and filled with mtools.
"""

import argparse
import os
import shutil
import struct
import sys
import tempfile
import uuid
import zlib
from typing import Dict

# The ESP layout and the FAT writer, shared with the QEMU harness (tests/firmware/).
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import esp_layout  # noqa: E402

SECTOR = 512
PARTITION_START = esp_layout.PARTITION_OFFSET // SECTOR   # LBA 2048: 1 MiB alignment
PARTITION_SECTORS = 64 * 2048           # 64 MiB: enough clusters for FAT32
ENTRY_COUNT = 128
ENTRY_SIZE = 128
ENTRY_SECTORS = ENTRY_COUNT * ENTRY_SIZE // SECTOR   # 32
DISK_SECTORS = PARTITION_START + PARTITION_SECTORS + 2048
PARTITION_OFFSET = esp_layout.PARTITION_OFFSET
ESP_TYPE = uuid.UUID("c12a7328-f81f-11d2-ba4b-00a0c93ec93b")
DEFAULT_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "runner.cfg")
KEY_FILES = ("PK.auth", "KEK.auth", "db.auth")
ENROLL_CONFIG = """#
# Enrol the key updates of \\EFI\\keys\\ (PK, KEK, db) when the board is in setup mode,
# then reset; Secure Boot is on from the next boot.
enroll-keys
"""


def _gpt_header(current: int, backup: int, entries_lba: int, disk_guid: uuid.UUID,
                entries_crc: int) -> bytes:
    """One GPT header sector (primary when current is 1, backup when it is the last)."""
    first_usable = 2 + ENTRY_SECTORS
    last_usable = DISK_SECTORS - 2 - ENTRY_SECTORS
    fields = [b"EFI PART", 0x00010000, 92, 0, 0, current, backup, first_usable, last_usable,
              disk_guid.bytes_le, entries_lba, ENTRY_COUNT, ENTRY_SIZE, entries_crc]
    layout = "<8sIIII QQQQ 16s QIII"
    header = struct.pack(layout, *fields)
    fields[3] = zlib.crc32(header)
    header = struct.pack(layout, *fields)
    return header.ljust(SECTOR, b"\0")


def partition_table(disk_guid: uuid.UUID, part_guid: uuid.UUID) -> dict:
    """The sectors of the partition table: {LBA: bytes}."""
    entry = struct.pack("<16s16sQQQ72s", ESP_TYPE.bytes_le, part_guid.bytes_le,
                        PARTITION_START, PARTITION_START + PARTITION_SECTORS - 1, 0,
                        "EFI system partition".encode("utf-16-le"))
    entries = entry.ljust(ENTRY_COUNT * ENTRY_SIZE, b"\0")
    entries_crc = zlib.crc32(entries)
    mbr = bytearray(SECTOR)
    # One protective partition of type 0xEE over the whole disk (capped at 2 TiB).
    mbr[446:462] = struct.pack("<B3sB3sII", 0, b"\x00\x02\x00", 0xEE, b"\xff\xff\xff", 1,
                               min(DISK_SECTORS - 1, 0xFFFFFFFF))
    mbr[510:512] = b"\x55\xaa"
    last = DISK_SECTORS - 1
    return {
        0: bytes(mbr),
        1: _gpt_header(1, last, 2, disk_guid, entries_crc),
        2: entries,
        last - ENTRY_SECTORS: entries,
        last: _gpt_header(last, 1, last - ENTRY_SECTORS, disk_guid, entries_crc),
    }


def build(images: Dict[str, str], out: str, config: str = DEFAULT_CONFIG,
          keys: str = None) -> uuid.UUID:
    """Write the stick image out from the images directory of every architecture
    (images maps "ia32" and "x64" to one each; see the module help). Returns the
    partition's unique GUID, which the firmware's device path of the partition
    carries."""
    missing = sorted(set(esp_layout.LAYOUTS) - set(images))
    if missing:
        raise esp_layout.EspError("the stick holds every architecture: no images for %s"
                                  % " ".join(missing))
    with tempfile.TemporaryDirectory(prefix="usb-") as work:
        tree = os.path.join(work, "esp")
        for arch in esp_layout.LAYOUTS:
            esp_layout.lay_out_esp(images[arch], tree, arch=arch, fresh=False)
            target = os.path.join(tree, *esp_layout.layout(arch).config_file.split("/"))
            shutil.copyfile(config, target)
            if keys:
                with open(target, "a") as handle:
                    handle.write(ENROLL_CONFIG)
        if keys:
            os.makedirs(os.path.join(tree, "EFI", "keys"))
            for name in KEY_FILES:
                source = os.path.join(keys, name)
                if not os.path.isfile(source):
                    raise esp_layout.EspError("%s not found: run `make sign` first" % source)
                shutil.copyfile(source, os.path.join(tree, "EFI", "keys", name))
        part_guid = uuid.uuid4()
        partial = out + ".part"
        with open(partial, "wb") as disk:
            disk.truncate(DISK_SECTORS * SECTOR)
            for lba, data in partition_table(uuid.uuid4(), part_guid).items():
                disk.seek(lba * SECTOR)
                disk.write(data)
        image = "%s@@%d" % (partial, PARTITION_OFFSET)
        esp_layout.mtools("mformat", "-i", image, "-F", "-c", "1", "-T", str(PARTITION_SECTORS),
                     "-h", "64", "-s", "32", "-H", str(PARTITION_START), "-v", "DIAGS", "::")
        esp_layout.copy_tree_to_fat(tree, image)
        os.replace(partial, out)
    return part_guid


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--images", default="build/efi", help="directory of the IA32 images")
    parser.add_argument("--images-x64", default="build/efi-x64",
                        help="directory of the X64 images")
    parser.add_argument("--out", default="build/diag-usb.img")
    parser.add_argument("--config", default=DEFAULT_CONFIG, help="runner.cfg to put on it")
    parser.add_argument("--keys", help="directory of PK.auth, KEK.auth and db.auth to add")
    args = parser.parse_args(argv)
    try:
        build({"ia32": args.images, "x64": args.images_x64}, args.out, args.config, args.keys)
    except esp_layout.EspError as error:
        print("usb_image: %s" % error, file=sys.stderr)
        return 1
    print("usb_image: %s (%d MiB, GPT, one EFI system partition, FAT32, IA32 and X64)"
          % (args.out, DISK_SECTORS * SECTOR >> 20))
    return 0


if __name__ == "__main__":
    sys.exit(main())
