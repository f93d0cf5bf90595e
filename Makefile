# The two entry points: `make run` trains and tests on the bundled iris example,
# `make test` builds everything and runs every test. `make test-portable` does the same for
# the portable build (cmake -DBIDGP_MATH=portable) in its own directory.
BUILD ?= build
PORTABLE_BUILD ?= build-portable
JOBS ?= $(shell nproc)

.PHONY: run test build test-portable build-portable setup clean

run: build
	cd examples/iris && ../../$(BUILD)/bidgp params.txt

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test-portable: build-portable
	cd $(PORTABLE_BUILD) && ctest --output-on-failure -j $(JOBS)

build-portable: setup
	cmake -S . -B $(PORTABLE_BUILD) -DCMAKE_BUILD_TYPE=Release -DBIDGP_MATH=portable >/dev/null
	cmake --build $(PORTABLE_BUILD) -j $(JOBS)

setup:
	@scripts/setup.sh

clean:
	rm -rf $(BUILD) $(PORTABLE_BUILD)
