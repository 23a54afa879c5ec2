# Quick start:
#   make demo   install, build, start the local demo storage and open Tamsel on it
#   make test   install, build and run the whole test suite
#   make run    install, build and open Tamsel on your own configuration
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test demo run bench package screenshots fuzz format translations clean

all: build

deps:
	@bash scripts/install-deps.sh

# Configures a new build tree, and an existing one again whenever CMAKE_FLAGS
# differ from the flags it was last configured with (kept in .cmake-flags), so
# `make test CMAKE_FLAGS=...` applies them to a tree that is already there.
configure: deps
	@flags='$(CMAKE_FLAGS)'; \
	if [ ! -f $(BUILD)/build.ninja ] || [ "$$flags" != "$$(cat $(BUILD)/.cmake-flags 2>/dev/null)" ]; then \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) && \
	  printf '%s' "$$flags" > $(BUILD)/.cmake-flags; \
	fi

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@bash scripts/run-tests.sh $(BUILD)

demo: build
	@bash scripts/demo.sh $(BUILD)

run: build
	@AWS_EC2_METADATA_DISABLED=$${AWS_EC2_METADATA_DISABLED:-true} $(BUILD)/bin/tamsel

bench: build
	@cmake --build $(BUILD) --target benchmarks -j $(JOBS)

# A Debian package in $(BUILD)/, with the Arrow libraries the program needs.
package: build
	@cmake --build $(BUILD) --target package

# PNG pictures of the main windows in docs/screenshots/, taken on the demo storage.
screenshots: build
	@bash scripts/screenshots.sh $(BUILD)

# libFuzzer targets with AddressSanitizer in build-fuzz/ (clang), and their seeds.
fuzz:
	@TAMSEL_WITH_FUZZ=1 bash scripts/install-deps.sh
	@bash scripts/fuzz.sh build build-fuzz $(CURDIR)/$(BUILD)/venv

# Extracts the interface's texts into translations/tamsel_en.ts; fill in the
# English forms of new counted texts there.
translations: configure
	@cmake --build $(BUILD) --target translations

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf $(BUILD)/CMakeFiles $(BUILD)/bin $(BUILD)/tests $(BUILD)/lib $(BUILD)/build.ninja $(BUILD)/CMakeCache.txt
