#!/usr/bin/env bash
# Start-up to tray icon, resident memory and CPU at idle of the real application, under
# a private X server with a tray host and a private session bus. Run it inside
# tests/support/with-session-bus tests/support/with-xvfb (and with-pulseaudio for auto
# mode). Usage: measure-idle.sh <tallowmere binary> [seconds] [auto]
set -euo pipefail
binary=$1
seconds=${2:-60}
mode=${3:-off}
if [ "$mode" = auto ]; then
    mkdir -p "$XDG_CONFIG_HOME/Tallowmere"
    printf '[General]\nautoModeEnabled=true\nhasCompletedOnboarding=true\n' \
        >"$XDG_CONFIG_HOME/Tallowmere/Tallowmere.conf"
    secret-tool store --label=o server app.tallowmere.Tallowmere user openai_api_key <<<"sk-x"
    secret-tool store --label=a server app.tallowmere.Tallowmere user assemblyai_api_key <<<"aai-x"
fi
start=$(date +%s%N)
"$binary" >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
# The icon is up once the tray host has embedded a window of ours.
icon() { xwininfo -root -tree 2>/dev/null | grep '("tallowmere" "Tallowmere")  22x22'; }
until icon >/dev/null; do
    sleep 0.01
done
shown=$(date +%s%N)
echo "start-up to tray icon: $(( (shown - start) / 1000000 )) ms"
# The one-time wiring runs when the menu first opens: open it once, then close it.
sleep 0.5
read -r x y < <(icon | sed -E 's/.*\+([0-9]+)\+([0-9]+)$/\1 \2/')
xdotool mousemove $((x + 11)) $((y + 11)) click 1
sleep 1
xdotool key Escape
sleep 2
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
before=$(ticks)
sleep "$seconds"
after=$(ticks)
hz=$(getconf CLK_TCK)
echo "idle CPU over ${seconds} s (auto mode $mode): $(echo "scale=3; 100 * ($after - $before) / $hz / $seconds" | bc) % of a core"
echo "resident memory: $(awk '/VmRSS/ {print $2, $3}' "/proc/$pid/status")"
