# Top-level entry points. `make run` and `make test` do all the set-up.
JOBS ?= $(shell nproc)
BUILD ?= build
BUILD_ASAN ?= build-asan
BUILD_FUZZ ?= build-fuzz
CMAKE_FLAGS ?=

.PHONY: all deps deps-fuzz configure build build-asan test check format format-check run fuzz bench clean

all: build

deps:
	@bash scripts/install-deps.sh

# clang and its fuzzer runtime are needed by the fuzz build only.
deps-fuzz:
	@bash scripts/install-deps.sh --fuzz

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD_ASAN)/CMakeCache.txt:
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DZT_SANITIZE=ON -DZT_BENCH=OFF $(CMAKE_FLAGS)

build-asan: deps $(BUILD_ASAN)/CMakeCache.txt
	cmake --build $(BUILD_ASAN) -j $(JOBS)

# Normal build, then the sanitizer build; both run the whole suite.
test: build build-asan
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS) --timeout 900

# Quicker loop for development: normal build only, then the layout check.
check: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600
	@bash scripts/check-format.sh

# Lays the sources out as .clang-format says (clang-format 14).
format: deps
	@bash scripts/format.sh

format-check: deps
	@bash scripts/check-format.sh

run: build
	@bash scripts/run-server.sh $(BUILD)

$(BUILD_FUZZ)/CMakeCache.txt: | deps-fuzz
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_FUZZ=ON $(CMAKE_FLAGS)

fuzz: deps-fuzz $(BUILD_FUZZ)/CMakeCache.txt
	cmake --build $(BUILD_FUZZ) -j $(JOBS)
	@echo "fuzz targets in $(BUILD_FUZZ)/fuzz/; run e.g. $(BUILD_FUZZ)/fuzz/fuzz_NAME fuzz/corpus/NAME -max_total_time=300"

bench: build
	@bash scripts/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_FUZZ)
