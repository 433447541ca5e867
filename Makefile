# Thin wrapper over the CMake presets. `make run` and `make test` are all a
# newcomer needs.
.PHONY: all build run test test-unit test-e2e test-xterm test-faults test-asan test-valgrind bench fuzz \
	fuzz-corpus screenshots format clean release install uninstall package dist need-gtest \
	need-gtest-asan static static-glibc test-static check-posix test-fallbacks \
	windows windows-test windows-e2e need-windows-tools

FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=
# Extra arguments for every configure, such as -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON.
CMAKE_ARGS ?=
# Extra arguments for the ctest of make test, such as -L package or -j 4.
CTEST_ARGS ?=

# The presets use Ninja; without it CMake writes Makefiles instead.
ifeq ($(shell command -v ninja 2>/dev/null),)
GENERATOR = -G "Unix Makefiles"
STAMP = Makefile
else
GENERATOR =
STAMP = build.ninja
endif
CONFIGURE = cmake $(GENERATOR) $(CMAKE_ARGS) --preset

# The tests are configured only where GoogleTest was found. A configure that
# did not find it runs once more (it may have been installed since); if it is
# still missing, one line says what to install.
define need_gtest
	@grep -q '^VARNETT_HAVE_GTEST:INTERNAL=ON' build/$(1)/CMakeCache.txt || \
		cmake $(CMAKE_ARGS) --preset $(1) >/dev/null
	@grep -q '^VARNETT_HAVE_GTEST:INTERNAL=ON' build/$(1)/CMakeCache.txt || \
		{ echo "make test needs GoogleTest: apt-get install libgtest-dev" >&2; exit 1; }
endef

all: build

build/dev/$(STAMP):
	$(CONFIGURE) dev

build: build/dev/$(STAMP)
	cmake --build --preset dev -j $(JOBS)

# The program alone, not the tests: the first run on a fresh clone takes
# seconds.
run: build/dev/$(STAMP)
	cmake --build --preset dev -j $(JOBS) --target varnett
	./build/dev/bin/varnett

need-gtest: build/dev/$(STAMP)
	$(call need_gtest,dev)

# The xterm tests need an X server and tools to type and to take screenshots;
# without them they report themselves skipped.
XTERM_TOOLS = xterm Xvfb xdotool import
XTERM_MISSING = $(strip $(foreach tool,$(XTERM_TOOLS),$(if $(shell command -v $(tool) 2>/dev/null),,$(tool))))

test: need-gtest build
	@$(if $(XTERM_MISSING),echo "make test: the xterm tests are skipped: install xterm xvfb xdotool imagemagick (missing: $(XTERM_MISSING))")
	@ctest --preset dev $(CTEST_ARGS); status=$$?; tests/skip_reasons.sh build/dev; exit $$status
	@$(if $(XTERM_MISSING),echo "make test: the xterm tests were skipped: install xterm xvfb xdotool imagemagick (missing: $(XTERM_MISSING))")

# The quick loop: the tests on the in-memory PC and the other checks that
# start no terminal, no package build and no benchmark.
test-unit: need-gtest build
	ctest --preset dev -LE 'e2e|xterm|faults|package|bench'

# End-to-end: tmux (label e2e) and xterm under Xvfb (label xterm).
test-e2e: need-gtest build
	ctest --preset dev -L 'e2e|xterm'

test-xterm: need-gtest build
	ctest --preset dev -L xterm

# Faults injected by strace into the real program's conversions (label faults).
test-faults: need-gtest build
	ctest --preset dev -L faults

build/asan/$(STAMP):
	$(CONFIGURE) asan

need-gtest-asan: build/asan/$(STAMP)
	$(call need_gtest,asan)

test-asan: need-gtest-asan
	cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan; status=$$?; tests/skip_reasons.sh build/asan; exit $$status

# A whole run of the real program (opening, form, help panel, three
# conversions with their again prompts, ESC, farewell) in tmux under
# valgrind's memcheck: a memory error or a definite leak fails it. The logs
# stay in build/valgrind.
VALGRIND = valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
VALGRIND_RUN = SessionE2E.WholeRunFromTheOpeningPanelsToTheFarewell

test-valgrind: need-gtest build
	rm -rf build/valgrind && mkdir -p build/valgrind
	VARNETT_E2E_WRAPPER="$(VALGRIND) --log-file=$(CURDIR)/build/valgrind/varnett.%p.log" \
		./build/dev/tests/e2e_tests --gtest_filter='$(VALGRIND_RUN)'
	@grep -h -E "ERROR SUMMARY|definitely lost|in use at exit|All heap blocks" build/valgrind/*.log
	@! grep -h "ERROR SUMMARY" build/valgrind/*.log | grep -qv "ERROR SUMMARY: 0 errors"

# The Windows build, cross-compiled with mingw-w64, and its unit tests run
# under wine in a prefix of its own (build/windows/wine). The run under wine
# is bounded in time, and the prefix's wineserver is ended afterwards
# whatever the tests gave.
WINDOWS_TEST_SECONDS ?= 600
WINDOWS_TOOLS = x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-gcc-posix
# wine64 alone (without the wine package) keeps both in /usr/lib/wine.
WINE64 = $(firstword $(shell command -v wine64 2>/dev/null) $(wildcard /usr/lib/wine/wine64))
WINESERVER = $(firstword $(shell command -v wineserver 2>/dev/null) $(wildcard /usr/lib/wine/wineserver))
WINDOWS_MISSING = $(strip $(foreach tool,$(WINDOWS_TOOLS),$(if $(shell command -v $(tool) 2>/dev/null),,$(tool))) \
	$(if $(WINE64),,wine64) $(if $(WINESERVER),,wineserver))
WINDOWS_WINEPREFIX = $(CURDIR)/build/windows/wine/prefix

need-windows-tools:
	@$(if $(WINDOWS_MISSING),echo "make windows-test needs apt-get install mingw-w64 g++-mingw-w64-x86-64 wine64 googletest (missing: $(WINDOWS_MISSING))" >&2; exit 1)

build/windows/$(STAMP): | need-windows-tools
	$(CONFIGURE) windows

# The Windows program and its zip, dist/varnett-VERSION-windows-x86_64.zip:
# varnett.exe, the licence and the manual as plain text, packed once its
# import table shows only Windows's own DLLs.
windows: need-windows-tools build/windows/$(STAMP)
	@for tool in zip groff; do command -v $$tool >/dev/null || \
		{ echo "make windows needs apt-get install zip groff (missing: $$tool)" >&2; exit 1; }; done
	cmake --build --preset windows -j $(JOBS) --target windows_zip

windows-test: need-windows-tools build/windows/$(STAMP)
	cmake --build --preset windows -j $(JOBS)
	@status=0; timeout --kill-after=10 $(WINDOWS_TEST_SECONDS) ctest --preset windows </dev/null || status=$$?; \
		WINEPREFIX=$(WINDOWS_WINEPREFIX) cmake/wine_prefix.sh ended; \
		[ $$status -ne 124 ] || echo "make windows-test: the tests under wine took more than $(WINDOWS_TEST_SECONDS) s" >&2; \
		exit $$status

# The end-to-end tests of the Windows build: its programs under wine in tmux,
# driven by the Linux test program of the dev build (label wine-e2e), which
# also runs the Linux program on the same documents to compare. Bounded in
# time as above, and the prefix's wineserver is ended afterwards.
WINDOWS_E2E_SECONDS ?= 900

windows-e2e: need-windows-tools build/windows/$(STAMP) need-gtest build
	cmake --build --preset windows -j $(JOBS)
	@status=0; VARNETT_WINDOWS_BUILD=$(CURDIR)/build/windows \
		timeout --kill-after=10 $(WINDOWS_E2E_SECONDS) ctest --preset dev -L wine-e2e </dev/null || status=$$?; \
		WINEPREFIX=$(WINDOWS_WINEPREFIX) cmake/wine_prefix.sh ended; \
		[ $$status -ne 124 ] || echo "make windows-e2e: the tests under wine took more than $(WINDOWS_E2E_SECONDS) s" >&2; \
		exit $$status

build/release/$(STAMP):
	$(CONFIGURE) release

release: build/release/$(STAMP)
	cmake --build --preset release -j $(JOBS)

bench: release
	./bench/run_bench.sh build/release/bin/varnett

# The program alone, linked statically, to copy onto another Linux machine:
# on musl where Debian's musl-tools are installed, else on glibc. The tests
# and the .deb stay dynamic.
MUSL_LIBC = /usr/lib/x86_64-linux-musl/libc.a
STATIC_PRESET = $(if $(wildcard $(MUSL_LIBC)),static,static-glibc)
STATIC_BINARY = build/$(STATIC_PRESET)/bin/varnett

build/static/$(STAMP):
	$(CONFIGURE) static

build/static-glibc/$(STAMP):
	$(CONFIGURE) static-glibc

static: build/$(STATIC_PRESET)/$(STAMP)
	@$(if $(wildcard $(MUSL_LIBC)),,echo "make static: musl not found, linking against glibc (apt-get install musl-tools for the smaller build)")
	cmake --build --preset $(STATIC_PRESET) -j $(JOBS) --target varnett
	@ls -l $(STATIC_BINARY)

static-glibc: build/static-glibc/$(STAMP)
	cmake --build --preset static-glibc -j $(JOBS) --target varnett
	@ls -l build/static-glibc/bin/varnett

# The static program has no dynamic section and no interpreter, and passes
# the end-to-end tests in tmux and the fault sweep that the dynamic one
# passes.
test-static: static need-gtest build
	@if readelf -lW $(STATIC_BINARY) | grep -qE '^ *(DYNAMIC|INTERP) '; then \
		echo "$(STATIC_BINARY) is linked dynamically" >&2; exit 1; fi
	cmake --build --preset $(STATIC_PRESET) --target print_sigrtmin
	sigrtmin=$$(build/$(STATIC_PRESET)/print_sigrtmin) && \
		VARNETT_E2E_BINARY=$(CURDIR)/$(STATIC_BINARY) VARNETT_E2E_SIGRTMIN=$$sigrtmin \
		ctest --preset dev -L 'e2e|faults'

# The whole program (every layer, the file side and the terminal included)
# compiled against POSIX alone, its fallbacks only, with g++ and with
# clang++, both on libc++'s headers.
build/posix-gcc/$(STAMP):
	$(CONFIGURE) posix-gcc

build/posix-clang/$(STAMP):
	$(CONFIGURE) posix-clang

check-posix: build/posix-gcc/$(STAMP) build/posix-clang/$(STAMP)
	cmake --build --preset posix-gcc -j $(JOBS)
	cmake --build --preset posix-clang -j $(JOBS)

# The whole suite (the fault sweep and the end-to-end tests included) in a
# build that takes every POSIX fallback of a Linux call, as a system without
# those calls would.
build/fallbacks/$(STAMP):
	$(CONFIGURE) fallbacks

test-fallbacks: build/fallbacks/$(STAMP)
	$(call need_gtest,fallbacks)
	cmake --build --preset fallbacks -j $(JOBS)
	@ctest --preset fallbacks $(CTEST_ARGS); status=$$?; tests/skip_reasons.sh build/fallbacks; exit $$status

build/fuzz/$(STAMP):
	$(CONFIGURE) fuzz

fuzz: build/fuzz/$(STAMP)
	cmake --build --preset fuzz -j $(JOBS)
	./fuzz/run_fuzz.sh build/fuzz $(FUZZ_SECONDS)

# Fuzzes as above, then merges the inputs that reach new code into fuzz/corpus.
fuzz-corpus: build/fuzz/$(STAMP)
	cmake --build --preset fuzz -j $(JOBS)
	FUZZ_MERGE=1 ./fuzz/run_fuzz.sh build/fuzz $(FUZZ_SECONDS)

# The release build installed under PREFIX, staged under DESTDIR if given.
# Each file put in place is added, DESTDIR included, to the list that
# `make uninstall` removes, and each folder the install creates to the list
# of folders it removes once they are empty.
INSTALLED = build/release/installed_files.txt
INSTALLED_FOLDERS = build/release/installed_folders.txt
install: release
	@cmake -DROOT="$(abspath $(DESTDIR))" -DPREFIX="$(PREFIX)" \
		-DFOLDERS=build/release/install_folders.txt -DRECORD=$(INSTALLED_FOLDERS) \
		-P cmake/new_folders.cmake
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"
	@awk '{ print "$(abspath $(DESTDIR))" $$0 }' build/release/install_manifest.txt >> $(INSTALLED)

uninstall:
	cmake -DINSTALLED=$(CURDIR)/$(INSTALLED) -DFOLDERS=$(CURDIR)/$(INSTALLED_FOLDERS) \
		-P cmake/uninstall.cmake

# The Debian package of the release build, in build/release.
package: release
	cd build/release && cpack -G DEB

# The source tarball, build/release/varnett-VERSION.tar.gz: the tree as a
# fresh clone has it, without the build folders and the git metadata.
dist: build/release/$(STAMP)
	cd build/release && cpack --config CPackSourceConfig.cmake

# The README's pictures, taken from a real xterm by the xterm tests' truecolor
# run in the 9x18 bitmap font of xfonts-base (720x450, a PC's screen or a
# little taller): the opening, the help, the form with names typed, the
# progress box, the again prompt, the messages on row 25 and the farewell.
screenshots: build
	@$(if $(XTERM_MISSING),echo "make screenshots needs xterm xvfb xdotool imagemagick (missing: $(XTERM_MISSING))"; exit 1)
	mkdir -p docs
	VARNETT_SCREENSHOT_DIR=$(CURDIR)/docs ./build/dev/tests/xterm/xterm_tests \
		--gtest_filter='*XtermE2E.*/Truecolor'
	ls -l docs/*.png

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
