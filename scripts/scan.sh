#!/usr/bin/env bash
# Installs what is missing, builds, and runs the scan.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset x64 >/dev/null
cmake --build --preset x64
echo "The scanner command is not built yet; the build above produces the foundation only." >&2
