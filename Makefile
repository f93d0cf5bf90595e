# The two entry points: `make run` trains and tests on the bundled iris example,
# `make test` builds everything and runs every test. `make test-portable` does the same for
# the portable build (cmake -DBIDGP_MATH=portable) in its own directory.
BUILD ?= build
PORTABLE_BUILD ?= build-portable
JOBS ?= $(shell nproc)
# `make install PREFIX=/opt/bidgp DESTDIR=/tmp/stage`: DESTDIR is put before PREFIX.
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: run test build test-portable build-portable setup clean install python-install

# The build's own output goes to $(BUILD)/build.log (shown when it fails), the run's to
# $(BUILD)/run.log, which the closing summary reads; the terminal sees one line of progress
# for each.
run: setup
	@mkdir -p $(BUILD)
	@/usr/bin/python3 scripts/runprogress.py build $(BUILD)/build.log -- sh -c \
	  'cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) && cmake --build $(BUILD) -j $(JOBS)'
	@/usr/bin/python3 scripts/runprogress.py train $(BUILD)/run.log --cwd examples/iris \
	  -- $(abspath $(BUILD))/bidgp params.txt
	@PYTHONPATH=tools /usr/bin/python3 -m bidgptools.runend $(BUILD)/run.log examples/iris

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# `make install PYTHON=yes` also builds the Python package `bidgp` and installs it (with its
# tools' package) where `make python-install` does, DESTDIR put before that folder too.
PYTHON ?= no
install: CMAKE_FLAGS += $(if $(filter yes,$(PYTHON)),-DBIDGP_PYTHON=ON)
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
ifeq ($(PYTHON),yes)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --component python
endif

# The Python package `bidgp` into /usr/bin/python3's site folder for local packages.
python-install:
	$(MAKE) build CMAKE_FLAGS=-DBIDGP_PYTHON=ON
	cmake --install $(BUILD) --component python

test-portable:
	$(MAKE) test BUILD=$(PORTABLE_BUILD) CMAKE_FLAGS=-DBIDGP_MATH=portable

build-portable:
	$(MAKE) build BUILD=$(PORTABLE_BUILD) CMAKE_FLAGS=-DBIDGP_MATH=portable

setup:
	@scripts/setup.sh

clean:
	rm -rf $(BUILD) $(PORTABLE_BUILD)
