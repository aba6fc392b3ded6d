# The two commands of the README are `make run` and `make test`; both install
# missing Debian packages first.

PRESET  ?= default
WERROR  ?= $(if $(CI),ON,OFF)
JOBS    ?= $(shell nproc)
FUZZ_SECONDS ?= 60
NETNS   := scripts/netns-run.sh
CLANG_FORMAT ?= clang-format
# Our C++ sources as git knows them: no build folders, nothing generated.
FORMAT_FILES = $(shell git ls-files -- $(foreach d,app tethering platform peer tests bench,'$(d)/*.cpp' '$(d)/*.h'))

.PHONY: all deps configure build run test test-asan test-tsan package bench fuzz thread-safety format format-check windows windows-installer windows-msi test-windows clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	cmake --preset $(PRESET) -DZT_WERROR=$(WERROR) >/dev/null

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	./build/bin/ZorvinkaTransfer

test: build
	$(NETNS) ctest --preset $(PRESET) -j $(JOBS)

test-asan:
	$(MAKE) test PRESET=asan

test-tsan:
	$(MAKE) test PRESET=tsan

# The Debian package, always from the release build:
# build/zorvinka-transfer_<version>_<arch>.deb, checked by lintian as CPack
# makes it (packaging/).
package: override PRESET = default
package: build
	cmake --build --preset default --target package

bench: build
	@scripts/install-deps.sh --bench
	$(NETNS) bench/run-all.sh build

fuzz:
	@scripts/install-deps.sh
	cmake --preset fuzz -DZT_WERROR=$(WERROR) >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) $(NETNS) tests/fuzz/run-fuzzers.sh build-fuzz

# Everything built with clang, its thread-safety analysis of the link
# framework's locks (platform/tether/ThreadSafety.h) as errors.
thread-safety:
	@scripts/install-deps.sh
	cmake --preset clang -DZT_WERROR=$(WERROR) >/dev/null
	cmake --build --preset clang -j $(JOBS)

# Windows: cross-built with mingw-w64 into build-windows/, tested under wine
# in the private network namespace. scripts/install-deps.sh --windows
# installs the cross compiler, wine and makensis and builds libsodium,
# GoogleTest and Qt for Windows once per machine.
windows:
	@scripts/install-deps.sh --windows
	cmake --preset windows -DZT_WERROR=$(WERROR) >/dev/null
	cmake --build --preset windows -j $(JOBS)

# build-windows/ZorvinkaTransfer-<version>-setup.exe (packaging/windows/).
# SIGN_CERT=<file.pfx> SIGN_PASSWORD_FILE=<file> [SIGN_TIMESTAMP_URL=<url>]
# sign it and what it installs (packaging/windows/Sign.cmake reads them from
# the environment; the password stays in its file).
override SIGN_CERT := $(if $(SIGN_CERT),$(abspath $(SIGN_CERT)))
override SIGN_PASSWORD_FILE := $(if $(SIGN_PASSWORD_FILE),$(abspath $(SIGN_PASSWORD_FILE)))
export SIGN_CERT SIGN_PASSWORD_FILE SIGN_TIMESTAMP_URL
windows-installer: windows
	cmake --build --preset windows --target windows-installer

# build-windows/ZorvinkaTransfer-<version>.msi, made by wixl (packaging/windows/).
windows-msi: windows
	cmake --build --preset windows --target windows-msi

# The cross-system tests run the Linux peer and archive writer against the
# Windows ones, and the installer's test installs the window and drives it
# against the Linux peer: those two come from the Linux build.
test-windows: windows-installer windows-msi configure
	cmake --build --preset $(PRESET) -j $(JOBS) --target zorvinka-peer zorvinka-zip
	JOBS=$(JOBS) $(NETNS) scripts/windows-test.sh

# .clang-format is the style: `format` rewrites the files, `format-check`
# fails when one would change.
format: deps
	$(CLANG_FORMAT) -i $(FORMAT_FILES)

format-check: deps
	$(CLANG_FORMAT) --dry-run --Werror $(FORMAT_FILES)

clean:
	rm -rf build build-debug build-asan build-tsan build-clang build-fuzz build-windows
