# X64 EFI images (PE32+): clang for the x86_64 MSVC target, whose objects are
# COFF, linked by lld-link into EFI images directly (cmake/images.cmake).
#
# The same images as toolchain-ia32.cmake builds, from the same sources; only
# the settings below differ. Configured into a build tree and output
# directories of its own (the Makefile: build/cmake/x64, build/efi-x64,
# build/efi-test-x64).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-efi.cmake)

set(EFI_ARCH x64)
set(EFI_TARGET_TRIPLE x86_64-unknown-windows-msvc)
# x64 has no SEH handler table to leave out: unwinding is by the .pdata
# tables, which -fno-unwind-tables and -fno-asynchronous-unwind-tables keep
# out of the objects.
set(EFI_ARCH_LDFLAGS /machine:x64)
# The name the firmware boots from removable media.
set(EFI_RUNNER_NAME BOOTX64.EFI)
