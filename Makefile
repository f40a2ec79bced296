# Front door of the build. `make` builds the programs and the tests, `make
# test` builds and runs every test, `make demo` starts the door locally on the
# demo data, `make release` and `make install` build and install the programs
# alone (optimised, no tests, stripped when installed).
BUILD ?= build
RELEASE_BUILD ?= build-release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
ifeq ($(SANITIZE),1)
BUILD := build-sanitize
CMAKE_FLAGS += -DTWK_SANITIZE=ON
endif

.PHONY: all deps configure test demo bench fuzz release install clean
export DESTDIR

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@scripts/install-deps.sh

configure: deps
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: all
	@scripts/demo.sh $(BUILD)

bench:
	@scripts/install-deps.sh --bench
	@test -f build-bench/CMakeCache.txt || cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTWK_BENCH=ON -DTWK_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	bench/run.sh build-bench

FUZZ_SECONDS ?= 60
fuzz:
	@scripts/install-deps.sh --fuzz
	@test -f build-fuzz/CMakeCache.txt || CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWK_FUZZ=ON -DTWK_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)
	tests/fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

# The programs a BBS machine runs: only the packages that building and
# running need, a release build without the tests.
release:
	@scripts/install-deps.sh --build
	@test -f $(RELEASE_BUILD)/CMakeCache.txt || cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DTWK_TESTS=OFF
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

install: release
	cmake --install $(RELEASE_BUILD) --strip $(if $(PREFIX),--prefix $(PREFIX))

clean:
	rm -rf build build-sanitize build-bench build-fuzz build-release
