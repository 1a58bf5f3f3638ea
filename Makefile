# Tessamer: `make run` starts the app, `make test` runs every test suite.
SHELL := /bin/bash
BUILD_DIR ?= build
ASAN_BUILD_DIR ?= build-asan
JOBS ?= $(shell nproc)
export NEXT_TELEMETRY_DISABLED := 1

.PHONY: all deps build web native run test bench clean format

all: build

deps:
	@scripts/install-deps.sh

# The client's export is embedded by the desktop program, so it is built first.
web: deps
	@if [ -d web/app ]; then cd web && npm run --silent build; fi

native: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

build: web native

run: build
	@if [ -x $(BUILD_DIR)/bin/tessamer ]; then exec $(BUILD_DIR)/bin/tessamer; \
	else exec $(BUILD_DIR)/bin/tessamer-server; fi

test: build
	@scripts/run-tests.sh

bench: native
	@server/bench/run.sh

format:
	@find server shell -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) web/.next web/out
