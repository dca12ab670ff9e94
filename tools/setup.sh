#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is
# missing and we are root. Safe to run again: it does nothing when all are
# present.
set -euo pipefail
PACKAGES=(
  make cmake python3 openssl     # build driver and scripts; openssl makes the test keys
  clang lld                      # EFI images: clang++ (i686 MSVC target) and lld-link
  g++-multilib                   # host test bed: 32-bit g++ and libstdc++
  googletest                     # GoogleTest sources, built here for -m32
  libclang-rt-14-dev             # libFuzzer and sanitizer runtimes (i386) for the fuzz targets
  qemu-system-x86 ovmf-ia32 ovmf # real firmware: QEMU, the IA32 and the x64 OVMF builds
  ipxe-qemu                      # QEMU's NIC option ROMs (network drivers in x64 OVMF)
  mtools                         # FAT images for the ESP and the stick image
  sbsigntool efitools            # make sign: sbsign; signature lists and signed key updates
  valgrind                       # callgrind instruction counts for make bench
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing Debian packages: ${missing[*]}" >&2
  echo "setup: run as root (or: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq || true
apt-get install -y -qq --no-install-recommends "${missing[@]}"
