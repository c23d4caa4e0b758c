#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

if [ -x build/app/quelta ]; then
  exec build/app/quelta "$@"
fi
echo "Built the simulation library, tests and benchmarks; the desktop program is not part of this build yet."
