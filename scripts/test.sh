#!/usr/bin/env bash
# Builds and runs every test twice: clang 14 with AddressSanitizer + UndefinedBehaviorSanitizer
# (plus the fuzzers), and g++ with ThreadSanitizer. Warnings are errors in both. Then builds
# the program and the benchmarks once more as a plain Release build, as users build it (the
# tests, compiled twice already, are left out there), and builds the Debian package, checks it, installs and purges it here. The browser tests
# drive the page of the ASan build in Debian's chromium. Last, the Windows program and its
# tests are cross-built and run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
jobs=$(nproc)

run_build() {
  local dir=$1 cc=$2 cxx=$3 san=$4 fuzz=$5
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DORVITANE_SANITIZE="$san" -DORVITANE_FUZZ="$fuzz" -DORVITANE_WERROR=ON
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "== AddressSanitizer + UndefinedBehaviorSanitizer (clang 14) =="
run_build build/asan clang-14 clang++-14 address,undefined ON
echo "== ThreadSanitizer (g++) =="
run_build build/tsan gcc g++ thread OFF
echo "== Release build of the program and the benchmarks (g++) =="
cmake -S . -B build/release-check -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVITANE_TESTS=OFF
cmake --build build/release-check -j "$jobs"
echo "== Debian package: lintian, units, install, reinstall, purge =="
./scripts/test-package-deb.sh

echo "== Browser tests of the page (chromium, ASan build) =="
node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "warning: Node.js $(node --version) is older than playwright-core asks for (20)" >&2
fi
# Node 20.10 and later run the files one after another; older ones choose for themselves.
concurrency=()
node --test-concurrency=1 -e "" 2>/dev/null && concurrency=(--test-concurrency=1)
(
  cd tests/e2e
  npm ci --no-audit --no-fund
  ORVITANE_BIN="$PWD/../../build/asan/orvitane" node --test "${concurrency[@]}"
)
echo "== Windows: cross-build and tests under Wine =="
./scripts/test-windows.sh
echo "All tests passed."
