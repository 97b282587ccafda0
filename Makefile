# make demo | make test | make bench | make sanitize: each sets up what is missing,
# builds, then runs.
PYTHON ?= python3.11
VENV := .venv
PY := $(VENV)/bin/python
STAMPS := .stamps
APT_PACKAGES := libgtest-dev libbenchmark-dev
CPP_BUILD := build/cpp
# The sanitizer build: its own venv and build folders. The prebuilt rigid-body
# library assumes Eigen's aligned malloc; without the define a sanitizer build
# of its headers crashes.
SAN_VENV := .venv-sanitize
SAN_PY := $(SAN_VENV)/bin/python
SAN_BUILD := build/sanitize
SAN_FLAGS := -fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer -fno-sanitize-recover=all \
             -D_GLIBCXX_ASSERTIONS -DEIGEN_MALLOC_ALREADY_ALIGNED=1
export PATH := $(CURDIR)/$(VENV)/bin:$(PATH)
# Under make -j, ninja takes its job slots from make's jobserver: the recipes
# that run it directly are marked with + so that make hands them its pipe. pip
# closes the pipe before its build backend runs ninja, so its recipes run with
# no MAKEFLAGS, and that ninja picks its own number of jobs.
NO_JOBSERVER := MAKEFLAGS=

.PHONY: setup build cpp-test test demo bench sanitize

setup: $(STAMPS)/apt $(STAMPS)/venv

# Debian packages, each only when what it gives is missing: the compiler, the
# interpreter, its venv module (Debian ships ensurepip in python3.11-venv) and
# its headers, then the test and benchmark libraries. A machine with its own
# Python 3.11 and g++ installs none of the first four.
$(STAMPS)/apt:
	@mkdir -p $(STAMPS)
	@missing=""; \
	command -v g++ >/dev/null 2>&1 || missing="$$missing g++"; \
	if ! command -v $(PYTHON) >/dev/null 2>&1; then \
	  missing="$$missing python3.11 python3.11-venv python3.11-dev"; \
	else \
	  $(PYTHON) -c "import venv, ensurepip" >/dev/null 2>&1 || missing="$$missing python3.11-venv"; \
	  $(PYTHON) -c "import os, sys, sysconfig; sys.exit(not os.path.isfile(os.path.join(sysconfig.get_paths()['include'], 'Python.h')))" \
	    || missing="$$missing python3.11-dev"; \
	fi; \
	for p in $(APT_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi
	@touch $@

# $(1): the venv folder, made from the machine's Python 3.11 with the project's packages.
define make_venv
	@mkdir -p $(STAMPS)
	@test -x $(1)/bin/python || $(PYTHON) -m venv $(1)
	$(1)/bin/python -m pip install -q --disable-pip-version-check -r requirements.txt
	@touch $@
endef

$(STAMPS)/venv: requirements.txt | $(STAMPS)/apt
	$(call make_venv,$(VENV))

$(STAMPS)/sanitize-venv: requirements.txt | $(STAMPS)/apt
	$(call make_venv,$(SAN_VENV))

build: setup
	$(NO_JOBSERVER) $(PY) -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps .

$(CPP_BUILD)/build.ninja: CMakeLists.txt core/CMakeLists.txt | setup
	cmake -S . -B $(CPP_BUILD) -G Ninja -DNIMBREL_BUILD_PYTHON=OFF -DNIMBREL_BUILD_TESTS=ON -DNIMBREL_BUILD_BENCH=ON

cpp-test: setup $(CPP_BUILD)/build.ninja
	+cmake --build $(CPP_BUILD)
	ctest --test-dir $(CPP_BUILD) --output-on-failure -j4

test: build cpp-test
	$(PY) -m pytest -q

demo: build
	$(PY) examples/demo.py

bench: build $(CPP_BUILD)/build.ninja
	+cmake --build $(CPP_BUILD)
	$(CPP_BUILD)/core/core_bench --benchmark_min_time=0.2
	$(PY) bench/run.py

# The modules and the C++ tests under AddressSanitizer and UBSan; fails on any report.
sanitize: export PATH := $(CURDIR)/$(SAN_VENV)/bin:$(PATH)
sanitize: $(STAMPS)/apt $(STAMPS)/sanitize-venv
	$(NO_JOBSERVER) $(SAN_PY) -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps \
	  --config-settings=build-dir=$(SAN_BUILD)/wheel --config-settings=cmake.build-type=RelWithDebInfo \
	  --config-settings=install.strip=false "--config-settings=cmake.define.CMAKE_CXX_FLAGS=$(SAN_FLAGS)" .
	cmake -S . -B $(SAN_BUILD)/cpp -G Ninja -DPython_EXECUTABLE=$(CURDIR)/$(SAN_PY) \
	  -DNIMBREL_BUILD_PYTHON=OFF -DNIMBREL_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS=$(SAN_FLAGS)"
	+cmake --build $(SAN_BUILD)/cpp
	tests/sanitize.sh $(SAN_PY) $(SAN_BUILD)
