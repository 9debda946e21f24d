#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. With CI=true it also builds and runs the tests once
# under AddressSanitizer and UndefinedBehaviorSanitizer. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

JOBS=$(nproc)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
  ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout 300
}

build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo

if [ "${CI:-}" = "true" ] || [ "${WITH_SANITIZERS:-0}" = 1 ]; then
  build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON -DVORN_BENCH=OFF
fi
