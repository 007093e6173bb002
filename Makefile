# Top-level entry points. Each one first installs the Debian packages it
# needs and finds missing (with apt-get when run as root; otherwise it
# names them).
#   make test       sanitizer build, the whole suite: one line per test
#                   program or script, failures in full
#   make demo       release build, apply the sample runs, show the history
#   make bench      release build with benchmarks, run them
#   make build      release build of the programs
#   make install    install the release build under PREFIX (/usr/local),
#                   staged under DESTDIR when it is given
#   make uninstall  remove what the last make install installed
#   make package    a Debian package of the release build (build/release)

BUILD_DEPS := cmake g++ make pkgconf libncurses-dev libxxhash-dev libisal-dev ncurses-base
# tmux drives the end-to-end tests; groff checks the manual pages;
# dpkg-dev (dpkg-shlibdeps) lets the package test work out Depends; jq and
# python3 read kvexport's JSON Lines and CSV back.
TEST_DEPS := $(BUILD_DEPS) libgtest-dev libgmock-dev tmux groff-base dpkg-dev jq python3
# The whole-program benchmark scripts time with /usr/bin/time and bc.
BENCH_DEPS := $(BUILD_DEPS) libbenchmark-dev libsqlite3-dev time bc
PACKAGE_DEPS := $(BUILD_DEPS) dpkg-dev

JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
TEST_DIR := build/test
RELEASE_DIR := build/release

MAKEFLAGS += --no-print-directory
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c

# $(call ensure_deps,packages): installs the missing ones as root,
# otherwise names them and fails.
define ensure_deps
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null; \
	  else \
	    echo "Missing Debian packages:$$missing"; \
	    echo "Install them with: sudo apt-get install$$missing"; exit 1; \
	  fi; \
	fi
endef

# $(call configure_and_build,dir,cmake options): configures quietly and
# builds; compiler messages show, the progress lines do not.
define configure_and_build
	@echo "Building $(1)"
	@cmake --log-level=WARNING -S . -B $(1) $(2) >/dev/null
	@cmake --build $(1) -j $(JOBS) 2>&1 | { grep -Ev '^\[ *[0-9]+%\] |^Consolidate compiler generated' || true; }
endef

.PHONY: test build demo bench install uninstall package clean

test:
	$(call ensure_deps,$(TEST_DEPS))
	$(call configure_and_build,$(TEST_DIR),-DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_TESTS=ON)
	@bash tests/run_suite.sh $(TEST_DIR) $(JOBS)

build:
	$(call ensure_deps,$(BUILD_DEPS))
	$(call configure_and_build,$(RELEASE_DIR),-DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX="$(PREFIX)")

demo: build
	@bash examples/demo.sh $(RELEASE_DIR)

bench:
	$(call ensure_deps,$(BENCH_DEPS))
	$(call configure_and_build,build/bench,-DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF -DKV_BENCH=ON)
	@bash bench/run.sh build/bench

# DESTDIR may hold blanks: it is quoted wherever it is used.
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_DIR) --prefix "$(PREFIX)"

# Removes the files the last make install listed in its manifest; give it
# the same DESTDIR.
uninstall:
	@DESTDIR="$(DESTDIR)" bash cmake/uninstall.sh $(RELEASE_DIR)/install_manifest.txt

package: build
	$(call ensure_deps,$(PACKAGE_DEPS))
	@cd $(RELEASE_DIR) && cpack -G DEB

clean:
	rm -rf build
