# The two entry points: `make run` trains and tests on the bundled iris example,
# `make test` builds everything and runs every test. `make test-portable` does the same for
# the portable build (cmake -DBIDGP_MATH=portable) in its own directory.
BUILD ?= build
PORTABLE_BUILD ?= build-portable
JOBS ?= $(shell nproc)
# `make install PREFIX=/opt/bidgp DESTDIR=/tmp/stage`: DESTDIR is put before PREFIX.
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: run test build test-portable build-portable setup clean install python-install deb \
	format format-check lint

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

# `make deb`: the Debian package of the binaries, the tools, the Python package (built for
# /usr/bin/python3) and the manual pages, $(DEB_BUILD)/bidgp_VERSION_ARCH.deb.
DEB_BUILD ?= build-deb
deb: setup
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DBIDGP_DEB=ON -DBIDGP_PYTHON=ON -DBIDGP_TESTS=OFF >/dev/null
	cmake --build $(DEB_BUILD) -j $(JOBS)
	cd $(DEB_BUILD) && cpack -G DEB

# `make format` rewrites the C++ sources in .clang-format's style; `make format-check` (CI) only
# names the files that differ. `make lint`: flake8 over the Python of tools/ and python/ (with
# the tools' scripts), mypy over the estimator, the console scripts' module and each tool's
# script (one at a time: each is a __main__).
CXX_SOURCES = $(shell find src tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort)
PY_TOOLS = $(wildcard tools/bidgp-*)
MYPY = MYPYPATH=tools:python mypy --cache-dir=$(BUILD)/mypy-cache
format:
	clang-format -i $(CXX_SOURCES)

format-check:
	clang-format --dry-run --Werror $(CXX_SOURCES)

lint:
	flake8 tools python setup.py $(PY_TOOLS)
	$(MYPY) python/bidgp tools/bidgptools/commands.py
	@for t in $(PY_TOOLS); do echo "$(MYPY) $$t"; $(MYPY) $$t || exit 1; done

test-portable:
	$(MAKE) test BUILD=$(PORTABLE_BUILD) CMAKE_FLAGS=-DBIDGP_MATH=portable

build-portable:
	$(MAKE) build BUILD=$(PORTABLE_BUILD) CMAKE_FLAGS=-DBIDGP_MATH=portable

setup:
	@scripts/setup.sh

clean:
	rm -rf $(BUILD) $(PORTABLE_BUILD) $(DEB_BUILD) build-pip
