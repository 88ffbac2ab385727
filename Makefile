# The two set-up commands of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test deps build sanitize bench clean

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
	rm -rf $(BUILD) build-asan
