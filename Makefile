# make demo | make test | make bench: each sets up what is missing, builds, then runs.
PYTHON ?= python3.11
VENV := .venv
PY := $(VENV)/bin/python
STAMPS := .stamps
APT_PACKAGES := libgtest-dev libbenchmark-dev
CPP_BUILD := build/cpp
export PATH := $(CURDIR)/$(VENV)/bin:$(PATH)

.PHONY: setup build cpp-test test demo bench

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

$(STAMPS)/venv: requirements.txt
	@mkdir -p $(STAMPS)
	@test -x $(PY) || $(PYTHON) -m venv $(VENV)
	$(PY) -m pip install -q --disable-pip-version-check -r requirements.txt
	@touch $@

build: setup
	$(PY) -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps .

$(CPP_BUILD)/build.ninja: CMakeLists.txt core/CMakeLists.txt | setup
	cmake -S . -B $(CPP_BUILD) -G Ninja -DNIMBREL_BUILD_PYTHON=OFF -DNIMBREL_BUILD_TESTS=ON -DNIMBREL_BUILD_BENCH=ON

cpp-test: setup $(CPP_BUILD)/build.ninja
	cmake --build $(CPP_BUILD)
	ctest --test-dir $(CPP_BUILD) --output-on-failure -j4

test: build cpp-test
	$(PY) -m pytest -q

demo: build
	$(PY) examples/demo.py

bench: build $(CPP_BUILD)/build.ninja
	cmake --build $(CPP_BUILD)
	$(CPP_BUILD)/core/core_bench --benchmark_min_time=0.2
	$(PY) bench/run.py
