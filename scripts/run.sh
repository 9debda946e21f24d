#!/usr/bin/env bash
# The run command: installs and builds what is missing, starts the log broker (port 7337), the chat server
# (port 5420) and the service host (port 2002), then the program. With no display the program runs offscreen, connects, chats one line and saves a
# picture of its window to build/screenshots/run.png. Ctrl-C stops everything this script started.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD_DIR:-build}
bash scripts/deps.sh
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target vorn-client vorn-broker vorn-chatserver vorn-servicehost

pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# Starts a peer with its output prefixed, and fails when it is gone half a second later (a port already taken).
start_peer() {
  local name=$1; shift
  "$@" > >(sed -u "s/^/$name: /") 2>&1 &
  pids+=($!)
  sleep 0.5
  if ! kill -0 "${pids[-1]}" 2>/dev/null; then
    echo "run: $name did not start (is its port already taken?)" >&2
    exit 1
  fi
}

start_peer broker "$BUILD/peers/broker/vorn-broker" --port 7337
start_peer chat "$BUILD/peers/chatserver/vorn-chatserver" --port 5420
start_peer host "$BUILD/peers/servicehost/vorn-servicehost" --port 2002

client=("$BUILD/app/vorn-client")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  mkdir -p "$BUILD/screenshots"
  export QT_QPA_PLATFORM=offscreen
  client+=(--screenshot "$BUILD/screenshots/run.png")
  echo "run: no display: the window runs offscreen and is saved to $BUILD/screenshots/run.png; Ctrl-C stops"
fi
"${client[@]}" &
pids+=($!)
wait "${pids[-1]}"
