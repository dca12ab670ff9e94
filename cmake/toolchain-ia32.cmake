# IA32 EFI images (PE32): clang for the i686 MSVC target, whose objects are
# COFF, linked by lld-link into EFI images directly (cmake/images.cmake).
#
# Everything that depends on the architecture is set here; cmake/images.cmake
# defines the images once for any architecture. The other one, x64 (PE32+),
# is toolchain-x64.cmake, configured into a build tree and output
# directories of its own.
set(CMAKE_SYSTEM_NAME Generic)   # no operating system: the firmware loads the images
set(CMAKE_SYSTEM_PROCESSOR i686)
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER clang++)
endif()
if(NOT CMAKE_LINKER)
  set(CMAKE_LINKER lld-link)
endif()
# The compiler checks build a static library: nothing links without the
# firmware's entry points.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(EFI_ARCH ia32)
set(EFI_TARGET_TRIPLE i686-unknown-windows-msvc)
# The image has no structured exception handlers, so no SEH handler table.
set(EFI_ARCH_LDFLAGS /machine:x86 /safeseh:no)
# The name the firmware boots from removable media.
set(EFI_RUNNER_NAME BOOTIA32.EFI)
