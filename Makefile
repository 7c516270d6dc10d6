# The two commands of the README, `make run` and `make test`; `make help`
# lists the others.
BUILD     ?= build
SANITIZE  ?= build-sanitize
TSAN      ?= build-tsan
CLANG     ?= build-clang
JOBS      ?= $(shell nproc)
# CI (CI=true) makes every warning an error (program, tests, benchmarks, tools), in the
# builds of both compilers; the sanitizer builds keep them warnings (instrumented code
# draws false ones).
WERROR    ?= $(if $(CI),ON,OFF)
CMAKE_ARGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORANT_WERROR=$(WERROR)
# The stages of `make test`, in order; each runs even when one before failed.
TEST_STAGES = test-gui test-sanitize test-clang test-tsan
# Tests see a HOME and temporary folder of their own, checked afterwards.
PRIVATE   = scripts/with-private-home

.PHONY: all help deps test-deps toolchain-deps build build-tests run test $(TEST_STAGES) test-tsan test-clang test-tidy bench release clean

all: build

help:
	@echo "make run        install what building and running need, build, start with the demo backend"
	@echo "make build      install what building needs and build into $(BUILD)/"
	@echo "make test       also install the test tools, then run every test stage: $(TEST_STAGES)"
	@echo "make test-gui   the product build's tests (GUI ones included) under Xvfb"
	@echo "make test-sanitize  unit and integration tests again under AddressSanitizer and UBSan"
	@echo "make test-clang the build, unit tests and fuzz targets (libFuzzer) with clang 16"
	@echo "make test-tsan  unit and integration tests under ThreadSanitizer"
	@echo "make test-tidy  clang-tidy over the clang build (not in make test: too long for CI)"
	@echo "make bench      the benchmarks (numbers only, nothing fails on a time)"
	@echo "make release KEY=<minisign secret key> URL=<https base URL> [NOTES=<text>]"
	@echo "make deps       install the packages building and running need (make test-deps: and testing)"
	@echo "make clean      remove the build folders"

# Packages, one list per stage in scripts/packages/.
deps:
	@scripts/install-deps build

test-deps:
	@scripts/install-deps build test

toolchain-deps:
	@scripts/install-deps build test toolchain

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Configured again when it has no tests yet (configured before the test
# libraries were installed), so that it finds them. The benchmarks are built
# too, so that CI holds them to the same warnings.
build-tests: test-deps
	@[ -f $(BUILD)/tests/CTestTestfile.cmake ] || cmake -S . -B $(BUILD) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target all benchmarks

# Says so before installing and building when there is no display to show on.
run:
	@scripts/run-velmorant --check-display
	@$(MAKE) --no-print-directory build
	@scripts/run-velmorant $(BUILD)/Velmorant.app

test:
	@failed=""; \
	for stage in $(TEST_STAGES); do $(MAKE) --no-print-directory $$stage || failed="$$failed $$stage"; done; \
	if [ -n "$$failed" ]; then echo "make test: failed:$$failed" >&2; exit 1; fi; \
	echo "make test: every stage passed: $(TEST_STAGES)"

# The product build under Xvfb, GUI tests included.
test-gui: build-tests
	xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
	  $(PRIVATE) ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The unit and integration tests again with AddressSanitizer and
# UndefinedBehaviorSanitizer.
$(SANITIZE)/build.ninja: | test-deps
	cmake -S . -B $(SANITIZE) $(CMAKE_ARGS) -DVELMORANT_GUI=OFF -DVELMORANT_SANITIZE=ON -DVELMORANT_WERROR=OFF

test-sanitize: test-deps $(SANITIZE)/build.ninja
	cmake --build $(SANITIZE) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  $(PRIVATE) ctest --test-dir $(SANITIZE) --output-on-failure -j $(JOBS)

# The unit and integration tests under ThreadSanitizer. It judges only what
# instrumented code (ours) does: the system libraries are not instrumented,
# and GLib's threads under the HTTPS client hand work over through futexes it
# cannot see, so what those libraries do themselves would read as races.
$(TSAN)/build.ninja: | test-deps
	cmake -S . -B $(TSAN) $(CMAKE_ARGS) -DVELMORANT_GUI=OFF -DVELMORANT_TSAN=ON -DVELMORANT_WERROR=OFF

test-tsan: test-deps $(TSAN)/build.ninja
	cmake --build $(TSAN) -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1" \
	  $(PRIVATE) ctest --test-dir $(TSAN) --output-on-failure -j $(JOBS) -L 'unit|integration'

# Clang 16 beside g++: the whole build, the unit tests, and the fuzz targets
# with libFuzzer (20 s each).
$(CLANG)/build.ninja: | toolchain-deps
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(CLANG) $(CMAKE_ARGS)

test-clang: toolchain-deps $(CLANG)/build.ninja
	cmake --build $(CLANG) -j $(JOBS) --target all benchmarks
	$(PRIVATE) ctest --test-dir $(CLANG) --output-on-failure -j $(JOBS) -L 'unit|fuzz'

# clang-tidy with the checks of .clang-tidy over our own sources, on the
# clang build's compile commands; a finding fails.
test-tidy: test-clang
	run-clang-tidy-16 -quiet -p $(CLANG) -j $(JOBS) '^$(CURDIR)/(src|tests|bench|packaging|tools)/.*\.cpp$$'

# A signed release of the assembled bundle:
#   make release KEY=<minisign secret key file> URL=<https base URL> [NOTES=<text>]
release: build
	@scripts/install-deps release
	@scripts/release $(BUILD) "$(KEY)" "$(URL)" "$(NOTES)"

bench: build-tests
	@scripts/run-benchmarks $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE) $(TSAN) $(CLANG)
