#!/usr/bin/env bash
# Builds and runs every test: natively with AddressSanitizer and
# UndefinedBehaviorSanitizer, then as a 32-bit ARM build under qemu-arm.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
jobs=$(nproc)
build=${QV_BUILD_DIR:-$root/build}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== native (address, undefined)"
cmake -S "$root" -B "$build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQV_SANITIZE=address,undefined -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build/asan" -j "$jobs"
ctest --test-dir "$build/asan" -j "$jobs" --output-on-failure --timeout 600

echo "== armhf under qemu-arm"
cmake -S "$root" -B "$build/armhf" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf-toolchain.cmake" >/dev/null
cmake --build "$build/armhf" -j "$jobs"
ctest --test-dir "$build/armhf" -j "$jobs" --output-on-failure --timeout 900
