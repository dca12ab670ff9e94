# Top-level verbs. CMake builds everything (CMakeLists.txt): the firmware
# images of both architectures (clang with lld-link, both from Debian), the
# host test beds and the fuzz targets (through tests/fuzz/fuzz.sh); CTest runs
# the tests.
#
#   make          build the three EFI images of each architecture: IA32 into
#                 build/efi/, X64 into build/efi-x64/
#   make test     every test, both architectures: host tests (32- and 64-bit), image
#                 checks, firmware tests in QEMU (IA32 and x64 OVMF)
#   make test-images  the images only the firmware tests, make soak and make bench use,
#                 in build/efi-test/ (TestSupport-unloadable.efi, and BOOTIA32-test.EFI,
#                 the runner with its test machinery) and build/efi-test-x64/ (the
#                 same for X64, BOOTX64-test.EFI); never shipped by make usb, make
#                 sign or make run
#   make run      a full diagnostic pass in QEMU with IA32 OVMF, results printed
#                 (ARCH=x64: with x64 OVMF and QEMU's NIC option ROMs)
#   make fuzz     run every fuzz target for FUZZ_SECONDS each (default 60), resuming
#                 from its corpus (FUZZ_WORKERS processes per target)
#   make soak     100 load-start-test-unload cycles in firmware after a control run
#   make sign     signed copies of the images in build/signed/ and build/signed-x64/
#                 (KEY=... CERT=... for your own db key; otherwise a test key set made
#                 once in build/keys/)
#   make usb      build/diag-usb.img, a GPT stick image to dd that boots on IA32 and on
#                 x64 firmware (SIGNED=1: signed images, ENROLL=1: the test key set and
#                 enroll-keys on it as well)
#   make bench    sizes, instruction counts, stack chains and firmware timings against
#                 their budgets, written to docs/benchmarks.md (fails over a budget)

SHELL := /bin/bash
BUILD ?= build
HOST := $(BUILD)/host
JOBS ?= $(shell nproc)
# CTest's parallel tests in make test (the firmware scenarios are one QEMU each).
TEST_JOBS ?= 6
# The architecture of make run and make soak: ia32 or x64.
ARCH ?= ia32
ARCHES := ia32 x64
ifeq ($(filter $(ARCH),$(ARCHES)),)
$(error ARCH must be one of: $(ARCHES))
endif

# Every architecture has a build tree of its own (CMake, cmake/toolchain-<arch>.cmake)
# and output directories of its own: IA32 the plain names, X64 the same names
# ending in -x64. Images go to build/efi<sfx>/, the test-only ones to
# build/efi-test<sfx>/ and the module's stack-measurement build of make bench to
# build/bench/stack<sfx>/efi/.
sfx = $(if $(filter ia32,$(1)),,-$(1))
tree = $(BUILD)/cmake/$(1)
efi_out = $(BUILD)/efi$(call sfx,$(1))
test_efi_out = $(BUILD)/efi-test$(call sfx,$(1))
EFI_OUT := $(call efi_out,ia32)
TEST_EFI_OUT := $(call test_efi_out,ia32)
EFI_OUT_X64 := $(call efi_out,x64)
TEST_EFI_OUT_X64 := $(call test_efi_out,x64)
IA32 := $(call tree,ia32)
X64 := $(call tree,x64)
CACHES := $(foreach a,$(ARCHES),$(call tree,$(a))/CMakeCache.txt)
# The trees' own makes run under this one: no directory messages from them.
MAKEFLAGS += --no-print-directory

KEYS ?= $(BUILD)/keys
SIGNED_OUT := $(BUILD)/signed
# make test signs with the test key set only, whatever KEY and CERT say: the
# Secure Boot scenarios enrol that set.
SIGNED_TEST := $(BUILD)/signed-test

.PHONY: all images test-images test host-test run fuzz soak bench setup clean sign usb
all: images
# Configured once; CMake configures again by itself when a CMake file or a
# source directory changes.
$(BUILD)/cmake/%/CMakeCache.txt:
	cmake -S . -B $(call tree,$*) --toolchain cmake/toolchain-$*.cmake \
	  -DEFI_OUTPUT_DIR=$(abspath $(call efi_out,$*)) \
	  -DEFI_TEST_OUTPUT_DIR=$(abspath $(call test_efi_out,$*)) \
	  -DEFI_STACK_OUTPUT_DIR=$(abspath $(BUILD)/bench/stack$(call sfx,$*)/efi) >/dev/null

# Both architectures, one tree after the other (each builds with JOBS jobs).
build_trees = $(foreach a,$(ARCHES),cmake --build $(call tree,$(a)) -j$(JOBS) --target $(1) &&) true

images: $(CACHES)
	$(call build_trees,images)

test-images: $(CACHES)
	$(call build_trees,test-images)

setup:
	@tools/setup.sh

host-test: setup
	cmake -S . -B $(HOST) -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build $(HOST) -j$(JOBS)
	cd $(HOST) && ctest --output-on-failure -j$(JOBS) -L host

# One signing per architecture, the same key for both.
sign: setup images
	$(foreach a,$(ARCHES),KEYS=$(KEYS) tools/sign.sh $(call efi_out,$(a)) \
	  $(SIGNED_OUT)$(call sfx,$(a)) &&) true

usb_images = $(if $(SIGNED),$(SIGNED_OUT)$(call sfx,$(1)),$(call efi_out,$(1)))
usb: setup images $(if $(SIGNED),sign)
	python3 tools/usb_image.py --images $(call usb_images,ia32) \
	  --images-x64 $(call usb_images,x64) --out $(BUILD)/diag-usb.img \
	  $(if $(ENROLL),--keys $(KEYS))

# The images and the test-only images in one build of each tree, signed with
# the test key set; the host tree gets every architecture's directories.
test: setup $(CACHES)
	$(call build_trees,images test-images)
	$(foreach a,$(ARCHES),KEY= CERT= KEYS=$(KEYS) tools/sign.sh $(call efi_out,$(a)) \
	  $(SIGNED_TEST)$(call sfx,$(a)) >/dev/null &&) true
	cmake -S . -B $(HOST) -DCMAKE_BUILD_TYPE=Debug -DEFI_IMAGE_DIR=$(abspath $(EFI_OUT)) \
	  -DEFI_SIGNED_DIR=$(abspath $(SIGNED_TEST)) -DEFI_KEYS_DIR=$(abspath $(KEYS)) \
	  -DEFI_TEST_IMAGE_DIR=$(abspath $(TEST_EFI_OUT)) \
	  -DEFI_IMAGE_DIR_X64=$(abspath $(EFI_OUT_X64)) \
	  -DEFI_SIGNED_DIR_X64=$(abspath $(SIGNED_TEST)-x64) \
	  -DEFI_TEST_IMAGE_DIR_X64=$(abspath $(TEST_EFI_OUT_X64)) >/dev/null
	cmake --build $(HOST) -j$(JOBS)
	cd $(HOST) && ctest --output-on-failure -j$(TEST_JOBS); status=$$?; \
	  grep -h "^fault sweep:" Testing/Temporary/LastTest.log | sort -u; exit $$status

# make run ARCH=x64: the pass in x64 OVMF, whose NICs keep QEMU's option ROMs.
run: setup images
	python3 tests/firmware/diag_pass.py --arch $(ARCH) --images $(call efi_out,$(ARCH)) \
	  $(if $(NICS),--nics "$(NICS)") $(if $(USB),--usb $(USB))

bench: setup images test-images
	python3 tests/bench/bench.py --images $(EFI_OUT) --test-images $(TEST_EFI_OUT) \
	  --image-tree $(IA32) --images-x64 $(EFI_OUT_X64) --test-images-x64 $(TEST_EFI_OUT_X64) \
	  --image-tree-x64 $(X64) --work $(BUILD)/bench

# The full soak in real firmware: 100 cycles after a 100-cycle control run.
soak: setup images test-images
	python3 tests/firmware/fw_scenarios.py --images $(EFI_OUT) --test-images $(TEST_EFI_OUT) \
	  --images-x64 $(EFI_OUT_X64) --test-images-x64 $(TEST_EFI_OUT_X64) \
	  --out $(BUILD)/fw soak-100$(if $(filter x64,$(ARCH)),_x64)

FUZZ_SECONDS ?= 60
fuzz: setup
	tests/fuzz/fuzz.sh run $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
