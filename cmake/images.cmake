# The EFI images, for the architecture the toolchain file names (EFI_ARCH):
#
#   images       EthernetController.efi (the module), TestSupport.efi (our
#                stand-in test-support driver) and the runner (EFI_RUNNER_NAME)
#                in EFI_OUTPUT_DIR
#   test-images  in EFI_TEST_OUTPUT_DIR, a directory of their own, so that
#                make usb, make sign and make run never ship them:
#                TestSupport-unloadable.efi, the stand-in whose unload goes
#                ahead while a module still has devices or tests registered
#                (the scenario shell-unloadable), and the runner's test build
#                (EFI_RUNNER_NAME with "-test" before its extension) with the
#                test machinery: hostile NVRAM values, the soak, the bench
#   module-stack the module linked again with the linker's generated object
#                kept (EFI_STACK_OUTPUT_DIR), for make bench's stack chains
#
# Every image is linked by lld-link and then given the smallest headers its
# loaders need (tools/compact_pe.py: no DOS program, six data directories).
if(NOT EFI_ARCH)
  message(FATAL_ERROR "images: configure with a toolchain file, e.g. cmake/toolchain-ia32.cmake")
endif()
set(EFI_OUTPUT_DIR ${CMAKE_BINARY_DIR}/efi CACHE PATH "Directory of the images")
set(EFI_TEST_OUTPUT_DIR ${CMAKE_BINARY_DIR}/efi-test CACHE PATH
  "Directory of the images only the firmware tests use")
set(EFI_STACK_OUTPUT_DIR ${CMAKE_BINARY_DIR}/stack CACHE PATH
  "Directory of the module's stack-measurement build")

# The flags are the images' own: none from the environment or a build type.
set(CMAKE_CXX_FLAGS "")
set(CMAKE_EXE_LINKER_FLAGS "")
set(CMAKE_BUILD_TYPE "")
set(CMAKE_CXX_COMPILE_OBJECT "<CMAKE_CXX_COMPILER> <FLAGS> <DEFINES> <INCLUDES> -c <SOURCE> -o <OBJECT>")
set(CMAKE_CXX_LINK_EXECUTABLE "<CMAKE_LINKER> <LINK_FLAGS> /out:<TARGET> <OBJECTS>")

set(EFI_CXXFLAGS --target=${EFI_TARGET_TRIPLE} -std=c++17 -Oz -ffunction-sections -fdata-sections
  -ffreestanding -fno-builtin -nostdlibinc -fno-exceptions -fno-rtti
  -fno-threadsafe-statics -fno-unwind-tables -fno-asynchronous-unwind-tables
  -mno-sse -mno-sse2 -mno-mmx -mno-stack-arg-probe -fno-stack-protector
  -Wall -Wextra -Werror -Wno-unused-parameter)
set(EFI_INCLUDES ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/efilib
  ${CMAKE_SOURCE_DIR}/support ${CMAKE_SOURCE_DIR}/module)
# No default libraries: a compiler helper that nothing provides (for example
# __aulldiv from a 64-bit division) fails the link with an undefined symbol.
set(EFI_LDFLAGS /nodefaultlib ${EFI_ARCH_LDFLAGS} /fixed:no /dynamicbase /opt:ref /filealign:32)

# The module is built as one program (link-time optimisation): its objects are
# bitcode, compiled and placed together by lld-link.
set(MODULE_CXXFLAGS -flto)
# Its sections are aligned to 32 bytes in memory, as in the file, instead of
# a page each: the firmware allocates the loaded image in whole pages
# (README, Toolchain). Without /driver lld-link warns that an image aligned
# below a page may not run, which holds for a loader that maps the file as
# it is; the firmware copies each section to its place. The image is the
# same with or without it.
set(MODULE_LDFLAGS /align:32 /driver)

# Objects of image code: efi_objects(NAME SOURCES... [OPTIONS flags...]).
function(efi_objects name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;OPTIONS")
  add_library(${name} OBJECT ${arg_SOURCES})
  target_compile_options(${name} PRIVATE ${EFI_CXXFLAGS} ${arg_OPTIONS})
  target_include_directories(${name} PRIVATE ${EFI_INCLUDES})
endfunction()

# An image linked from object libraries or object lists, in the order given:
# efi_image(TARGET FILE DIR SUBSYSTEM ENTRY OBJECTS... [LDFLAGS flags...]).
function(efi_image target file dir subsystem entry)
  cmake_parse_arguments(PARSE_ARGV 5 arg "" "" "OBJECTS;LDFLAGS")
  add_executable(${target} ${arg_OBJECTS})
  get_filename_component(stem ${file} NAME_WE)
  get_filename_component(suffix ${file} EXT)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX OUTPUT_NAME ${stem}
    SUFFIX ${suffix} RUNTIME_OUTPUT_DIRECTORY ${dir})
  target_link_options(${target} PRIVATE ${EFI_LDFLAGS} ${arg_LDFLAGS}
    /subsystem:${subsystem} /entry:${entry})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/compact_pe.py $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# The module: its own code, support and efilib as bitcode; the memory
# primitives the compiler may call stay plain code, since the linker keeps
# every such symbol a bitcode object defines, called or not, but drops a
# plain object's unreferenced functions.
efi_objects(efi_module_lto SOURCES ${MODULE_SOURCES} ${SUPPORT_SOURCES} ${EFILIB_SOURCES}
  OPTIONS ${MODULE_CXXFLAGS})
efi_objects(efi_module_plain SOURCES ${COMPILER_SUPPORT_SOURCE})
set(MODULE_OBJECTS $<TARGET_OBJECTS:efi_module_lto> $<TARGET_OBJECTS:efi_module_plain>)
efi_image(module EthernetController.efi ${EFI_OUTPUT_DIR} efi_boot_service_driver
  TestModuleEntryPoint OBJECTS ${MODULE_OBJECTS} LDFLAGS ${MODULE_LDFLAGS})
# The same link with the linker's generated object kept beside the image
# (EthernetController.efi.lto.obj), whose prologues make bench reads.
efi_image(module-stack EthernetController.efi ${EFI_STACK_OUTPUT_DIR} efi_boot_service_driver
  TestModuleEntryPoint OBJECTS ${MODULE_OBJECTS} LDFLAGS ${MODULE_LDFLAGS} /lldsavetemps)
set_target_properties(module-stack PROPERTIES EXCLUDE_FROM_ALL ON)

# The stand-in and the runner: plain objects, efilib shared between them.
efi_objects(efi_efilib SOURCES ${EFILIB_SOURCES} ${COMPILER_SUPPORT_SOURCE})
efi_objects(efi_testsupport SOURCES ${TESTSUPPORT_SOURCES})
efi_image(testsupport TestSupport.efi ${EFI_OUTPUT_DIR} efi_boot_service_driver
  TestSupportEntryPoint
  OBJECTS $<TARGET_OBJECTS:efi_testsupport> $<TARGET_OBJECTS:efi_efilib>)
efi_objects(efi_runner SOURCES ${RUNNER_SOURCES})
efi_image(runner ${EFI_RUNNER_NAME} ${EFI_OUTPUT_DIR} efi_application RunnerEntryPoint
  OBJECTS $<TARGET_OBJECTS:efi_runner> $<TARGET_OBJECTS:efi_efilib>
  LDFLAGS /map:${CMAKE_CURRENT_BINARY_DIR}/runner.map)
# The shipped runner must hold none of the test machinery's functions: its
# link map is read after every link, and a function of those files fails
# the build.
add_custom_command(TARGET runner POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DMAP=${CMAKE_CURRENT_BINARY_DIR}/runner.map
          -P ${CMAKE_SOURCE_DIR}/cmake/no_test_machinery.cmake
  VERBATIM)

# The runner's test build: every runner source and the test machinery,
# compiled with RUNNER_TEST_MACHINERY; no size budget.
get_filename_component(runner_stem ${EFI_RUNNER_NAME} NAME_WE)
get_filename_component(runner_suffix ${EFI_RUNNER_NAME} EXT)
set(EFI_TEST_RUNNER_NAME ${runner_stem}-test${runner_suffix})
efi_objects(efi_runner_test SOURCES ${RUNNER_SOURCES} ${RUNNER_TEST_SOURCES}
  OPTIONS -DRUNNER_TEST_MACHINERY)
efi_image(runner-test ${EFI_TEST_RUNNER_NAME} ${EFI_TEST_OUTPUT_DIR} efi_application
  RunnerEntryPoint OBJECTS $<TARGET_OBJECTS:efi_runner_test> $<TARGET_OBJECTS:efi_efilib>)

# The unloadable stand-in: its entry built with TS_UNLOAD_WITH_REGISTRATIONS
# and linked first, then the stand-in's other objects and efilib.
set(TS_ENTRY_SOURCE ${CMAKE_SOURCE_DIR}/testsupport/ts_entry.cpp)
efi_objects(efi_ts_entry_unloadable SOURCES ${TS_ENTRY_SOURCE}
  OPTIONS -DTS_UNLOAD_WITH_REGISTRATIONS)
efi_image(testsupport-unloadable TestSupport-unloadable.efi ${EFI_TEST_OUTPUT_DIR}
  efi_boot_service_driver TestSupportEntryPoint
  OBJECTS $<TARGET_OBJECTS:efi_ts_entry_unloadable>
          $<FILTER:$<TARGET_OBJECTS:efi_testsupport>,EXCLUDE,/testsupport/ts_entry\\.cpp\\.[^/]*$>
          $<TARGET_OBJECTS:efi_efilib>)

add_custom_target(images ALL DEPENDS module testsupport runner)
add_custom_target(test-images ALL DEPENDS testsupport-unloadable runner-test)
