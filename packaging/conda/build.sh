#!/usr/bin/env bash
# conda-build: configure, build and install into $PREFIX with the project's
# own flags (the presets add -ffp-contract=off, which the results depend on).
set -euo pipefail
cmake -S . -B build/conda -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="${CXXFLAGS:-} -ffp-contract=off" \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib \
  -DCPGBLOCKS_TESTS=OFF
cmake --build build/conda -j "${CPU_COUNT:-2}"
cmake --install build/conda
