# The two commands of the README: `make serve` and `make check`.
BUILD_DIR      ?= build
SANITIZE_DIR   ?= build-sanitize
FUZZ_DIR       ?= build-fuzz
FUZZ_CXX       ?= clang++-19
JOBS           ?= $(shell nproc)
CMAKE_FLAGS    ?=

.PHONY: all setup build build-sanitize check check-sanitize check-fuzz test serve clean

all: build

setup:
	@scripts/setup

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

$(SANITIZE_DIR)/build.ninja:
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DTAVRIN_SANITIZE=ON -DTAVRIN_BENCH=OFF $(CMAKE_FLAGS)

build: setup $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

build-sanitize: setup $(SANITIZE_DIR)/build.ninja
	cmake --build $(SANITIZE_DIR) -j $(JOBS)

# Unit suites, and the cross-process live-sync tests against the sanitized test host, under
# address and undefined-behaviour sanitizers (a report of the host fails its test).
check-sanitize: build-sanitize
	ctest --test-dir $(SANITIZE_DIR) -L '^(unit|e2e)$$' --output-on-failure -j $(JOBS)

# Every suite of the normal build; the CTest summary is the last line.
test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# Every decoder's fuzz target (clang, libFuzzer), each run for a few seconds.
$(FUZZ_DIR)/build.ninja:
	cmake -S fuzz -B $(FUZZ_DIR) -G Ninja -DCMAKE_CXX_COMPILER=$(FUZZ_CXX)

check-fuzz: setup $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	ctest --test-dir $(FUZZ_DIR) --output-on-failure -j $(JOBS)

check: check-sanitize check-fuzz
	$(MAKE) --no-print-directory test

# Serves the default office (the desktop app's data directory, made when missing) with the web
# client of this build; the log names the addresses to open.
serve: build
	$(BUILD_DIR)/tavrin serve --create --web-root $(BUILD_DIR)/web/public $(SERVE_FLAGS)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR)
