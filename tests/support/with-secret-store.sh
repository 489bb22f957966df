#!/usr/bin/env bash
# Runs a command (a test program and its arguments) on a D-Bus session bus of its own, where a
# gnome-keyring-daemon serves the Secret Service from a fresh, unlocked "login" collection in a
# temporary home: never the user's bus, never the user's keyring. Both end with the command,
# whose exit status this script returns.
set -euo pipefail

if [ "${1:-}" != "--inside-session" ]; then
  home=$(mktemp -d "${TMPDIR:-/tmp}/vantomir-keyring.XXXXXX")
  trap 'rm -rf "$home"' EXIT
  status=0
  VANTOMIR_KEYRING_HOME="$home" dbus-run-session -- "$0" --inside-session "$@" || status=$?
  exit "$status"
fi
shift

home=$VANTOMIR_KEYRING_HOME
unset VANTOMIR_KEYRING_HOME
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p -m 700 "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"

bus() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    "org.freedesktop.DBus.$1" "string:org.freedesktop.secrets"
}

# With no keyring yet, --unlock creates the "login" collection (the default one) with the password
# read from standard input, unlocked. The daemon claims its bus name a moment after it returns.
printf 'vantomir-test' | timeout 10 gnome-keyring-daemon --unlock --components=secrets >/dev/null
for _ in $(seq 100); do
  bus NameHasOwner | grep -q true && break
  sleep 0.05
done
daemon=$(bus GetConnectionUnixProcessID | awk '{print $2}') || {
  echo "with-secret-store: gnome-keyring-daemon did not come up on the session bus" >&2
  exit 1
}

# The tests stop it for a while to see a store that does not answer.
export VANTOMIR_TEST_KEYRING_PID="$daemon"
status=0
"$@" || status=$?

# Stopped here, by its own id, so that it no longer writes into the home about to be removed.
kill "$daemon" 2>/dev/null || true
for _ in $(seq 100); do
  kill -0 "$daemon" 2>/dev/null || break
  sleep 0.05
done
exit "$status"
