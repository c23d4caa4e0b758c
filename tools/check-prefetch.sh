#!/usr/bin/env bash
# Checks that every prefetch in the program goes through util/prefetch.h, and that on the
# compiler in use a function whose only effect is those hints is still called when it is not
# inlined. GCC drops the call to such a function written with a bare __builtin_prefetch, which
# it takes for a function without effect; the hints then vanish without a word.
# Usage: tools/check-prefetch.sh   (CXX picks the compiler; c++ by default)
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
if grep -rn --include='*.h' --include='*.cpp' '__builtin_prefetch' core/src app bench |
  grep -v '^core/src/util/prefetch\.h:'; then
  echo "check-prefetch: prefetch through prefetch_read or prefetch_write (util/prefetch.h)" >&2
  status=1
fi

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
cat >"$probe/probe.cpp" <<'CPP'
#include "util/prefetch.h"
[[gnu::noinline]] void hint_lines(const char* p, int n) {
  for (int k = 0; k < n; k += 64) quelta::prefetch_read(p + k);
}
int read_after_hints(const char* p, int n) {
  hint_lines(p, n);
  return p[0];
}
CPP
"${CXX:-c++}" -O3 -std=c++20 -Icore/src -S -o "$probe/probe.s" "$probe/probe.cpp"
if ! awk '/^_Z16read_after_hintsPKci:/ { inside = 1 }
          inside && /(call|jmp)[ \t]+_Z10hint_linesPKci/ { found = 1 }
          inside && /^[ \t]*ret/ { inside = 0 }
          END { exit !found }' "$probe/probe.s"; then
  echo "check-prefetch: the compiler dropped the call to a function that only prefetches" >&2
  status=1
fi
exit "$status"
