# What both architectures' toolchain files share: no operating system (the
# firmware loads the images), clang and lld-link unless the cache names
# others, and compiler checks that build a static library, since nothing
# links without the firmware's entry points. Included by toolchain-ia32.cmake
# and toolchain-x64.cmake after they name the processor.
set(CMAKE_SYSTEM_NAME Generic)
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER clang++)
endif()
if(NOT CMAKE_LINKER)
  set(CMAKE_LINKER lld-link)
endif()
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
