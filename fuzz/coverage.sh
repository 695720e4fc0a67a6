#!/usr/bin/env bash
# Which of the project's functions the fuzz corpora reach: builds the fuzz
# targets with clang's source-based coverage (no sanitizers), replays every
# corpus (fuzz/corpus/<target>/ and, when there, the grown one in
# build/fuzz/run/<target>/), and prints the line and function totals of
# src/ and every function that no input reached.
#
#   fuzz/coverage.sh            (needs llvm-profdata-14 / llvm-cov-14, Debian's LLVM 14)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/fuzz-coverage
profdata=$(command -v llvm-profdata-14 || command -v llvm-profdata)
llvmcov=$(command -v llvm-cov-14 || command -v llvm-cov)

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DCPGBLOCKS_FUZZ=ON \
  -DCPGBLOCKS_TESTS=OFF "-DCMAKE_CXX_FLAGS=-ffp-contract=off -fsanitize=fuzzer-no-link -fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate >/dev/null
cmake --build "$build" -j2 >/dev/null

raw="$build/profiles"
rm -rf "$raw"
mkdir -p "$raw"
objects=()
for source in fuzz/fuzz_*.cpp; do
  target="$(basename "$source" .cpp)"
  dirs=(fuzz/corpus/"$target")
  [ -d build/fuzz/run/"$target" ] && dirs+=(build/fuzz/run/"$target")
  LLVM_PROFILE_FILE="$raw/$target-%p.profraw" "$build/fuzz/$target" -runs=0 -max_len=8192 "${dirs[@]}" >/dev/null 2>&1
  objects+=(-object "$build/fuzz/$target")
done
"$profdata" merge -sparse "$raw"/*.profraw -o "$build/fuzz.profdata"
src="$(pwd)/src"
"$llvmcov" report "${objects[@]:1}" -instr-profile="$build/fuzz.profdata" "$src" 2>/dev/null | tail -1 |
  awk '{print "src/ total: regions " $4 " covered, functions " $7 " covered, lines " $10 " covered"}'
echo "functions of src/ that no corpus input reached:"
"$llvmcov" export "${objects[@]:1}" -instr-profile="$build/fuzz.profdata" -skip-expansions 2>/dev/null |
  /usr/bin/python3 -c '
import json, subprocess, sys
src = sys.argv[1]
data = json.load(sys.stdin)
names = {}
for f in data["data"][0]["functions"]:
    files = [x for x in f["filenames"] if x.startswith(src)]
    if not files:
        continue
    key = (f["name"], files[0])
    names[key] = names.get(key, 0) + f["count"]
zero = sorted((file, name) for (name, file), count in names.items() if count == 0)
mangled = [n for _, n in zero]
plain = subprocess.run(["c++filt"], input="\n".join(mangled), capture_output=True, text=True).stdout.split("\n") if mangled else []
for (file, _), name in zip(zero, plain):
    print("  " + file[len(src) - 3:] + ": " + name)
print(f"{len(zero)} of {len(names)} functions with 0 hits")
' "$src"
