#!/usr/bin/env bash
# The real window under a virtual display: the smoke program checks the page and the command
# round trip from inside the window, then the program itself must start and keep running.
# Usage: window_smoke_test.sh <quelta-window-smoke> <quelta> <screenshot.png>
set -euo pipefail
smoke=$1
program=$2
shot=$3

# Xvfb picks a free display itself and reports it, so parallel runs on one machine never race.
# -noreset: by default the server resets itself when its last client leaves, between the smoke
# program and the program; once in CI the program then found no display.
displayfile=$(mktemp)
Xvfb -displayfd 3 -noreset -screen 0 1600x1000x24 -nolisten tcp 3>"$displayfile" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$displayfile"' EXIT
for _ in $(seq 100); do
  [ -s "$displayfile" ] && break
  sleep 0.1
done
[ -s "$displayfile" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n 1 "$displayfile")"

timeout -k 5 120 "$smoke" "$shot"

kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb ended while the smoke program ran"; exit 1; }

# The program runs until its window is closed: still running after a few seconds is success.
status=0
timeout -k 5 6 "$program" || status=$?
if [ "$status" -ne 124 ]; then
  echo "the program ended with status $status instead of running"
  exit 1
fi
echo "window under Xvfb: ok"
