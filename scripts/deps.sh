#!/usr/bin/env bash
# The one list of Debian packages this project needs. Installs only what is missing; quiet when all is there.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config
  libzmq3-dev libprotobuf-dev protobuf-compiler
  libboost1.81-dev libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev
  libpcre2-dev zlib1g-dev qt6-base-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core locales tzdata
  clang libclang-rt-14-dev
  rapidjson-dev  # benchmarks only
)
# Locales the format-settings tests read.
LOCALES=(de_DE.UTF-8 en_US.UTF-8)
# Screenshots of the window (optional): xvfb xauth imagemagick
if [ "${WITH_SCREENSHOT_TOOLS:-0}" = 1 ]; then PACKAGES+=(xvfb xauth imagemagick); fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if [ ${#missing[@]} -ne 0 ]; then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Each missing locale is compiled with localedef (locale -a lists "de_DE.UTF-8" as "de_DE.utf8") and listed in
# /etc/locale.gen, so that a later locale-gen (the locales package runs it on upgrades) keeps it.
has_locale() { locale -a 2>/dev/null | grep -qix "${1/UTF-8/utf8}"; }
for l in "${LOCALES[@]}"; do
  has_locale "$l" && continue
  echo "deps: generating locale $l"
  grep -qx "$l UTF-8" /etc/locale.gen 2>/dev/null || echo "$l UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
  # Exit code 1: warnings about the locale's sources, the locale written all the same (-c).
  $SUDO localedef -i "${l%%.*}" -c -f UTF-8 "$l" >/dev/null 2>&1 || [ $? -eq 1 ]
  has_locale "$l" || { echo "deps: the locale $l could not be generated" >&2; exit 1; }
done
