# Thin wrapper over the CMake presets. `make run` and `make test` are all a
# newcomer needs.
.PHONY: all build run test test-unit test-e2e test-xterm test-asan test-valgrind bench fuzz fuzz-corpus \
	screenshots format clean

FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

all: build

build/dev/build.ninja:
	cmake --preset dev

build: build/dev/build.ninja
	cmake --build --preset dev -j $(JOBS)

run: build
	./build/dev/bin/varnett

# The xterm tests need an X server and tools to type and to take screenshots;
# without them they report themselves skipped.
XTERM_TOOLS = xterm Xvfb xdotool import
XTERM_MISSING = $(strip $(foreach tool,$(XTERM_TOOLS),$(if $(shell command -v $(tool) 2>/dev/null),,$(tool))))

test: build
	@$(if $(XTERM_MISSING),echo "make test: the xterm tests are skipped: install xterm xvfb xdotool imagemagick (missing: $(XTERM_MISSING))")
	ctest --preset dev
	@$(if $(XTERM_MISSING),echo "make test: the xterm tests were skipped: install xterm xvfb xdotool imagemagick (missing: $(XTERM_MISSING))")

test-unit: build
	ctest --preset dev -LE 'e2e|xterm'

# End-to-end: tmux (label e2e) and xterm under Xvfb (label xterm).
test-e2e: build
	ctest --preset dev -L 'e2e|xterm'

test-xterm: build
	ctest --preset dev -L xterm

build/asan/build.ninja:
	cmake --preset asan

test-asan: build/asan/build.ninja
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

# A whole run of the real program (opening, form, one conversion, again
# prompt, ESC, farewell) in tmux under valgrind's memcheck: a memory error or
# a definite leak fails it. The logs stay in build/valgrind.
VALGRIND = valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
VALGRIND_RUN = HardeningE2E.AWholeRunFromTheOpeningToTheFarewell

test-valgrind: build
	rm -rf build/valgrind && mkdir -p build/valgrind
	VARNETT_E2E_WRAPPER="$(VALGRIND) --log-file=$(CURDIR)/build/valgrind/varnett.%p.log" \
		./build/dev/tests/e2e_tests --gtest_filter='$(VALGRIND_RUN)'
	@grep -h -E "ERROR SUMMARY|definitely lost|in use at exit|All heap blocks" build/valgrind/*.log
	@! grep -h "ERROR SUMMARY" build/valgrind/*.log | grep -qv "ERROR SUMMARY: 0 errors"

build/release/build.ninja:
	cmake --preset release

bench: build/release/build.ninja
	cmake --build --preset release -j $(JOBS)
	./bench/run_bench.sh build/release/bin/varnett

build/fuzz/build.ninja:
	cmake --preset fuzz

fuzz: build/fuzz/build.ninja
	cmake --build --preset fuzz -j $(JOBS)
	./fuzz/run_fuzz.sh build/fuzz $(FUZZ_SECONDS)

# Fuzzes as above, then merges the inputs that reach new code into fuzz/corpus.
fuzz-corpus: build/fuzz/build.ninja
	cmake --build --preset fuzz -j $(JOBS)
	FUZZ_MERGE=1 ./fuzz/run_fuzz.sh build/fuzz $(FUZZ_SECONDS)

# The README's pictures, taken from a real xterm by the xterm tests' truecolor
# run: the opening, the form with names typed, the help and the progress box.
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
