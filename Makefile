# Tessamer: `make run` starts the app, `make test` runs every test suite.
SHELL := /bin/bash
BUILD_DIR ?= build
ASAN_BUILD_DIR ?= build-asan
JOBS ?= $(shell nproc)
export NEXT_TELEMETRY_DISABLED := 1
# Share the compiler cache between clones of the repository (CI builds a fresh clone).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all deps build web native run test bench clean format release

all: build

deps:
	@scripts/install-deps.sh

# The client's export is embedded by the desktop program, so it is built first.
web: deps
	@if [ -d web/app ]; then cd web && npm run --silent build; fi

native: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DTESSAMER_BUILD_SERVER=ON -DTESSAMER_BUILD_SHELL=ON >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

build: web native

run: build
	@if [ -x $(BUILD_DIR)/bin/tessamer ]; then exec $(BUILD_DIR)/bin/tessamer; \
	else exec $(BUILD_DIR)/bin/tessamer-server; fi

test: build
	@scripts/run-tests.sh

bench: build
	@server/bench/run.sh
	@shell/bench/run.sh $(BUILD_DIR)

format:
	@git ls-files 'server/*.cpp' 'server/*.h' 'shell/*.cpp' 'shell/*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) web/.next web/out

# Packs a built bundle for the release feed; the secret key lives outside the repository:
#   make release BUNDLE=path/Tessamer VERSION=0.2.6 RELEASE_KEY=~/keys/tessamer.key \
#     RELEASE_URL=https://…/desktop-releases/files [PLATFORM=linux-x86_64] [NOTES=notes.txt]
# tools/linux-bundle.sh build release/bundle 0.2.6 assembles the Linux bundle first.
RELEASE_OUT ?= release
release:
	@tools/release.sh --bundle "$(BUNDLE)" --version "$(VERSION)" --key "$(RELEASE_KEY)" \
	  --url-base "$(RELEASE_URL)" $(if $(PLATFORM),--platform "$(PLATFORM)") \
	  $(if $(NOTES),--notes "$(NOTES)") --out "$(RELEASE_OUT)"
