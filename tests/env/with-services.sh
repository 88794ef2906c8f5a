#!/usr/bin/env bash
# Runs a command with the real services the tests use, each private to this run and ended after it:
# a fresh HOME, a D-Bus session with an unlocked gnome-keyring (the Secret Service), and an X display
# (Xvfb) with a window manager (openbox). Usage: tests/env/with-services.sh COMMAND [ARGS...]
set -euo pipefail

if [ -z "${OMBRIX_SERVICES_INNER:-}" ]; then
  run_dir=$(mktemp -d /tmp/ombrix-services.XXXXXX)
  mkdir -p "$run_dir/home" "$run_dir/runtime"
  chmod 0700 "$run_dir/runtime"
  export OMBRIX_SERVICES_DIR="$run_dir"
  export OMBRIX_SERVICES_INNER=1
  export HOME="$run_dir/home" XDG_RUNTIME_DIR="$run_dir/runtime"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
  status=0
  dbus-run-session -- "$0" "$@" || status=$?
  rm -rf "$run_dir"
  exit $status
fi

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

wait_for() {  # wait_for SECONDS DESCRIPTION COMMAND...
  local seconds=$1 what=$2
  shift 2
  for _ in $(seq $((seconds * 10))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "with-services: $what did not come up" >&2
  return 1
}

# Secret Service. An empty unlock password would make a keyring without a login collection.
printf %s "ombrix-test-keyring" | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$OMBRIX_SERVICES_DIR/keyring.log" 2>&1 &
pids+=($!)
wait_for 10 "gnome-keyring" dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets

# X display with a window manager, for the app's own window.
display_number=$((90 + RANDOM % 400))
while [ -e "/tmp/.X11-unix/X$display_number" ]; do display_number=$((display_number + 1)); done
Xvfb ":$display_number" -screen 0 1920x1080x24 -nolisten tcp >"$OMBRIX_SERVICES_DIR/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display_number"
wait_for 10 "Xvfb" xdpyinfo
openbox >"$OMBRIX_SERVICES_DIR/openbox.log" 2>&1 &
pids+=($!)
# A sound server with a virtual microphone: what is played into the sink "spk" is what the default
# source "vmic" records. A silent stream keeps the monitor delivering small blocks; without it the
# monitor delivers in 2 s blocks and drops audio.
pulse_dir="$OMBRIX_SERVICES_DIR/pulse"
mkdir -p "$pulse_dir"
cat >"$pulse_dir/ombrix.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$pulse_dir/native
load-module module-null-sink sink_name=spk
load-module module-remap-source source_name=vmic master=spk.monitor channels=1
set-default-sink spk
set-default-source vmic
PA
pulseaudio --daemonize=no --system=false --exit-idle-time=-1 -n -F "$pulse_dir/ombrix.pa" \
  >"$OMBRIX_SERVICES_DIR/pulseaudio.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$pulse_dir/native"
wait_for 10 "PulseAudio" pactl info
pacat -p --raw --latency-msec=20 </dev/zero >"$OMBRIX_SERVICES_DIR/pacat.log" 2>&1 &
pids+=($!)

# Qt WebEngine's sandbox cannot run as root here.
export QTWEBENGINE_DISABLE_SANDBOX=1

"$@"
