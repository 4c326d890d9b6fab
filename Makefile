# The two commands of the README, `make run` and `make test`, and the package with its check.
BUILD      ?= build
BUILD_ASAN ?= build-asan
JOBS       ?= 2
# Line tables are all the debug information the tests' and sanitizers' traces need; the sanitizer
# build is optimised less, which compiles faster and keeps its traces close to the source.
CMAKE_GEN   = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
CMAKE_ASAN  = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"

.PHONY: run test check build build-asan deps screenshot clean package package-check demo

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

build-asan: deps
	@cmake -S . -B $(BUILD_ASAN) $(CMAKE_ASAN) -DLUMACUE_SANITIZE=ON -DLUMACUE_BENCH=OFF >/dev/null
	@cmake --build $(BUILD_ASAN) -j$(JOBS)

# The house rules a compiler does not check: includes point down the layers, sources are formatted.
check: deps
	@scripts/check-layers
	@scripts/check-format

run: build
	$(BUILD)/apps/console/Lumacue512 $(ARGS)

# The console with a simulated controller (pxsim, its child) instead of hardware.
demo: build
	$(BUILD)/apps/console/Lumacue512 --demo $(ARGS)

# build/lumacue_VERSION_amd64.deb: the install rules of cmake/LumacuePackage.cmake, through CPack.
package: build
	@cmake --build $(BUILD) --target package

# The package as a user meets it (scripts/package-check); a few seconds once it is built.
package-check: package
	@scripts/package-check $(BUILD)

test: check build
	@echo "== tests =="
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)
	@echo "== package =="
	@$(MAKE) --no-print-directory package-check
	@$(MAKE) --no-print-directory build-asan
	@echo "== tests with ASan and UBSan =="
	@cd $(BUILD_ASAN) && ctest --output-on-failure -j$(JOBS)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN)
