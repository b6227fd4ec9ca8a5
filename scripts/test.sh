#!/usr/bin/env bash
# Installs what is missing, builds the x64 and x86 presets (every target,
# tests included), runs the x64 tests under Wine, the benchmarks, and the x86
# smoke suite under emulated 32-bit Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
for preset in x64 x86; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done
# A failing x64 test fails the run, after the benchmark and the x86 suite
# have run too (a bash -c gives only its last command's status).
x64_status=0
scripts/with-wine.sh build/x64/wineprefix bash -c '
    status=0
    ctest --preset x64 -j2 || status=$?
    /usr/lib/wine/wine64 build/x64/bin/json_escape_bench.exe
    exit $status' || x64_status=$?
scripts/x86-smoke.sh
exit "$x64_status"
