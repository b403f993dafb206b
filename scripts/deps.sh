#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
packages=(
  cmake ninja-build g++ clang-14 libclang-rt-14-dev pkg-config
  nlohmann-json3-dev libfmt-dev libboost1.81-dev libssl-dev
  libasound2-dev libsndfile1-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-aiosmtpd
  prometheus curl  # promtool checks the /metrics text, scraped by curl with the token
  chromium
  g++-mingw-w64-x86-64-posix wine wine64 openssl
  # the Debian package: built, checked and installed
  dpkg-dev lintian systemd desktop-file-utils adduser strace
  msitools wixl  # wixl builds the MSI, msiinfo inspects it
)
# The browser tests run on Node.js with npm; a machine that brings its own keeps it.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
case "${1:-}" in
  --runtime)  # building and running the program
    packages=(cmake ninja-build g++ pkg-config nlohmann-json3-dev libfmt-dev libboost1.81-dev
              libssl-dev libasound2-dev libsndfile1-dev xdg-utils) ;;
  --package)  # building the Debian package and checking it (lintian, systemd-analyze)
    packages=(cmake ninja-build g++ pkg-config nlohmann-json3-dev libfmt-dev libboost1.81-dev
              libssl-dev libasound2-dev libsndfile1-dev dpkg-dev lintian systemd
              desktop-file-utils adduser python3 strace) ;;
  --windows)  # cross-building it for Windows (GoogleTest's sources for its tests) and Wine
    packages=(cmake ninja-build g++-mingw-w64-x86-64-posix nlohmann-json3-dev libfmt-dev
              libboost1.81-dev googletest wine wine64 msitools wixl) ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
