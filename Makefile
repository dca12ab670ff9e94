# Top-level verbs. The firmware images are built by the rules below (clang
# with lld-link, both from Debian); the host test bed is built by CMake.
#
#   make          build the three EFI images into build/efi/
#   make test     every test: host tests (32-bit), image checks, firmware tests in QEMU
#   make test-images  the images only the firmware tests use, in build/efi-test/
#                 (TestSupport-unloadable.efi); never shipped by make usb or make run
#   make run      a full diagnostic pass in QEMU, results printed
#   make fuzz     run every fuzz target for FUZZ_SECONDS each (default 60), resuming
#                 from its corpus (FUZZ_WORKERS processes per target)
#   make soak     100 load-start-test-unload cycles in firmware after a control run
#   make sign     signed copies of the images in build/signed/ (KEY=... CERT=... for
#                 your own db key; otherwise a test key set made once in build/keys/)
#   make usb      build/diag-usb.img, a GPT stick image to dd (SIGNED=1: signed images,
#                 ENROLL=1: the test key set and enroll-keys on it as well)
#   make bench    sizes, instruction counts, stack chains and firmware timings against
#                 their budgets, written to docs/benchmarks.md (fails over a budget)

SHELL := /bin/bash
BUILD ?= build
EFI_OUT := $(BUILD)/efi
OBJ := $(BUILD)/obj
HOST := $(BUILD)/host
JOBS ?= 4

CXX_EFI ?= clang++
LINK_EFI ?= lld-link

EFI_CXXFLAGS := --target=i686-unknown-windows-msvc -std=c++17 -Oz -ffunction-sections -fdata-sections \
  -ffreestanding -fno-builtin -nostdlibinc -fno-exceptions -fno-rtti \
  -fno-threadsafe-statics -fno-unwind-tables -fno-asynchronous-unwind-tables \
  -mno-sse -mno-sse2 -mno-mmx -mno-stack-arg-probe -fno-stack-protector \
  -Wall -Wextra -Werror -Wno-unused-parameter \
  -Iinclude -Iefilib -Isupport -Imodule
# No default libraries: a compiler helper that nothing provides (for example
# __aulldiv from a 64-bit division) fails the link with an undefined symbol.
EFI_LDFLAGS := /nodefaultlib /machine:x86 /fixed:no /dynamicbase /opt:ref \
  /filealign:32 /safeseh:no

EFILIB_SRC := $(filter-out efilib/compiler_support.cpp,$(wildcard efilib/*.cpp)) efilib/compiler_support.cpp
MODULE_SRC := $(wildcard module/*.cpp) $(wildcard support/*.cpp) $(EFILIB_SRC)
TESTSUPPORT_SRC := $(wildcard testsupport/*.cpp) $(EFILIB_SRC)
RUNNER_SRC := $(wildcard runner/*.cpp) $(EFILIB_SRC)

objs = $(patsubst %.cpp,$(OBJ)/%.obj,$(1))
# The module is built as one program (link-time optimisation): its objects are
# bitcode, compiled and placed together by lld-link. A switch becomes compares
# rather than a table of addresses, each of which would need a relocation.
# Code blocks stay in source order, which is the smaller layout here.
MODULE_CXXFLAGS := -flto -fno-jump-tables
# Its sections are aligned to 32 bytes in memory, as in the file, instead of
# a page each: the firmware allocates the loaded image in whole pages
# (README, Toolchain). Without /driver lld-link warns that an image aligned
# below a page may not run, which holds for a loader that maps the file as
# it is; the firmware copies each section to its place. The image is the
# same with or without it. Its constants share the code's section: one
# section header and one section's tail padding fewer.
MODULE_LDFLAGS := /align:32 /driver /mllvm:-disable-block-placement /merge:.rdata=.text
lto_objs = $(patsubst %.cpp,$(OBJ)/lto/%.obj,$(1))
# The memory primitives the compiler may call stay plain code: the linker keeps
# every such symbol a bitcode object defines, called or not, but drops a plain
# object's unreferenced functions.
$(OBJ)/lto/efilib/compiler_support.obj: MODULE_CXXFLAGS := -fno-jump-tables
# Every image is linked, then given the smallest headers its loaders need
# (tools/compact_pe.py: no DOS program, six data directories).
COMPACT_PE := python3 tools/compact_pe.py

KEYS ?= $(BUILD)/keys
SIGNED_OUT := $(BUILD)/signed
# make test signs with the test key set only, whatever KEY and CERT say: the
# Secure Boot scenarios enrol that set.
SIGNED_TEST := $(BUILD)/signed-test

.PHONY: all images test-images test host-test run fuzz soak bench setup clean sign usb
all: images
images: $(EFI_OUT)/EthernetController.efi $(EFI_OUT)/TestSupport.efi $(EFI_OUT)/BOOTIA32.EFI

$(OBJ)/%.obj: %.cpp $(wildcard include/*.h efilib/*.h support/*.h module/*.h testsupport/*.h runner/*.h support/*.def)
	@mkdir -p $(dir $@)
	$(CXX_EFI) $(EFI_CXXFLAGS) -c $< -o $@

$(OBJ)/lto/%.obj: %.cpp $(wildcard include/*.h efilib/*.h support/*.h module/*.h support/*.def)
	@mkdir -p $(dir $@)
	$(CXX_EFI) $(EFI_CXXFLAGS) $(MODULE_CXXFLAGS) -c $< -o $@

$(EFI_OUT)/EthernetController.efi: $(call lto_objs,$(MODULE_SRC))
	@mkdir -p $(dir $@)
	$(LINK_EFI) $(EFI_LDFLAGS) $(MODULE_LDFLAGS) /subsystem:efi_boot_service_driver /entry:TestModuleEntryPoint /out:$@ $^
	$(COMPACT_PE) $@

$(EFI_OUT)/TestSupport.efi: $(call objs,$(TESTSUPPORT_SRC))
	@mkdir -p $(dir $@)
	$(LINK_EFI) $(EFI_LDFLAGS) /subsystem:efi_boot_service_driver /entry:TestSupportEntryPoint /out:$@ $^
	$(COMPACT_PE) $@

# A build of the stand-in for the firmware tests only: its unload goes ahead
# while a module still has devices or tests registered (the scenario
# shell-unloadable). It lives in its own directory, so make usb and make run,
# which take build/efi/, never ship it.
TEST_EFI_OUT := $(BUILD)/efi-test
UNLOADABLE_TS := $(TEST_EFI_OUT)/TestSupport-unloadable.efi
UNLOADABLE_OBJS := $(OBJ)/unloadable/testsupport/ts_entry.obj \
  $(call objs,$(filter-out testsupport/ts_entry.cpp,$(TESTSUPPORT_SRC)))
$(OBJ)/unloadable/testsupport/ts_entry.obj: testsupport/ts_entry.cpp \
  $(wildcard include/*.h efilib/*.h testsupport/*.h)
	@mkdir -p $(dir $@)
	$(CXX_EFI) $(EFI_CXXFLAGS) -DTS_UNLOAD_WITH_REGISTRATIONS -c $< -o $@

$(UNLOADABLE_TS): $(UNLOADABLE_OBJS)
	@mkdir -p $(dir $@)
	$(LINK_EFI) $(EFI_LDFLAGS) /subsystem:efi_boot_service_driver /entry:TestSupportEntryPoint /out:$@ $^
	$(COMPACT_PE) $@

test-images: $(UNLOADABLE_TS)

$(EFI_OUT)/BOOTIA32.EFI: $(call objs,$(RUNNER_SRC))
	@mkdir -p $(dir $@)
	$(LINK_EFI) $(EFI_LDFLAGS) /subsystem:efi_application /entry:RunnerEntryPoint /out:$@ $^
	$(COMPACT_PE) $@

setup:
	@tools/setup.sh

$(HOST)/Makefile: CMakeLists.txt tests/CMakeLists.txt
	cmake -S . -B $(HOST) -DCMAKE_BUILD_TYPE=Debug >/dev/null

host-test: setup
	cmake -S . -B $(HOST) -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build $(HOST) -j$(JOBS)
	cd $(HOST) && ctest --output-on-failure -j$(JOBS) -L host

sign: setup images
	KEYS=$(KEYS) tools/sign.sh $(EFI_OUT) $(SIGNED_OUT)

USB_IMAGES := $(if $(SIGNED),$(SIGNED_OUT),$(EFI_OUT))
usb: setup images $(if $(SIGNED),sign)
	python3 tools/usb_image.py --images $(USB_IMAGES) --out $(BUILD)/diag-usb.img \
	  $(if $(ENROLL),--keys $(KEYS))

test: setup images test-images
	KEY= CERT= KEYS=$(KEYS) tools/sign.sh $(EFI_OUT) $(SIGNED_TEST) >/dev/null
	cmake -S . -B $(HOST) -DCMAKE_BUILD_TYPE=Debug -DEFI_IMAGE_DIR=$(abspath $(EFI_OUT)) \
	  -DEFI_SIGNED_DIR=$(abspath $(SIGNED_TEST)) -DEFI_KEYS_DIR=$(abspath $(KEYS)) \
	  -DEFI_TEST_IMAGE_DIR=$(abspath $(TEST_EFI_OUT)) >/dev/null
	cmake --build $(HOST) -j$(JOBS)
	cd $(HOST) && ctest --output-on-failure -j2; status=$$?; \
	  grep -h "^fault sweep:" Testing/Temporary/LastTest.log | sort -u; exit $$status

run: setup images
	python3 tools/diag_pass.py --images $(EFI_OUT) $(if $(NICS),--nics "$(NICS)") \
	  $(if $(USB),--usb $(USB))

bench: setup images
	python3 tools/bench.py --images $(EFI_OUT)

# The full soak in real firmware: 100 cycles after a 100-cycle control run.
soak: setup images
	python3 tools/fw_scenarios.py --images $(EFI_OUT) --out $(BUILD)/fw soak-100

FUZZ_SECONDS ?= 60
fuzz: setup
	tools/fuzz.sh run $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
