#!/usr/bin/env bash
# The one list of Debian packages this project needs. Installs only what is missing; quiet when all is there.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config
  libzmq3-dev libprotobuf-dev protobuf-compiler
  libboost1.81-dev libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev
  libpcre2-dev zlib1g-dev qt6-base-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core locales
  clang libclang-rt-14-dev
  rapidjson-dev  # benchmarks only
)
# Screenshots of the window (optional): xvfb xauth imagemagick
if [ "${WITH_SCREENSHOT_TOOLS:-0}" = 1 ]; then PACKAGES+=(xvfb xauth imagemagick); fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The tests use a locale whose decimal separator is a comma.
generate_locales() {
  locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && return 0
  echo "deps: generating de_DE.UTF-8"
  $SUDO sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  $SUDO locale-gen >/dev/null
}

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if [ ${#missing[@]} -eq 0 ]; then generate_locales; exit 0; fi

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
generate_locales
