#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when
# any is missing. Run as root (or with sudo available) on Debian 12.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev brotli libicu-dev
  nlohmann-json3-dev libboost-dev libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libsecret-1-dev libsecret-tools gnome-keyring openssl
  xvfb xauth xserver-xorg-core xserver-xorg-video-dummy openbox dbus dbus-x11 x11-utils x11-xserver-utils xdotool wmctrl
  imagemagick python3
  libarchive-dev libsodium-dev libcurl4-openssl-dev minisign openssl
  clang libclang-rt-14-dev
  libsodium-dev curl wrk iproute2 util-linux
)
# Node.js and npm for the MCP client test (tests/control/mcp): Debian's, unless
# a Node.js is installed already.
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
