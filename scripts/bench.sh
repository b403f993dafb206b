#!/usr/bin/env bash
# Builds a Release build of the program and the load tool, then measures the program and the
# reference echo loops side by side (a few minutes) and prints the tables. Arguments go to
# the suite, e.g. --quick for a run of seconds; `build/release/udp_load --help` lists them.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# CXX only counts when build/release is configured for the first time.
CXX=${CXX:-g++} cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DORVITANE_TESTS=OFF -DORVITANE_BENCH=ON >/dev/null
# The build talks on stderr: stdout carries the tables alone.
cmake --build build/release -j "$jobs" --target orvitane udp_load >&2
exec build/release/udp_load suite --program="$PWD/build/release/orvitane" "$@"
