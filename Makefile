# The commands people type. CMake does the real work.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DHUB_SANITIZE=ON

.PHONY: all deps configure build test test-quick demo install clean

all: build

deps:
	bash scripts/bootstrap.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Every test, the slow ones included.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Everything but the tests labelled slow.
test-quick: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE slow

demo: build
	bash scripts/demo.sh $(BUILD)

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
