# Top-level verbs. CMake builds everything (CMakeLists.txt): the firmware
# images (clang with lld-link, both from Debian), the host test bed and the
# fuzz targets (through tests/fuzz/fuzz.sh); CTest runs the tests.
#
#   make          build the three EFI images into build/efi/
#   make test     every test: host tests (32-bit), image checks, firmware tests in QEMU
#   make test-images  the images only the firmware tests, make soak and make bench use,
#                 in build/efi-test/ (TestSupport-unloadable.efi, and BOOTIA32-test.EFI,
#                 the runner with its test machinery); never shipped by make usb, make
#                 sign or make run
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
TEST_EFI_OUT := $(BUILD)/efi-test
HOST := $(BUILD)/host
JOBS ?= 4

# The IA32 images' build tree (CMake, cmake/toolchain-ia32.cmake): the
# images go to build/efi/, the test-only ones to build/efi-test/ and the
# module's stack-measurement build of make bench to build/bench/stack/efi/.
IA32 := $(BUILD)/cmake/ia32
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
$(IA32)/CMakeCache.txt:
	cmake -S . -B $(IA32) --toolchain cmake/toolchain-ia32.cmake \
	  -DEFI_OUTPUT_DIR=$(abspath $(EFI_OUT)) -DEFI_TEST_OUTPUT_DIR=$(abspath $(TEST_EFI_OUT)) \
	  -DEFI_STACK_OUTPUT_DIR=$(abspath $(BUILD)/bench/stack/efi) >/dev/null

images: $(IA32)/CMakeCache.txt
	cmake --build $(IA32) -j$(JOBS) --target images

test-images: $(IA32)/CMakeCache.txt
	cmake --build $(IA32) -j$(JOBS) --target test-images

setup:
	@tools/setup.sh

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

# The images and the test-only images in one build of their tree.
test: setup $(IA32)/CMakeCache.txt
	cmake --build $(IA32) -j$(JOBS) --target images test-images
	KEY= CERT= KEYS=$(KEYS) tools/sign.sh $(EFI_OUT) $(SIGNED_TEST) >/dev/null
	cmake -S . -B $(HOST) -DCMAKE_BUILD_TYPE=Debug -DEFI_IMAGE_DIR=$(abspath $(EFI_OUT)) \
	  -DEFI_SIGNED_DIR=$(abspath $(SIGNED_TEST)) -DEFI_KEYS_DIR=$(abspath $(KEYS)) \
	  -DEFI_TEST_IMAGE_DIR=$(abspath $(TEST_EFI_OUT)) >/dev/null
	cmake --build $(HOST) -j$(JOBS)
	cd $(HOST) && ctest --output-on-failure -j2; status=$$?; \
	  grep -h "^fault sweep:" Testing/Temporary/LastTest.log | sort -u; exit $$status

run: setup images
	python3 tests/firmware/diag_pass.py --images $(EFI_OUT) $(if $(NICS),--nics "$(NICS)") \
	  $(if $(USB),--usb $(USB))

bench: setup images test-images
	python3 tests/bench/bench.py --images $(EFI_OUT) --test-images $(TEST_EFI_OUT) --image-tree $(IA32) \
	  --work $(BUILD)/bench

# The full soak in real firmware: 100 cycles after a 100-cycle control run.
soak: setup images test-images
	python3 tests/firmware/fw_scenarios.py --images $(EFI_OUT) --test-images $(TEST_EFI_OUT) \
	  --out $(BUILD)/fw soak-100

FUZZ_SECONDS ?= 60
fuzz: setup
	tests/fuzz/fuzz.sh run $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
