#!/bin/sh
# Runs a command inside a private D-Bus session bus with a gnome-keyring
# daemon whose login keyring is unlocked with a test password, in a throw-away
# home folder. Exits with 77 when no such session can be started.
set -u

if [ -z "${PARVEL_KEYRING_BUS:-}" ]; then
  command -v dbus-run-session >/dev/null 2>&1 || { echo "dbus-run-session not found" >&2; exit 77; }
  command -v gnome-keyring-daemon >/dev/null 2>&1 || { echo "gnome-keyring-daemon not found" >&2; exit 77; }
  PARVEL_KEYRING_BUS=1 exec dbus-run-session -- /bin/sh "$0" "$@"
fi

home=$(mktemp -d) || exit 77
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR" || exit 77
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION GNOME_DESKTOP_SESSION_ID KDE_FULL_SESSION

if ! printf '%s' 'parvel-test-password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
  echo "gnome-keyring-daemon did not start" >&2
  exit 77
fi

# The daemon takes its bus name shortly after it forks.
i=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  i=$((i + 1))
  if [ "$i" -gt 50 ]; then
    echo "the secret service did not appear on the bus" >&2
    exit 77
  fi
  sleep 0.1
done

"$@"
