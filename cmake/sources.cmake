# The product's sources, picked up by directory: a file added to one of these
# directories is built by every configuration without an edit here. Lists are
# sorted by file name (byte order), which is also the order the images link
# their objects in.
file(GLOB EFILIB_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/efilib/*.cpp)
# The freestanding memory primitives the compiler may call: image code only,
# always linked after the rest of efilib.
set(COMPILER_SUPPORT_SOURCE ${CMAKE_SOURCE_DIR}/efilib/compiler_support.cpp)
list(REMOVE_ITEM EFILIB_SOURCES ${COMPILER_SUPPORT_SOURCE})
file(GLOB MODULE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/module/*.cpp)
file(GLOB SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/support/*.cpp)
file(GLOB TESTSUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/testsupport/*.cpp)
file(GLOB RUNNER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/runner/*.cpp)
# The runner's test machinery (the bench, hostile NVRAM values, the soak):
# only in the runner's test build, with RUNNER_TEST_MACHINERY; the runner
# that ships and the host tests are built from RUNNER_SOURCES without them.
set(RUNNER_TEST_SOURCES ${CMAKE_SOURCE_DIR}/runner/runner_bench.cpp
  ${CMAKE_SOURCE_DIR}/runner/runner_nvram.cpp ${CMAKE_SOURCE_DIR}/runner/runner_soak.cpp)
list(REMOVE_ITEM RUNNER_SOURCES ${RUNNER_TEST_SOURCES})
