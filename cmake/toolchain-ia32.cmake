# IA32 EFI images (PE32): clang for the i686 MSVC target, whose objects are
# COFF, linked by lld-link into EFI images directly (cmake/images.cmake).
#
# Everything that depends on the architecture is set here; cmake/images.cmake
# defines the images once for any architecture. The other one, x64 (PE32+),
# is toolchain-x64.cmake, configured into a build tree and output
# directories of its own.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-efi.cmake)

set(EFI_ARCH ia32)
set(EFI_TARGET_TRIPLE i686-unknown-windows-msvc)
# The image has no structured exception handlers, so no SEH handler table.
set(EFI_ARCH_LDFLAGS /machine:x86 /safeseh:no)
# The name the firmware boots from removable media.
set(EFI_RUNNER_NAME BOOTIA32.EFI)
