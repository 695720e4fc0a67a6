#!/usr/bin/env bash
# Writes tests/fixtures/assoc/expected/ anew: every run of
# tests/fixtures/assoc/runs.txt by the given cpgblocks-assoc (by default the
# release build's), in a copy of input/, what it left in out/ and its standard
# error. Run it after a change that is meant to alter these outputs, on x86,
# then check the change with git diff: every machine must give these bytes.
#
#   tests/assoc/make_assoc_fixture.sh [path/to/cpgblocks-assoc]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
program="$(realpath "${1:-$root/build/release/cpgblocks-assoc}")"
fixture="$root/tests/fixtures/assoc"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

rm -rf "$fixture/expected"
while read -r name args; do
  case "$name" in '' | '#'*) continue ;; esac
  mkdir "$work/$name"
  cp -R "$fixture/input/." "$work/$name/"
  mkdir "$work/$name/out"
  # shellcheck disable=SC2086 # the arguments are words without blanks
  (cd "$work/$name" && CPGBLOCKS_THREADS=2 "$program" $args 2>out/stderr.txt) ||
    { echo "make_assoc_fixture: run $name failed:" >&2; cat "$work/$name/out/stderr.txt" >&2; exit 1; }
  mkdir -p "$fixture/expected"
  cp -R "$work/$name/out" "$fixture/expected/$name"
done <"$fixture/runs.txt"
echo "wrote $fixture/expected from $program"
