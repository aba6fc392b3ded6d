#!/bin/sh
# Installs the Debian packages the build, the tests and the benchmarks need,
# only when one of them is missing. Runs apt-get through sudo when not root.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config git
qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev
libsodium-dev zlib1g-dev libgtest-dev googletest
clang libclang-rt-dev llvm clang-format
python3 zip unzip p7zip-full libarchive-tools
iproute2 iputils-ping util-linux nftables
xvfb xauth fonts-liberation fonts-dejavu-core
dpkg-dev lintian desktop-file-utils appstream
dbus-daemon at-spi2-core python3-pyatspi
"
# dbus-daemon (dbus-run-session), at-spi2-core (the accessibility bus) and
# Qt's xcb platform (in libqt6gui6) carry the window's accessibility test
# (scripts/a11y-bus-run.sh); python3-pyatspi reads that bus as a screen
# reader does: the accessibility test listens with it.
# clang, its runtime (libFuzzer, sanitizers) and llvm (llvm-symbolizer, for
# readable crash reports) build and run `make fuzz`; clang-format (14 on
# Debian 12) is `make format` and `make format-check`.
# nftables (nft) writes the host firewalls of the window's lab test
# (scripts/netlab-firewall-test.sh) and the switch that drops broadcast
# frames of the reach test (scripts/netlab-reach-test.sh), whose router case
# checks its routes with ping (iputils-ping).
# dpkg-dev (dpkg-shlibdeps), lintian, desktop-file-utils and appstream build
# and check the Debian package (make package, and its test).
# iperf3 is only used by `make bench`; it asks a debconf question, so it is
# installed there with a non-interactive front end.
[ "${1:-}" = "--bench" ] && PACKAGES="$PACKAGES iperf3 time"
# --windows: the mingw-w64 cross compiler (posix threads), zlib for it, wine
# to run what it builds, what libsodium's source tree needs to be configured
# (scripts/build-windows-deps.sh builds it, GoogleTest and Qt), makensis for
# the installer, wixl for the MSI (msitools to look inside one), and what the
# installer's test drives the window with under Xvfb (xdotool, xclip; xwd for
# a screenshot). osslsigncode signs the programs and packages (with openssl,
# its test's certificates).
[ "${1:-}" = "--windows" ] && PACKAGES="$PACKAGES g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
autoconf automake libtool nsis wixl msitools xdotool xclip x11-apps osslsigncode openssl"

missing=""
for p in $PACKAGES; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done

windows_deps() {
    [ "${1:-}" = "--windows" ] || return 0
    exec "$(dirname "$0")/build-windows-deps.sh"
}

if [ -z "$missing" ]; then
    windows_deps "${1:-}"
    exit 0
fi

echo "Installing missing Debian packages:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
windows_deps "${1:-}"
