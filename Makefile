# The commands people type. CMake does the real work.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DHUB_SANITIZE=ON
# The hub's own target (aarch64) and the Debian packages: built as a hub
# runs them, without sanitizers or tests, installed under /usr.
CROSS_BUILD ?= build-aarch64
PKG_BUILD ?= build-amd64
PKG_DIR ?= build-packages
TARGET_FLAGS ?=
HUB_FLAGS = -DHUB_TESTS=OFF -DHUB_SANITIZE=OFF -DCMAKE_INSTALL_PREFIX=/usr $(TARGET_FLAGS)

.PHONY: all deps configure build test test-quick demo install install-dev format check-format clean \
	deps-cross cross test-qemu package test-package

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

# What a hub gets: programs, units, bus policy. DESTDIR works as usual.
install: build
	cmake --install $(BUILD) --component runtime

# The register-access stand-in and the virtual hub: never on a hub.
install-dev: build
	cmake --install $(BUILD) --component development

# Every program and library for the hub, with Debian's cross compiler.
deps-cross:
	bash scripts/bootstrap.sh --cross

cross: deps-cross
	cmake -S . -B $(CROSS_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake $(HUB_FLAGS)
	cmake --build $(CROSS_BUILD) -j $(JOBS)

# The cross-built programs under qemu against a cross-built virtual hub.
test-qemu: cross build
	HUB_CROSS_REQUIRED=1 ctest --test-dir $(BUILD) --output-on-failure -L qemu

# The runtime and development packages for amd64 and arm64, in $(PKG_DIR).
package: deps cross
	cmake -S . -B $(PKG_BUILD) $(HUB_FLAGS)
	cmake --build $(PKG_BUILD) -j $(JOBS)
	rm -rf $(PKG_DIR) $(PKG_BUILD)/packages/*.deb $(CROSS_BUILD)/packages/*.deb
	cd $(PKG_BUILD) && cpack
	cd $(CROSS_BUILD) && cpack
	mkdir -p $(PKG_DIR)
	cp $(PKG_BUILD)/packages/*.deb $(CROSS_BUILD)/packages/*.deb $(PKG_DIR)/

# Their layout, unpacked into a scratch root.
test-package: package build
	HUB_CROSS_REQUIRED=1 ctest --test-dir $(BUILD) --output-on-failure -L package

format:
	bash scripts/format.sh

check-format:
	bash scripts/format.sh --check

clean:
	rm -rf $(BUILD) $(CROSS_BUILD) $(PKG_BUILD) $(PKG_DIR)
