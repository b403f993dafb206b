#!/usr/bin/env bash
# Builds the Windows installer build/packages/orvitane-<version>-x64.msi on Linux: cross-builds
# orvitane.exe (scripts/build-windows.sh, which installs what it needs, msitools included),
# then the MSI from packaging/windows/orvitane.wxs with wixl. The version is the one of
# CMakeLists.txt. Options are passed to build-windows.sh (--tests also builds the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build-windows.sh "$@"
cmake --build build/windows --target msi
