#!/usr/bin/env bash
# Installs, idempotently, every Debian package the build and the tests need.
set -euo pipefail

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
updated=0
apt_update() {
  "${sudo_cmd[@]}" apt-get update -qq
  updated=1
}

# The Arm build's libraries come from Debian's arm64 packages, installed beside the native ones.
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo_cmd[@]}" dpkg --add-architecture arm64
  apt_update
fi
# oneTBB's source package, which the tests build with ThreadSanitizer.
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  # shellcheck source=/dev/null
  . /etc/os-release
  printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: $VERSION_CODENAME" \
    "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
    "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
  apt_update
fi
if ! apt-cache showsrc onetbb 2>/dev/null | grep -q '^Package: onetbb'; then apt_update; fi
# The emulator comes from Debian's backports: bookworm's qemu 7.2 at times gives every lane of an
# AVX2 gather the first lane's element, which the charging kernel's gathers meet on the Haswell
# model; qemu 8 and later gather right.
if ! grep -rqs -- '-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  # shellcheck source=/dev/null
  . /etc/os-release
  printf '%s\n' "Types: deb" "URIs: http://deb.debian.org/debian" \
    "Suites: $VERSION_CODENAME-backports" "Components: main" \
    "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
    "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/debian-backports.sources >/dev/null
  apt_update
fi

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
  # The cross build for 64-bit Arm.
  g++-aarch64-linux-gnu libtbb-dev:arm64 libgtest-dev:arm64 libhwy-dev:arm64
  # oneTBB's source, unpacked.
  dpkg-dev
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
  echo "Installing: ${missing[*]}"
  if [ "$updated" -eq 0 ]; then apt_update; fi
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

qemu=$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null || true)
if ! dpkg --compare-versions "${qemu:-0}" ge 1:8; then
  # shellcheck source=/dev/null
  . /etc/os-release
  if [ "$updated" -eq 0 ]; then apt_update; fi
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
    -t "$VERSION_CODENAME-backports" qemu-user
fi

# The page's npm modules, exactly as locked.
npm ci --prefix "$(dirname "$0")/../web" --no-audit --no-fund --loglevel=error
