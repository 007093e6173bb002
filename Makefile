# Top-level entry points. Each one installs missing Debian build
# dependencies first (with apt-get when run as root).
#   make test   - sanitizer build, whole suite through ctest
#   make demo   - release build, apply the sample runs, show the history
#   make bench  - release build with benchmarks, run them
#   make build  - release build of the programs

DEPS := cmake g++ make pkgconf libncurses-dev libgtest-dev libgmock-dev \
        libbenchmark-dev libsqlite3-dev libxxhash-dev tmux ncurses-base
JOBS ?= $(shell nproc)
TEST_DIR := build/test
RELEASE_DIR := build/release

.PHONY: deps test build demo bench clean

deps:
	@missing=""; for p in $(DEPS); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "Missing Debian packages:$$missing"; \
	    echo "Install them with: sudo apt-get install$$missing"; exit 1; \
	  fi; \
	fi

test: deps
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_TESTS=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

build: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

demo: build
	bash examples/demo.sh $(RELEASE_DIR)

# The whole-program benchmark scripts time with /usr/bin/time and bc.
bench: DEPS += time bc
bench: deps
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF -DKV_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	bash bench/run.sh build/bench

clean:
	rm -rf build
