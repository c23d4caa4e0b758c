#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: in an optimised build; its runner under
# emulated older and newer x86-64 processors and, built for 64-bit Arm, under emulation too; the
# threaded code under ThreadSanitizer; and everything under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

# Each stage's time, printed as the next begins and all together at the end.
stage_times=()
stage() {
  if [ -n "${stage_name:-}" ]; then
    stage_times+=("$(printf '%5d s  %s' $((SECONDS - stage_start)) "$stage_name")")
  fi
  stage_name=$1
  stage_start=$SECONDS
  [ -z "$stage_name" ] || echo "=== $stage_name"
}

stage "Dependencies"
tools/install-deps.sh

# The optimised build is the one users build: the tests and the emulated runs check what ships.
stage "Optimised build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
# Every prefetch goes through util/prefetch.h, whose hints the compiler cannot drop.
tools/check-prefetch.sh
stage "Tests"
ctest --test-dir build --output-on-failure -j "$jobs"

stage "Page tests"
timeout 120 node --test web/test/unit/*.test.mjs
# The page in Chromium against the desktop program's loopback test host (once the program is built).
if [ -d app ]; then
  QUELTA_TESTHOST=build/app/quelta-testhost QUELTA_ARTEFACTS=build/web-artefacts \
    timeout 600 node --test --test-timeout=180000 web/test/browser/*.test.mjs
fi

# The portable forms of the vector code, which x86-64 never compiles, built for 64-bit Arm: the
# simulation library, quelta_run and the unit tests of util/.
stage "Arm build"
cmake -S . -B build-arm64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DQUELTA_CORE_ONLY=ON \
  -DQUELTA_EMBED_TOOL="$PWD/build/quelta_embed"
cmake --build build-arm64 -j "$jobs"

# No instruction beyond baseline x86-64 outside the functions picked for the processor at run
# time; and quelta_run on emulated processors gives this machine's digests: x86-64 without POPCNT
# or SSE4 (qemu64), with them (Nehalem), with AVX2 (Haswell), and 64-bit Arm. The runs pass the
# mesh's dense contacts (kawauchi at 8 a minute, noto's 5-minute steps from 72 h) as well as whole
# runs.
stage "Emulated runs"
tools/check-isa.sh build/bench/quelta_run build/app/quelta build/app/quelta-testhost
ctest --test-dir build-arm64 --output-on-failure -j "$jobs"
runs=(
  "kawauchi"
  "kawauchi --hours 0.01 --param mesh_contacts_per_min=8"
  "shelter"
  "noto --hours 80 --param population_scale=0.05"
)
machines=(
  "qemu-x86_64 -cpu qemu64 build/bench/quelta_run"
  "qemu-x86_64 -cpu Nehalem build/bench/quelta_run"
  "qemu-x86_64 -cpu Haswell build/bench/quelta_run"
  "qemu-aarch64 build-arm64/bench/quelta_run"
)
out=build/emulated
rm -rf "$out" && mkdir -p "$out"
# The total digest a run prints; the run's output and errors are kept in files named by `key`.
run_digest() {
  local key=$1
  shift
  "$@" --digest >"$out/$key.out" 2>"$out/$key.err" || true
  sed -n 's/.*"digest":{"total":"\([0-9a-f]*\)".*/\1/p' "$out/$key.out"
}
for r in "${!runs[@]}"; do
  read -ra args <<<"${runs[r]}"
  run_digest "native-$r" build/bench/quelta_run "${args[@]}" >"$out/native-$r.digest" &
  for m in "${!machines[@]}"; do
    read -ra machine <<<"${machines[m]}"
    run_digest "$m-$r" "${machine[@]}" "${args[@]}" >"$out/$m-$r.digest" &
  done
done
wait
mismatched=0
for r in "${!runs[@]}"; do
  native=$(cat "$out/native-$r.digest")
  for m in "${!machines[@]}"; do
    got=$(cat "$out/$m-$r.digest")
    printf '%-16s %-56s %s\n' "${got:-none}" "${runs[r]}" "${machines[m]}"
    if [ -z "$native" ] || [ "$got" != "$native" ]; then
      echo "  differs from this machine's ${native:-none}:"
      tail -n 5 "$out/$m-$r.err"
      mismatched=1
    fi
  done
done
[ "$mismatched" -eq 0 ]

# ThreadSanitizer over the passes split across step threads, the sweeps and the runner's thread.
# Debian's oneTBB is not instrumented, and ThreadSanitizer takes each hand-over between its
# threads for a race: it is built from Debian's source with TBB_SANITIZE=thread, once for each
# version installed, and kept in the build tree.
stage "ThreadSanitizer build"
tbb_dir=build-tsan/onetbb-$(dpkg-query -W -f='${Version}' "libtbb-dev:$(dpkg --print-architecture)")
if [ ! -f "$tbb_dir/install/lib/cmake/TBB/TBBConfig.cmake" ]; then
  rm -rf "$tbb_dir" && mkdir -p "$tbb_dir"
  (cd "$tbb_dir" && apt-get source -qq --download-only onetbb &&
    dpkg-source -x onetbb_*.dsc source >/dev/null)
  # Its fences, which ThreadSanitizer does not model, draw a warning each; its atomics it does.
  cmake -S "$tbb_dir/source" -B "$tbb_dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS=-Wno-tsan -DTBB_SANITIZE=thread -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF \
    -DTBB_STRICT=OFF -DTBBMALLOC_BUILD=OFF \
    -DCMAKE_INSTALL_PREFIX="$PWD/$tbb_dir/install"
  cmake --build "$tbb_dir/build" -j "$jobs"
  cmake --install "$tbb_dir/build" >/dev/null
fi
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELTA_TSAN=ON \
  -DQUELTA_BENCH=OFF -DTBB_DIR="$PWD/$tbb_dir/install/lib/cmake/TBB"
cmake --build build-tsan -j "$jobs" --target quelta_tests quelta_run

# Any report fails the test or the run. Left out, as they take minutes each here: the tests
# comparing whole threaded steps with one thread's (MeshStep's and Talks' in levels, noto's digest
# on 4 threads); the noto run on four step threads goes through the same passes.
stage "ThreadSanitizer tests"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
tsan_runs=(
  "noto --hours 80 --param population_scale=0.05 --step-threads 4"
  "shelter --step-threads 4"
  'kawauchi --threads 4 --sweep {"adoptions":[0,0.5],"seeds":2,"target":"all","hours":3}'
)
tsan_pids=()
for k in "${!tsan_runs[@]}"; do
  read -ra args <<<"${tsan_runs[k]}"
  build-tsan/bench/quelta_run "${args[@]}" >"build-tsan/run-$k.out" 2>"build-tsan/run-$k.err" &
  tsan_pids+=($!)
done
tsan_tests='^(Feed|Sweep|CampusSweep|RunnerLoop|RunnerLock)\.|ThreadsPool|Broadcasts\.SeveralThreads'
tsan_tests+='|MeshStep\.LearningOnThreads|Talks\.HeldOverThreadsKeep|RunDigestOf.*/kawauchi_4_threads'
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R "$tsan_tests"
for k in "${!tsan_pids[@]}"; do
  if ! wait "${tsan_pids[k]}"; then
    echo "quelta_run ${tsan_runs[k]} under ThreadSanitizer:"
    cat "build-tsan/run-$k.err"
    exit 1
  fi
done
unset TSAN_OPTIONS

# The sanitizer build uses CMake's default generator (Makefiles), so a build without Ninja stays tested.
stage "AddressSanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUELTA_SANITIZE=ON -DQUELTA_BENCH=OFF
cmake --build build-asan -j "$jobs"
stage "AddressSanitizer tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

stage ""
printf '%s\n' "${stage_times[@]}"
echo "All tests passed."
