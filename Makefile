# The README's commands. Everything else is CMake.
BUILD_DIR ?= build
BENCH_DIR ?= build-release
FUZZ_DIR ?= build-fuzz
JOBS ?= $(shell nproc)
BENCH_BUILD ?= 1

.PHONY: all deps configure build test run bench fuzz fuzz-replay clean

all: build

deps:
	@./scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug > /dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The suite, then every committed fuzz corpus once under the sanitizers, so a crash once found stays
# fixed. Both run; either failing fails the target.
test: build
	@status=0; ./scripts/run-tests.sh $(BUILD_DIR) || status=$$?; \
	  FUZZ_BUILD_DIR=$(FUZZ_DIR) FUZZ_JOBS=$(JOBS) ./scripts/fuzz.sh replay || status=1; \
	  exit $$status

run: build
	@./scripts/run-app.sh $(BUILD_DIR)

bench:
	@./scripts/install-deps.sh --bench
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLINDOR_TESTS=OFF -DPLINDOR_BENCH=ON > /dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	@./scripts/run-benchmarks.sh $(BENCH_DIR)
	@# Last, as it takes minutes: a cold debug build on two cores, the way small CI machines see it.
	@if [ "$(BENCH_BUILD)" != 0 ]; then ./scripts/bench-build.sh; fi

# Fuzzes every parser for FUZZ_SECONDS each (FUZZ_TARGETS, FUZZ_PARALLEL: see scripts/fuzz.sh).
fuzz: deps
	@FUZZ_BUILD_DIR=$(FUZZ_DIR) ./scripts/fuzz.sh run

# Runs every fuzz target once over its committed corpus, under the sanitizers.
fuzz-replay: deps
	@FUZZ_BUILD_DIR=$(FUZZ_DIR) ./scripts/fuzz.sh replay

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR) $(FUZZ_DIR)
