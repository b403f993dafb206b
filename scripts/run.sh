#!/usr/bin/env bash
# Builds the program and starts it with its default configuration; arguments are passed on.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh --runtime
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVITANE_TESTS=OFF -DORVITANE_BENCH=OFF
cmake --build build/release -j "$(nproc)" --target orvitane
exec build/release/orvitane "$@"
