# Thin wrapper over the CMake presets. `make run` and `make test` are all a
# newcomer needs.
.PHONY: all build run test test-unit test-e2e test-asan test-valgrind bench fuzz fuzz-corpus \
	format clean

FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

all: build

build/dev/build.ninja:
	cmake --preset dev

build: build/dev/build.ninja
	cmake --build --preset dev -j $(JOBS)

run: build
	./build/dev/bin/varnett

test: build
	ctest --preset dev

test-unit: build
	ctest --preset dev -LE e2e

test-e2e: build
	ctest --preset dev -L e2e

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

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
