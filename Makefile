# The two commands of the README: `make run` and `make test`.
BUILD     ?= build
SANITIZE  ?= build-sanitize
TSAN      ?= build-tsan
CLANG     ?= build-clang
JOBS      ?= $(shell nproc)
# CI (CI=true) makes every warning of src/ an error, in the builds of both compilers;
# the sanitizer builds keep them warnings (instrumented code draws false ones).
WERROR    ?= $(if $(CI),ON,OFF)
CMAKE_ARGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORANT_WERROR=$(WERROR)

.PHONY: all deps build run test test-sanitize test-gui test-tsan test-clang test-tidy bench release clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-velmorant $(BUILD)/Velmorant.app

# The product build under Xvfb (GUI tests included), then the unit and
# integration tests again with AddressSanitizer and UndefinedBehaviorSanitizer.
# test-tsan, test-clang and test-tidy (below) join this list once each has
# passed here in full.
test: test-gui test-sanitize

test-gui: build
	xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
	  ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(SANITIZE)/build.ninja: | deps
	cmake -S . -B $(SANITIZE) $(CMAKE_ARGS) -DVELMORANT_GUI=OFF -DVELMORANT_SANITIZE=ON -DVELMORANT_WERROR=OFF

test-sanitize: deps $(SANITIZE)/build.ninja
	cmake --build $(SANITIZE) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SANITIZE) --output-on-failure -j $(JOBS)

$(TSAN)/build.ninja: | deps
	cmake -S . -B $(TSAN) $(CMAKE_ARGS) -DVELMORANT_GUI=OFF -DVELMORANT_TSAN=ON -DVELMORANT_WERROR=OFF

test-tsan: deps $(TSAN)/build.ninja
	cmake --build $(TSAN) -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir $(TSAN) --output-on-failure -j $(JOBS) -L 'unit|integration'

# Clang 16 beside g++: the whole build, the unit tests, and the fuzz targets
# with libFuzzer (20 s each).
$(CLANG)/build.ninja: | deps
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(CLANG) $(CMAKE_ARGS)

test-clang: deps $(CLANG)/build.ninja
	cmake --build $(CLANG) -j $(JOBS)
	ctest --test-dir $(CLANG) --output-on-failure -j $(JOBS) -L 'unit|fuzz'

# clang-tidy with the checks of .clang-tidy over our own sources, on the
# clang build's compile commands; a finding fails.
test-tidy: test-clang
	run-clang-tidy-16 -quiet -p $(CLANG) -j $(JOBS) '^$(CURDIR)/(src|tests|bench|packaging|tools)/.*\.cpp$$'

# A signed release of the assembled bundle:
#   make release KEY=<minisign secret key file> URL=<https base URL> [NOTES=<text>]
release: build
	@scripts/release $(BUILD) "$(KEY)" "$(URL)" "$(NOTES)"

bench: build
	@scripts/run-benchmarks $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE) $(TSAN) $(CLANG)
