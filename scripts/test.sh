#!/usr/bin/env bash
# Installs what the build and the tests lack, then builds everything and runs
# every test (the optimised build; see CMakePresets.json for the others).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake --workflow --preset test
