#!/bin/sh
# Builds what the Windows programs need for x86_64-w64-mingw32 into a cache
# folder, once per machine: libsodium and Qt's qtbase from Debian's own source
# packages, GoogleTest from /usr/src/googletest, and the licence texts the
# installer ships. The system's apt sources stay as they are: a private
# sources list (the system's deb lines as deb-src) and a private lists folder
# serve apt-get source.
#   scripts/build-windows-deps.sh      (cache: $ZT_WINDOWS_DEPS, else ~/.cache/zorvinka-windows)
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
CACHE=${ZT_WINDOWS_DEPS:-${HOME}/.cache/zorvinka-windows}
HOST=x86_64-w64-mingw32
PREFIX=$CACHE/$HOST
QT_PREFIX=$PREFIX/qt6
LICENSES=$PREFIX/licenses
TOOLCHAIN=$HERE/../cmake/mingw-w64-x86_64.cmake
JOBS=$(nproc)

mkdir -p "$PREFIX"
WORK=$(mktemp -d "$CACHE/build.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# apt-get source PACKAGE into $WORK, through the private sources list; sets
# SRC to the unpacked tree. The lists are fetched once per run.
APT=$CACHE/apt
APT_READY=""
fetch_source() {
    set -- "$1" -o "Dir::Etc::SourceList=$APT/sources.list" -o "Dir::Etc::SourceParts=$APT/sources.list.d" \
        -o "Dir::State::Lists=$APT/lists" -o "Dir::Cache=$APT/cache" -o "Debug::NoLocking=1"
    package=$1
    shift
    if [ -z "$APT_READY" ]; then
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
        apt-get "$@" -qq update
        APT_READY=1
    fi
    mkdir -p "$WORK/$package"
    (cd "$WORK/$package" && apt-get "$@" -qq source "$package" >/dev/null 2>&1)
    SRC=$(find "$WORK/$package" -mindepth 1 -maxdepth 1 -type d | head -1)
    [ -n "$SRC" ] || { echo "build-windows-deps: apt-get source $package gave no tree" >&2; exit 1; }
}

if [ ! -f "$PREFIX/lib/libsodium.a" ] || [ ! -f "$LICENSES/libsodium/LICENSE" ]; then
    start=$(date +%s)
    fetch_source libsodium
    # The tree has no generated configure; nothing may be downloaded.
    (cd "$SRC" && DO_NOT_UPDATE_CONFIG_SCRIPTS=1 ./autogen.sh >/dev/null 2>&1 &&
        ./configure -q --host=$HOST --prefix="$PREFIX" --disable-shared --enable-static >/dev/null &&
        make -s -j"$JOBS" >/dev/null && make -s install >/dev/null)
    mkdir -p "$LICENSES/libsodium"
    cp "$SRC/LICENSE" "$LICENSES/libsodium/LICENSE"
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

# qtbase as shared DLLs (Qt's LGPL is easiest honoured with the DLLs beside
# the program): Core, Gui, Widgets, Test, the windows, offscreen and minimal
# platforms. A Qt cross build takes its tools (moc, uic, rcc) from the
# host's Qt, which must be the same version: Debian's, from the same source
# package. Off: what the window does not use; the tablet events (Debian's
# tarball drops the wintab header), the system zlib (Qt would need zlib1.dll
# beside it), pkg-config (it would find the host's libraries) and DirectWrite 3
# (its font database is not exported from Qt6Gui with mingw).
if [ ! -f "$QT_PREFIX/plugins/platforms/qwindows.dll" ] || [ ! -f "$LICENSES/Qt/LGPL-3.0-only.txt" ]; then
    start=$(date +%s)
    fetch_source qt6-base
    cmake -S "$SRC" -B "$WORK/qtbase" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DQT_QMAKE_TARGET_MKSPEC=win32-g++ -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
        -DCMAKE_INSTALL_PREFIX="$QT_PREFIX" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
        -DFEATURE_pkg_config=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF \
        -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_printsupport=OFF \
        -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_testlib=ON \
        -DFEATURE_tabletevent=OFF -DFEATURE_system_zlib=OFF -DFEATURE_zstd=OFF -DFEATURE_jpeg=OFF \
        -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF >"$WORK/qtbase-configure.log" 2>&1 ||
        { tail -40 "$WORK/qtbase-configure.log" >&2; exit 1; }
    cmake --build "$WORK/qtbase" -j "$JOBS" >"$WORK/qtbase-build.log" 2>&1 ||
        { grep -B2 -A10 'FAILED:' "$WORK/qtbase-build.log" | head -60 >&2; exit 1; }
    cmake --install "$WORK/qtbase" >/dev/null
    # The licences of Qt and of the third-party code built into its DLLs.
    rm -rf "$LICENSES/Qt"
    mkdir -p "$LICENSES/Qt/3rdparty"
    cp "$SRC/LICENSES/LGPL-3.0-only.txt" "$SRC/LICENSES/GPL-3.0-only.txt" "$LICENSES/Qt/"
    for part in blake2 double-conversion easing freetype harfbuzz-ng icc libpng md4c pcre2 pixman rfc6234 \
        sha3 tinycbor zlib; do
        mkdir -p "$LICENSES/Qt/3rdparty/$part"
        find "$SRC/src/3rdparty/$part" -maxdepth 1 -type f \
            \( -iname '*licen[cs]e*' -o -iname 'copying*' -o -name 'qt_attribution.json' \) \
            -exec cp {} "$LICENSES/Qt/3rdparty/$part/" \;
    done
    echo "build-windows-deps: Qt $(sed -n 's/^ *set(QT_REPO_MODULE_VERSION "\(.*\)")/\1/p' "$SRC/.cmake.conf") for $HOST in $(($(date +%s) - start)) s"
fi

# The licences of what is linked into the programs from the cross tool chain:
# zlib (its notice stands at the top of zlib.h) and the GCC and mingw-w64
# runtime DLLs shipped beside the window.
if [ ! -f "$LICENSES/zlib/LICENSE" ]; then
    mkdir -p "$LICENSES/zlib" "$LICENSES/mingw-w64-runtime"
    sed -n '1,/\*\//p' /usr/$HOST/include/zlib.h >"$LICENSES/zlib/LICENSE"
    cp /usr/share/doc/gcc-mingw-w64-base/copyright "$LICENSES/mingw-w64-runtime/gcc-copyright.txt"
    cp /usr/share/doc/mingw-w64-common/copyright "$LICENSES/mingw-w64-runtime/mingw-w64-copyright.txt"
fi
