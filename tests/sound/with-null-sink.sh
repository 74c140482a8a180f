#!/bin/sh
# Runs a command against a private PulseAudio server whose only output is a null sink, so the
# command can play sound and record it back from "nullsink.monitor" on a machine without sound
# hardware. The server, its socket, cookie and state all live in a fresh temporary directory,
# which also serves as HOME, so no user's sound set-up is read or changed. It works as root
# too: pulseaudio only warns there, and --system is not wanted, as it needs a system user and
# shared paths. The server is stopped and its directory removed however the command ends.
set -eu

if [ "$#" -eq 0 ]; then
    echo "usage: $0 command [argument...]" >&2
    exit 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/kestrov-pulse.XXXXXX")
pid=
holder=
child=
cleanup() {
    if [ -n "$child" ]; then
        kill "$child" 2>/dev/null || true
        wait "$child" 2>/dev/null || true
    fi
    if [ -n "$holder" ]; then
        kill "$holder" 2>/dev/null || true
        wait "$holder" 2>/dev/null || true
    fi
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

export HOME="$dir"
export XDG_RUNTIME_DIR="$dir"
export XDG_CONFIG_HOME="$dir/config"
export PULSE_RUNTIME_PATH="$dir/runtime"
export PULSE_STATE_PATH="$dir/state"
export PULSE_SERVER="unix:$dir/native"
unset PULSE_SINK PULSE_SOURCE PULSE_COOKIE
# Neither joins a user's session bus nor makes the server start one of its own.
unset DBUS_SESSION_BUS_ADDRESS DISPLAY

pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --realtime=no --high-priority=no --disable-shm=yes \
    --log-target=file:"$dir/pulse.log" --log-level=warning \
    -L "module-null-sink sink_name=nullsink rate=44100 channels=2" \
    -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" &
pid=$!

# Waits up to 5 s for the named check to pass.
await() {
    tries=0
    until "$1"; do
        tries=$((tries + 1))
        if [ "$tries" -ge 100 ]; then
            echo "with-null-sink: $2" >&2
            cat "$dir/pulse.log" >&2 2>/dev/null || true
            exit 1
        fi
        sleep 0.05
    done
}
serving() { pactl info >/dev/null 2>&1; }
await serving "the sound server did not start"
pactl set-default-sink nullsink

# With no client asking for a short latency, the null sink renders two seconds ahead, and a
# stream that starts meanwhile is heard only after that. A quiet reader of its monitor keeps
# the latency short for the whole run; suspending the sink once the reader is there ends the
# long block it started with, and the reader's first bytes show that the short ones have begun.
parec --raw --latency-msec=20 -d nullsink.monitor 2>/dev/null | { head -c 1 >"$dir/heard"; cat >/dev/null; } &
holder=$!
reading() { [ -n "$(pactl list short source-outputs)" ]; }
heard() { [ -s "$dir/heard" ]; }
await reading "nothing reads the sink"
pactl suspend-sink nullsink 1
pactl suspend-sink nullsink 0
await heard "the sink gives no sound back"

export ALERT_TEST_RECORD_SOURCE=nullsink.monitor
# In the background, so that a signal to this script stops the server at once.
"$@" &
child=$!
status=0
wait "$child" || status=$?
child=
exit "$status"
