#!/usr/bin/env bash
# Runs one journey in a desktop session of its own, so that journeys can run side by side: an X server on a
# free display with a window manager, and a private D-Bus session with the accessibility bus and an unlocked
# throwaway keyring (the user's own keyring is never unlocked, read or written). Runtime folders of its own
# keep the keyring's and the accessibility bus's sockets apart from every other session's.
set -uo pipefail

if [ -z "${VELMORA_E2E_IN_SESSION:-}" ]; then
    scratch=$(mktemp -d)
    mkdir -m 700 "$scratch/run" "$scratch/data"
    # Xvfb picks a free display itself and writes its number once it accepts clients.
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$scratch"' EXIT
    for _ in $(seq 200); do
        grep -q '^[0-9][0-9]*$' "$scratch/display" 2>/dev/null && break
        sleep 0.05
    done
    if ! grep -q '^[0-9][0-9]*$' "$scratch/display" 2>/dev/null; then
        echo "session.sh: Xvfb did not start" >&2
        exit 1
    fi
    DISPLAY=":$(cat "$scratch/display")" XDG_RUNTIME_DIR="$scratch/run" XDG_DATA_HOME="$scratch/data" \
        VELMORA_E2E_IN_SESSION=1 dbus-run-session -- bash "$0" "$@"
    exit $?
fi

printf "velmora-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
/usr/libexec/at-spi-bus-launcher --launch-immediately &
bus=$!
openbox >/dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
        >/dev/null 2>&1 && break
    sleep 0.1
done
"$@"
result=$?
kill "$wm" "$bus" 2>/dev/null
exit $result
