#!/usr/bin/env bash
# The test host as browser tests start it: the first line names the address, the page and a
# command answer there, and a second host asked for the same port fails.
set -euo pipefail
host_bin=$1
out=$(mktemp)
"$host_bin" --port 0 >"$out" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; rm -f "$out"' EXIT

for _ in $(seq 100); do
  [ -s "$out" ] && break
  sleep 0.1
done
line=$(head -n 1 "$out")
[[ "$line" =~ ^listening\ on\ http://127\.0\.0\.1:([0-9]+)$ ]] || { echo "first line: $line"; exit 1; }
port=${BASH_REMATCH[1]}
base="http://127.0.0.1:$port"

curl -fsS --max-time 10 "$base/" | grep -q 'assets/app.js'
curl -fsS --max-time 10 -D - -o /dev/null "$base/assets/app.css" | grep -qi '^content-security-policy:'
reply=$(curl -fsS --max-time 10 -X POST --data '{}' "$base/ipc/list_scenarios")
[[ "$reply" == '[{"id":"shelter",'* ]] || { echo "list_scenarios: ${reply:0:80}"; exit 1; }
code=$(curl -sS --max-time 10 -o /dev/null -w '%{http_code}' -X POST --data '{}' "$base/ipc/nope")
[ "$code" = 400 ] || { echo "unknown command answered $code"; exit 1; }

if "$host_bin" --port "$port" >/dev/null 2>&1; then
  echo "a second host bound the same port"
  exit 1
fi
for bad in "--port" "--port x" "--port 70000" "--other"; do
  # shellcheck disable=SC2086
  if "$host_bin" $bad >/dev/null 2>&1; then echo "accepted: $bad"; exit 1; fi
done
echo "test host interface: ok"
