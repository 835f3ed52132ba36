# Top-level convenience targets. The build itself is CMake + Ninja in build/.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build test bench clean setup debug run fuzz-seeds

all: build

setup:
	@bash scripts/setup.sh

$(BUILD)/build.ninja:
	@bash scripts/setup.sh
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The profile-guided build's instrumented tree is built by a nested build that
# takes its job count from CMAKE_BUILD_PARALLEL_LEVEL.
build: $(BUILD)/build.ninja
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) cmake --build $(BUILD) -j $(JOBS)

# The board on this terminal, its drive in a file that lasts between runs.
# Exit status 1 is a restart of the board (safe mode, a reset): start it again.
FLASH ?= ferrolode.bin
RETAINED ?= $(BUILD)/ferrolode-retained.bin
# A start after status 1 reports the software reset that ended the last run.
# Only the board is built (with, in a profile-guided build, the instrumented
# pyrun its training runs), not the tests.
run: $(BUILD)/build.ninja
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) cmake --build $(BUILD) -j $(JOBS) --target ferrolite
	@cause=power-on; while :; do \
		$(BUILD)/ferrolite --flash=$(FLASH) --retained-memory=$(RETAINED) --reset-cause=$$cause; status=$$?; \
		[ $$status -eq 1 ] || exit $$status; \
		cause=software; \
	done

test: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600

# Debug build with UndefinedBehaviorSanitizer, for hunting bugs.
debug:
	@bash scripts/setup.sh
	cmake -S . -B build-debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKR_UBSAN=ON
	cmake --build build-debug -j $(JOBS)
	cd build-debug && ctest -j $(JOBS) --output-on-failure

# The fuzz targets built with clang (AddressSanitizer, unoptimised: the
# quickest build) and each run once over its seed corpus, so that neither
# rots; every target must have a corpus. Long fuzzing runs are by hand.
FUZZ_BUILD ?= build-fuzz
fuzz-seeds:
	@bash scripts/setup.sh
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKR_FUZZ=ON -DKR_PGO=OFF >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@for src in tests/fuzz/fuzz_*.cpp; do \
		t=$$(basename $$src .cpp); \
		[ -d tests/fuzz/corpus/$$t ] || { echo "fuzz seeds: $$t has no corpus"; exit 1; }; \
		$(FUZZ_BUILD)/$$t -runs=0 tests/fuzz/corpus/$$t >$(FUZZ_BUILD)/$$t-seeds.log 2>&1 \
			|| { cat $(FUZZ_BUILD)/$$t-seeds.log; echo "fuzz seeds: $$t failed"; exit 1; }; \
		echo "fuzz seeds: $$t ran $$(ls tests/fuzz/corpus/$$t | wc -l) seeds"; \
	done

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD) build-debug
