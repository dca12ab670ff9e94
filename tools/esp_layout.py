"""The EFI system partition the diagnostic pass boots from: where the images go in
it, how a directory tree becomes a FAT image (mtools), and how a file is read back.
Shared by the stick image (usb_image.py) and the QEMU harness (tests/firmware/).

Each architecture has its runner in \\EFI\\BOOT\\ under the name its firmware boots
and a directory of its own for the module, the stand-in and runner.cfg, with the
same inner layout (the module finds its stand-in relative to its own directory), and
its own results files at the root. One partition can hold both (the stick):

    \\EFI\\BOOT\\BOOTIA32.EFI                \\EFI\\BOOT\\BOOTX64.EFI
    \\EFI\\diags\\...                         \\EFI\\diags-x64\\...
    \\diag-results.txt, .json               \\diag-results-x64.txt, .json
"""

import os
import re
import shutil
import subprocess
from typing import Dict, List, NamedTuple, Optional


class EspError(Exception):
    """A missing tool or image, or a failed step of laying out or writing an ESP."""


# Where make usb puts the stick's EFI system partition (tools/usb_image.py).
PARTITION_OFFSET = 2048 * 512
KEYS_DIR = "EFI/keys"                       # the key updates, one set for both runners
KEY_FILES = ("PK.auth", "KEK.auth", "db.auth")
DEFAULT_ESP_MIB = 64
MODULE_IMAGE = "EthernetController.efi"
TESTSUPPORT_IMAGE = "TestSupport.efi"


class Layout(NamedTuple):
    """Where one architecture's files go on the ESP (paths relative to its root, "/"
    between parts) and the name of its runner image in the images directory."""
    arch: str
    runner_image: str
    runner_file: str
    directory: str
    results: str            # the results files' name without .txt or .json

    @property
    def module_file(self) -> str:
        return self.directory + "/" + MODULE_IMAGE

    @property
    def testsupport_file(self) -> str:
        return self.directory + "/Runtime_Files/EFI/Drivers/" + TESTSUPPORT_IMAGE

    @property
    def config_file(self) -> str:
        return self.directory + "/runner.cfg"


LAYOUTS: Dict[str, Layout] = {
    "ia32": Layout("ia32", "BOOTIA32.EFI", "EFI/BOOT/BOOTIA32.EFI", "EFI/diags",
                   "diag-results"),
    "x64": Layout("x64", "BOOTX64.EFI", "EFI/BOOT/BOOTX64.EFI", "EFI/diags-x64",
                  "diag-results-x64"),
}


def layout(arch: str) -> Layout:
    """The ESP layout of an architecture; raises EspError for an unknown one."""
    if arch not in LAYOUTS:
        raise EspError("architecture must be one of %s" % " ".join(LAYOUTS))
    return LAYOUTS[arch]


# The IA32 layout's paths, by their old names.
MODULE_FILE = LAYOUTS["ia32"].module_file
TESTSUPPORT_FILE = LAYOUTS["ia32"].testsupport_file
RUNNER_FILE = LAYOUTS["ia32"].runner_file
CONFIG_FILE = LAYOUTS["ia32"].config_file


def lay_out_esp(images: str, esp: str, *, runner: bool = True, module: bool = True,
                testsupport: bool = True, config: Optional[List[str]] = None,
                signed_images: Optional[str] = None, signed: tuple = (),
                keys: Optional[str] = None, runner_image: Optional[str] = None,
                arch: str = "ia32", fresh: bool = True) -> None:
    """Build the ESP tree in esp from the images directory, in arch's layout. The image
    files named in signed come from signed_images instead; keys is a directory whose
    signed key updates go to \\EFI\\keys\\ for the runner's enroll-keys. runner_image
    is another runner file to boot instead of the images' (the runner's test build).
    fresh=False adds to a tree already there (another architecture's files)."""
    where = layout(arch)
    if fresh and os.path.exists(esp):
        shutil.rmtree(esp)
    os.makedirs(esp, exist_ok=True)
    wanted = []
    if runner:
        wanted.append((where.runner_image, where.runner_file))
    if module:
        wanted.append((MODULE_IMAGE, where.module_file))
    if testsupport:
        wanted.append((TESTSUPPORT_IMAGE, where.testsupport_file))
    for name, target in wanted:
        source = os.path.join(signed_images if name in signed else images, name)
        if name == where.runner_image and runner_image:
            source = runner_image
        if not os.path.isfile(source):
            raise EspError("%s not found: run `make images` first" % source)
        path = os.path.join(esp, *target.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copyfile(source, path)
    if keys:
        os.makedirs(os.path.join(esp, *KEYS_DIR.split("/")), exist_ok=True)
        for name in KEY_FILES:
            source = os.path.join(keys, name)
            if not os.path.isfile(source):
                raise EspError("%s not found: run `make sign` first" % source)
            shutil.copyfile(source, os.path.join(esp, *KEYS_DIR.split("/"), name))
    if config:
        path = os.path.join(esp, *where.config_file.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as handle:
            handle.write("\n".join(config) + "\n")


def mtools(*args: str) -> None:
    """Run one mtools command; raise EspError with its message when it fails."""
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    try:
        done = subprocess.run(args, env=env, capture_output=True, text=True)
    except FileNotFoundError:
        raise EspError("%s not found: install Debian's mtools" % args[0]) from None
    if done.returncode != 0:
        # mtools messages name the tool and the file already.
        raise EspError((done.stderr or done.stdout).strip()
                         or "%s failed with status %d" % (args[0], done.returncode))


def _tree_bytes(root: str) -> int:
    return sum(os.path.getsize(os.path.join(path, name))
               for path, _, names in os.walk(root) for name in names)


def build_esp_image(tree: str, image: str, size_mib: int = DEFAULT_ESP_MIB) -> None:
    """Write a FAT image holding the directory tree, without a partition table.

    The image grows beyond size_mib when the tree needs more room; mformat picks the
    FAT type (FAT16 up to a few hundred MiB), which the firmware reads and writes.
    """
    needed_mib = _tree_bytes(tree) * 5 // 4 // (1 << 20) + 8
    size_mib = max(size_mib, needed_mib)
    # 64 heads x 32 sectors make one MiB per cylinder, so any whole MiB size is valid.
    mtools("mformat", "-C", "-i", image, "-T", str(size_mib * 2048),
            "-h", "64", "-s", "32", "-v", "ESP", "::")
    copy_tree_to_fat(tree, image)


def copy_tree_to_fat(tree: str, image: str) -> None:
    """Copy a directory tree into the root of a formatted FAT file system. image is
    an mtools image name: a file, or FILE@@OFFSET for a file system inside a disk."""
    for path, dirs, files in os.walk(tree):
        dirs.sort()
        rel = os.path.relpath(path, tree)
        target = "::/" if rel == "." else "::/" + rel.replace(os.sep, "/") + "/"
        if rel != ".":
            mtools("mmd", "-i", image, target.rstrip("/"))
        if files:
            mtools("mcopy", "-i", image, "-o",
                    *[os.path.join(path, name) for name in sorted(files)], target)


def fetch_file(esp_image: str, esp_path: str, host_path: str, offset: int = 0) -> None:
    """Copy one file out of the ESP image to host_path.

    esp_path may be written the firmware's way (fs0:\\logs\\out.txt, \\out.txt) or the
    host's (logs/out.txt); it is relative to the ESP root either way. offset is the
    byte offset of the FAT file system in the image (its partition on a disk image).
    """
    rel = re.sub(r"^[A-Za-z]+\d*:", "", esp_path).replace("\\", "/").strip("/")
    image = "%s@@%d" % (esp_image, offset) if offset else esp_image
    mtools("mcopy", "-i", image, "-n", "::/" + rel, host_path)
