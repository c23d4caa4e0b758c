#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in an optimised build and once
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

timeout 120 node --test web/test/unit/*.test.mjs
# The page in Chromium against the desktop program's loopback test host (once the program is built).
if [ -d app ]; then
  QUELTA_TESTHOST=build/app/quelta-testhost QUELTA_ARTEFACTS=build/web-artefacts \
    timeout 600 node --test --test-timeout=180000 web/test/browser/*.test.mjs
fi

# The sanitizer build uses CMake's default generator (Makefiles), so a build without Ninja stays tested.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUELTA_SANITIZE=ON -DQUELTA_BENCH=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "All tests passed."
