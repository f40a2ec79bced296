# Front door of the build. `make` builds the programs and the tests, `make
# test` builds and runs every test, `make demo` builds the programs alone and
# starts the door locally on the demo data, `make release` and `make install`
# build and install the programs alone (optimised, no tests, stripped when
# installed), `make uninstall` removes what `make install` installed, `make
# deb` builds the Debian package.
BUILD ?= build
RELEASE_BUILD ?= build-release
DEB_BUILD ?= build-deb
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
ifeq ($(SANITIZE),1)
BUILD := build-sanitize
CMAKE_FLAGS += -DTWK_SANITIZE=ON
endif

.PHONY: all deps configure test demo bench fuzz release install uninstall deb clean
export DESTDIR

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@scripts/install-deps.sh

configure: deps
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The demo needs the programs alone: the release build, without the tests
# and their tools.
demo: release
	@scripts/demo.sh $(RELEASE_BUILD)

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

# Installs under PREFIX (and DESTDIR), and records what it installed in
# PREFIX/share/tarnwick/install-manifest.txt for `make uninstall` with the
# same PREFIX and DESTDIR.
PREFIX ?= /usr/local
install: release
	rm -f $(RELEASE_BUILD)/install_manifest.txt
	cmake --install $(RELEASE_BUILD) --strip --prefix $(PREFIX)
	@scripts/install-manifest.sh write $(RELEASE_BUILD)/install_manifest.txt $(PREFIX)

uninstall:
	@scripts/install-manifest.sh remove $(PREFIX)

# The Debian package, tarnwick_<version>_<arch>.deb in this folder: a release
# build with Debian's hardening flags (dpkg-buildflags), installed under /usr
# by CPack (the package's tree, its control fields, Depends from
# dpkg-shlibdeps), then checked by lintian, which must find no error.
deb:
	@scripts/install-deps.sh --deb
	@test -f $(DEB_BUILD)/CMakeCache.txt || { export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	  CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	  cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DTWK_TESTS=OFF -DTWK_DEB=ON -DCMAKE_INSTALL_PREFIX=/usr; }
	cmake --build $(DEB_BUILD) -j $(JOBS)
	rm -f $(DEB_BUILD)/tarnwick_*.deb
	cd $(DEB_BUILD) && cpack -G DEB
	@set -e; deb=$$(ls $(DEB_BUILD)/tarnwick_*.deb); rm -f tarnwick_*.deb; mv "$$deb" .; \
	  lintian --fail-on error $$(basename "$$deb"); echo "Built $$(basename "$$deb")"

clean:
	rm -rf build build-sanitize build-bench build-fuzz build-release build-deb
