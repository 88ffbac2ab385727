# The two set-up commands of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test deps build sanitize bench clean tsan fuzz

deps:
	bash scripts/deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/run.sh $(BUILD)

test: build
	xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Every test again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B build-asan -G Ninja -DKESTRAVA_SANITIZE=ON -DKESTRAVA_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-asan -j $(JOBS)
	xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# Every test again under ThreadSanitizer. Code built without it (Mesa's threads, the HTTP
# library's workers) is not checked: its own accesses are invisible, so the C library calls
# it makes are not checked either (ignore_noninstrumented_modules), and Mesa's threads are let
# off (tests/tsan.supp).
tsan: deps
	cmake -S . -B build-tsan -G Ninja -DKESTRAVA_TSAN=ON -DKESTRAVA_BENCH=OFF
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp ignore_noninstrumented_modules=1 second_deadlock_stack=1" \
	  xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" ctest --test-dir build-tsan --output-on-failure -j $(JOBS)

# Builds the fuzz targets of fuzz/ with clang and runs each for FUZZ_SECONDS; what breaks one
# is kept in fuzz/findings/ with the command that replays it.
FUZZ_SECONDS ?= 60
fuzz: deps
	bash scripts/deps.sh fuzz
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKESTRAVA_FUZZ=ON -DKESTRAVA_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(JOBS) bash scripts/fuzz.sh build-fuzz

bench: build
	for b in $(BUILD)/bench/*_bench; do $$b; done

# The Debian package, build/kestrava_X.Y.Z_amd64.deb, and its checks (lintian, the desktop
# entry, the AppStream data).
.PHONY: package package-check
package: build
	cd $(BUILD) && cpack -G DEB

package-check: package
	bash scripts/package_check.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
