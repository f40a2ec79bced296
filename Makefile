# Front door of the build. `make` builds the programs, `make test` builds and
# runs every test, `make demo` starts the door locally on the demo data.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
ifeq ($(SANITIZE),1)
BUILD := build-sanitize
CMAKE_FLAGS += -DTWK_SANITIZE=ON
endif

.PHONY: all deps configure test demo bench fuzz install clean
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

install: all
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

clean:
	rm -rf build build-sanitize build-bench build-fuzz
