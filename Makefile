# The two entry points: `make run` trains and tests on the bundled iris example,
# `make test` builds everything and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
# `make install PREFIX=/opt/bidgp DESTDIR=/tmp/stage`: DESTDIR is put before PREFIX.
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: run test build setup clean install

run: build
	cd examples/iris && ../../$(BUILD)/bidgp params.txt

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

setup:
	@scripts/setup.sh

clean:
	rm -rf $(BUILD)
