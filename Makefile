# The README's commands. Everything else is CMake.
BUILD_DIR ?= build
BENCH_DIR ?= build-release
JOBS ?= $(shell nproc)
BENCH_BUILD ?= 1

.PHONY: all deps configure build test run bench clean

all: build

deps:
	@./scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug > /dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@./scripts/run-tests.sh $(BUILD_DIR)

run: build
	@./scripts/run-app.sh $(BUILD_DIR)

bench:
	@./scripts/install-deps.sh --bench
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLINDOR_TESTS=OFF -DPLINDOR_BENCH=ON > /dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	@./scripts/run-benchmarks.sh $(BENCH_DIR)
	@# Last, as it takes minutes: a cold debug build on two cores, the way small CI machines see it.
	@if [ "$(BENCH_BUILD)" != 0 ]; then ./scripts/bench-build.sh; fi

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR)
