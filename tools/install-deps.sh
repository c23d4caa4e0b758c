#!/usr/bin/env bash
# Installs, idempotently, every Debian package the build and the tests need.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libbenchmark-dev
  libtbb-dev libbrotli-dev libhwy-dev
  # Browser tests of the page.
  chromium
  # The desktop window, its Japanese text, and the real window under a virtual display in CI.
  libgtk-3-dev libwebkit2gtk-4.1-dev fonts-noto-cjk xvfb xauth
  # The loopback test host and its command-line test.
  libcpp-httplib-dev curl
)
# The page's build; a machine that already has Node.js keeps its own.
if ! command -v node >/dev/null 2>&1; then packages+=(nodejs npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

# The page's npm modules, exactly as locked.
npm ci --prefix "$(dirname "$0")/../web" --no-audit --no-fund --loglevel=error
