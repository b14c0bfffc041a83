#!/usr/bin/env bash
# Builds the library and runs its main job, the sample camera application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
build=${QV_BUILD_DIR:-$root/build}/release
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
if [ -x "$build/tools/camapp/qv_camapp" ]; then
  exec "$build/tools/camapp/qv_camapp" "$@"
fi
echo "the sample camera application is not built yet; the libraries are in $build/lib"
