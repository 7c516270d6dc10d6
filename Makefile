# The two commands of the README: `make run` and `make test`.
BUILD     ?= build
SANITIZE  ?= build-sanitize
JOBS      ?= $(shell nproc)
CMAKE_ARGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build run test test-sanitize test-gui bench release clean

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
test: test-gui test-sanitize

test-gui: build
	xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
	  ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(SANITIZE)/build.ninja: | deps
	cmake -S . -B $(SANITIZE) $(CMAKE_ARGS) -DVELMORANT_GUI=OFF -DVELMORANT_SANITIZE=ON

test-sanitize: deps $(SANITIZE)/build.ninja
	cmake --build $(SANITIZE) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SANITIZE) --output-on-failure -j $(JOBS)

# A signed release of the assembled bundle:
#   make release KEY=<minisign secret key file> URL=<https base URL> [NOTES=<text>]
release: build
	@scripts/release $(BUILD) "$(KEY)" "$(URL)" "$(NOTES)"

bench: build
	@scripts/run-benchmarks $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE)
