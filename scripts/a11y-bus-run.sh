#!/bin/sh
# Runs a command as a screen reader's session would see it: an X server of its
# own (Xvfb), a D-Bus session with the accessibility bus (at-spi-bus-launcher),
# and Qt's AT-SPI bridge switched on, on the xcb platform.
#   scripts/a11y-bus-run.sh COMMAND [ARGS...]
set -eu
for tool in Xvfb dbus-run-session /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null 2>&1 || { echo "a11y-bus-run: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
if [ "${ZT_A11Y_INNER:-}" != 1 ]; then
    export ZT_A11Y_INNER=1
    exec dbus-run-session -- "$0" "$@"
fi
display=":$(( 90 + $$ % 800 ))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
bus=$!
trap 'kill $bus $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY="$display" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$@"
