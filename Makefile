# Two entry points: `make run` (the demo system: web server with the filter, event bus,
# management pages) and `make test` (sanitizer build and every test). Both install what is
# missing. `make run FRESH=1` lays the demo's system root anew instead of keeping its edits.
BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-asan
PACKAGES := cmake ninja-build g++ clang libgtest-dev libgmock-dev libbenchmark-dev libpugixml-dev \
            pkg-config curl wrk iproute2 libclang-rt-14-dev \
            libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev libcairo2-dev chromium nodejs mold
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
	@cmake --build $(TEST_BUILD_DIR) -j $(JOBS) || { echo "make: the sanitizer build in $(TEST_BUILD_DIR) failed (above)"; exit 1; }

# The suite must pass before the fuzz targets are built and run; each step names itself when it fails.
test: build-test
	@cd $(TEST_BUILD_DIR) && ctest --output-on-failure -j $(JOBS) || \
	  { echo "make test: the test suite failed (above); the fuzz targets were not run"; exit 1; }
	@$(MAKE) --no-print-directory fuzz || { echo "make test: fuzzing failed (above)"; exit 1; }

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
	@VG_DEMO_FRESH=$(FRESH) exec ./demo/run-demo.sh $(BUILD_DIR)

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build-bench -j $(JOBS) --target vg_bench webhost Veyrguard
	./build-bench/bench/vg_bench

# The event bus and the web host under load with ThreadSanitizer, in a build folder of their own
# (ThreadSanitizer excludes ASan). Every program writes its reports into one folder, and any
# report fails the run, whatever the tests said.
TSAN_BUILD_DIR ?= build-tsan
TSAN_REPORTS := $(abspath $(TSAN_BUILD_DIR))/tsan-reports
TSAN_UNIT_TESTS ?= BusEndpointTest.*:Shapes/StalledFrameTest.*:StuckPluginTest.*:DeliveryGateTest.*
TSAN_E2E_TESTS ?= BusLoadEndToEnd.*:StuckPluginEndToEnd.*:BusEndToEnd.*:WebhostEndToEnd.*:FilterEndToEnd.ReloadsUnderLoadLoseNoRequest:FilterEndToEnd.ARefreshStorm*
.PHONY: tsan
tsan: deps
	cmake -S . -B $(TSAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVG_TSAN=ON -DVG_BENCH=OFF -DVG_FUZZ=OFF
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS) --target eventbus_tests e2e_tests
	rm -rf $(TSAN_REPORTS) && mkdir -p $(TSAN_REPORTS)
	@export TSAN_OPTIONS="log_path=$(TSAN_REPORTS)/report second_deadlock_stack=1"; \
	$(TSAN_BUILD_DIR)/eventbus/eventbus_tests --gtest_filter='$(TSAN_UNIT_TESTS)'; unit=$$?; \
	$(TSAN_BUILD_DIR)/tests/e2e_tests --gtest_filter='$(TSAN_E2E_TESTS)'; e2e=$$?; \
	reports=$$(ls $(TSAN_REPORTS)); \
	if [ -n "$$reports" ]; then cat $(TSAN_REPORTS)/*; echo "tsan: $$(echo "$$reports" | wc -l) report file(s) in $(TSAN_REPORTS)"; exit 1; fi; \
	echo "tsan: no report (unit tests exit $$unit, end-to-end tests exit $$e2e)"; \
	[ $$unit -eq 0 ] && [ $$e2e -eq 0 ]

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR)
