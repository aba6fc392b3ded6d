#!/bin/sh
# Builds libsodium and GoogleTest for x86_64-w64-mingw32 into a cache folder,
# once per machine: libsodium from Debian's own source package, GoogleTest
# from /usr/src/googletest. The system's apt sources stay as they are: a
# private sources list (the system's deb lines as deb-src) and a private
# lists folder serve apt-get source.
#   scripts/build-windows-deps.sh      (cache: $ZT_WINDOWS_DEPS, else ~/.cache/zorvinka-windows)
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
CACHE=${ZT_WINDOWS_DEPS:-${HOME}/.cache/zorvinka-windows}
HOST=x86_64-w64-mingw32
PREFIX=$CACHE/$HOST
TOOLCHAIN=$HERE/../cmake/mingw-w64-x86_64.cmake
JOBS=$(nproc)

mkdir -p "$PREFIX"
WORK=$(mktemp -d "$CACHE/build.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

if [ ! -f "$PREFIX/lib/libsodium.a" ]; then
    start=$(date +%s)
    APT=$CACHE/apt
    mkdir -p "$APT/lists/partial" "$APT/sources.list.d" "$APT/cache/archives/partial"
    : >"$APT/sources.list"
    # deb822 files: the same entries, as source entries.
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        sed 's/^Types:.*/Types: deb-src/' "$f" >"$APT/sources.list.d/$(basename "$f")"
    done
    # One-line lists.
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -n 's/^deb \(.*\)/deb-src \1/p' "$f" >>"$APT/sources.list"
    done
    set -- -o "Dir::Etc::SourceList=$APT/sources.list" -o "Dir::Etc::SourceParts=$APT/sources.list.d" \
        -o "Dir::State::Lists=$APT/lists" -o "Dir::Cache=$APT/cache" -o "Debug::NoLocking=1"
    apt-get "$@" -qq update
    (cd "$WORK" && apt-get "$@" -qq source libsodium >/dev/null)
    SRC=$(find "$WORK" -maxdepth 1 -type d -name 'libsodium-*' | head -1)
    [ -n "$SRC" ] || { echo "build-windows-deps: apt-get source libsodium gave no tree" >&2; exit 1; }
    # The tree has no generated configure; nothing may be downloaded.
    (cd "$SRC" && DO_NOT_UPDATE_CONFIG_SCRIPTS=1 ./autogen.sh >/dev/null 2>&1 &&
        ./configure -q --host=$HOST --prefix="$PREFIX" --disable-shared --enable-static >/dev/null &&
        make -s -j"$JOBS" >/dev/null && make -s install >/dev/null)
    echo "build-windows-deps: libsodium for $HOST in $(($(date +%s) - start)) s"
fi

if [ ! -f "$PREFIX/lib/libgtest.a" ]; then
    start=$(date +%s)
    cmake -S /usr/src/googletest -B "$WORK/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_GMOCK=ON >/dev/null
    cmake --build "$WORK/googletest" -j "$JOBS" >/dev/null
    cmake --install "$WORK/googletest" >/dev/null
    echo "build-windows-deps: GoogleTest for $HOST in $(($(date +%s) - start)) s"
fi
