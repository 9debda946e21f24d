#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. With CI=true it also builds and runs the tests once
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the rtl, logging and xjson tests (the libraries that
# other threads call) under ThreadSanitizer. Exits non-zero on any failure.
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
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_SANITIZE=thread -DVORN_BENCH=OFF >/dev/null
  cmake --build build-tsan -j "$JOBS" --target test_rtl test_logging test_xjson
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan -R '^(rtl|logging|xjson)\.' --output-on-failure -j "$JOBS" --timeout 300
fi

# The JSON fuzz targets (libFuzzer, clang, ASan and UBSan) run for FUZZ_SECONDS each: no crash, leak or hang.
if [ "${CI:-}" = "true" ] || [ "${WITH_FUZZ:-0}" = 1 ]; then
  FUZZ_SECONDS=${FUZZ_SECONDS:-60}
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_FUZZ=ON \
    -DVORN_BENCH=OFF >/dev/null
  FUZZ_TARGETS="FuzzJsonReader FuzzXjToObject FuzzJsonModel FuzzJsonToObject FuzzAnnotations"
  cmake --build build-fuzz -j "$JOBS" --target $FUZZ_TARGETS
  # The targets run side by side (each on one core), so the step takes FUZZ_SECONDS, not that many times over.
  # Inputs stay within 4 KB, what libFuzzer picks by itself for small seeds, whatever size the shared seeds have;
  # FuzzAnnotations takes its 87 KB seed whole (the target bounds the one step whose output outgrows its input).
  declare -A max_len=([FuzzAnnotations]=90000)
  declare -A fuzzing
  for target in $FUZZ_TARGETS; do
    corpus=build-fuzz/corpus-$target
    mkdir -p "$corpus"
    cp tests/fuzz/corpus/* "$corpus"/
    echo "fuzzing $target for ${FUZZ_SECONDS}s"
    build-fuzz/tests/fuzz/$target -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
      -max_len="${max_len[$target]:-4096}" -print_final_stats=1 "$corpus" 2>build-fuzz/$target.log &
    fuzzing[$target]=$!
  done
  for target in $FUZZ_TARGETS; do
    wait "${fuzzing[$target]}" || { tail -50 build-fuzz/$target.log; exit 1; }
    echo "$target:"
    tail -3 build-fuzz/$target.log
  done
fi
