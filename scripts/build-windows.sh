#!/usr/bin/env bash
# Cross-builds build/windows/orvitane.exe with MinGW-w64: one 64-bit executable that needs
# no DLL beyond those of Windows. Installs the Debian packages it needs when any is missing.
# With --tests it also builds the test programs (build/windows/*_test.exe) for Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=OFF
[ "${1:-}" = "--tests" ] && tests=ON

./scripts/deps.sh --windows

cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DORVITANE_TESTS="$tests" -DORVITANE_BENCH=OFF
cmake --build build/windows -j "$(nproc)"

# Only Windows' own libraries may be imported.
dlls=$(x86_64-w64-mingw32-objdump -p build/windows/orvitane.exe | sed -n 's/^\tDLL Name: //p' | sort -u)
echo "orvitane.exe imports:" $dlls
for d in $dlls; do
  case "${d,,}" in
    kernel32.dll|user32.dll|advapi32.dll|ws2_32.dll|mswsock.dll|iphlpapi.dll|crypt32.dll|\
    secur32.dll|shell32.dll|ole32.dll|msvcrt.dll|bcrypt.dll|api-ms-win-*) ;;
    *) echo "error: orvitane.exe needs $d, which Windows does not bring" >&2; exit 1 ;;
  esac
done
echo "Built build/windows/orvitane.exe"
