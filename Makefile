# Two entry points: `make run` (the demo system: web server with the filter, event bus,
# management pages) and `make test` (sanitizer build and every test). Both install what is
# missing. `make run FRESH=1` lays the demo's system root anew instead of keeping its edits.
BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-asan
PACKAGES := cmake ninja-build g++ clang libgtest-dev libgmock-dev libbenchmark-dev libpugixml-dev \
            pkg-config curl wrk libclang-rt-14-dev \
            libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev libcairo2-dev chromium nodejs
JOBS ?= $(shell nproc)

.PHONY: deps browser-deps build build-demo build-test run test fuzz bench clean

deps:
	@missing=""; for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The console page's browser test drives the system's Chromium with puppeteer-core, installed
# from the project's own package files (it downloads no browser).
BROWSER_TEST_DIR := platform/console/tests/browser
browser-deps: deps
	@[ -d $(BROWSER_TEST_DIR)/node_modules/puppeteer-core ] || \
	  npm ci --prefix $(BROWSER_TEST_DIR) --no-audit --no-fund

build-test: deps browser-deps
	cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVG_SANITIZE=ON -DVG_BENCH=OFF
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)

test: build-test
	cd $(TEST_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) fuzz

# Each fuzz target runs for a bounded time on its checked-in seed corpus.
FUZZ_SECONDS ?= 60
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) ./fuzz/run-fuzzers.sh

# The programs and libraries the demo system runs, and the tools the README names: `make run`
# builds only these (no tests, no benchmarks).
DEMO_TARGETS := webhost Veyrguard vg-scm-shim vg-sc vg-registry vg-refresh zephrin vg_bus_recorder \
                vg-fmon vg-statgen vg-console Marbrin Fendral Ostrel vg_resources vg-import vg-wizard
FRESH ?=

build-demo: deps
	@echo "make run: configuring $(BUILD_DIR) (RelWithDebInfo)"
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
	@echo "make run: building the demo's programs with $(JOBS) jobs (the first build takes a few minutes)"
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target $(DEMO_TARGETS)

run: build-demo
	@VG_DEMO_FRESH=$(FRESH) ./demo/run-demo.sh $(BUILD_DIR)

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build-bench -j $(JOBS) --target vg_bench webhost Veyrguard
	./build-bench/bench/vg_bench

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR)
