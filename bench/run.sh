#!/usr/bin/env bash
# Whole-program benchmarks next to cat of the same input, and the kernel
# micro-benchmarks.
#
#   bench/run.sh <io|cor|wide|long|prepared|kernels|prepare|matrix|merge|assoc|permmem|limma|study|all> [rounds]     (rounds: default 5)
#
# Builds what is missing or out of date: cpgblocks with the release preset,
# plain_cpgblocks and cpgblocks_bench with the bench preset (CPGBLOCKS_BUILD=dir
# uses one build directory of your own for all three instead). Generates each
# workload's data once into bench/data/<name>/ (again when the generator
# changes), checks that cpgblocks and plain_cpgblocks write the same bytes,
# then times cat, cpgblocks and, for cor, plain_cpgblocks, interleaved round
# by round. On io and cor, cpgblocks with --cor spearman, --covariates (five
# columns) and --max-gap runs in the same rounds, each with its ratio to the
# default. CPGBLOCKS_THREADS is passed through to cpgblocks.
#
# prepare times cpgblocks-prepare on 200 Bismark .cov.gz files (5 chromosomes
# x 50,000 sites, bench/data/prepare/ from gen_calls.py) next to zcat of the
# same files, after checking that 1 thread and CPGBLOCKS_THREADS (default 2)
# write the same bytes.
#
# matrix times cpgblocks-prepare --matrix on an EPIC-shaped beta matrix
# (200,000 probes x 500 samples, 2% NA, rows in probe-ID order, gzip) with an
# Illumina-style manifest (bench/data/matrix/ from gen_matrix.py) next to zcat
# of the matrix, after the same check of 1 thread against CPGBLOCKS_THREADS.
#
# merge times cpgblocks-merge on the io workload's block data files (200
# samples) next to cat of the same files, then cpgblocks-merge --block-means
# on 23 tables of the prepared workload's block means, with the CRC-32 their
# end records and without it (as an earlier cpgblocks wrote them);
# MERGE_BEFORE=path/to/cpgblocks-merge, one built from before merge checked
# the tables, times the unchecked copy beside them.
#
# study runs a whole genome-shaped study through the workflow with the local
# profile: 100 samples x 23 chromosomes x 30,000 sites as Bismark .cov.gz
# (about 400 MB, bench/data/study/ from gen_calls.py), from a fresh folder
# bench/data/study-run/, and prints in the same run zcat of the inputs and
# the study's wall and CPU time (zcat and the study taking turns; medians of
# at most 3 rounds), each rule's time from the benchmark files, the peak disk
# under results/ (sampled) and what stays in results/ and logs/, against the
# targets.
#
# assoc times cpgblocks-assoc on 200,000 blocks x 500 samples of gzip block
# means (bench/data/assoc/ from gen_assoc.py), a trait and 5 covariates, next
# to zcat of the same means, after checking that 1 thread and
# CPGBLOCKS_THREADS (default 2) write the same bytes.
# Then --ebayes, the moderated F of a three-level trait, --block-by (250
# subjects of 2) and --permutations 1000 (ASSOC_PERMUTATIONS) next to
# least squares, round by round, as ratios against their targets.
#
# permmem runs cpgblocks-assoc with 1,000, 10,000 and 100,000 permutations of a
# study of 20 blocks x 20 samples and prints each run's peak RSS and what a
# permutation adds (target: 100,000 within 100 MB).
#
# limma runs, on the assoc workload's data, cpgblocks-assoc --ebayes and
# limma in R as its users run it (bench/limma.R: data.table::fread, lmFit,
# eBayes, topTable, fwrite) round by round (at most 3), with wall time and
# peak RSS of each and their ratios, after checking that the two tables and
# priors agree. Skipped, with a message, when R, limma or data.table is
# missing. LIMMA_SIZE=850000x1000 (an EPIC cohort; any BLOCKSxSAMPLES) runs
# it on bench/data/assoc-<size>/ instead, generated once (some 7 GB of gzip,
# and R's temporary copy of the text, ~20 GB, under TMPDIR); R's memory is
# held to what the machine has available (LIMMA_MEM_GB to change it), and
# running out of it is reported, not an error.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
what="${1:-}"
rounds="${2:-5}"
case "$what" in
  io | cor | wide | long | prepared | kernels | prepare | matrix | merge | assoc | permmem | limma | study | all) ;;
  *)
    echo "usage: bench/run.sh <io|cor|wide|long|prepared|kernels|prepare|matrix|merge|assoc|permmem|limma|study|all> [rounds]"
    exit 2
    ;;
esac
if ! [[ "$rounds" =~ ^[1-9][0-9]*$ ]]; then
  echo "rounds must be a positive number"
  exit 2
fi

# Build output goes to a log, shown when the build fails.
quiet() {
  local log
  log="$(mktemp)"
  if ! "$@" >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
}

build() {
  if [ -n "${CPGBLOCKS_BUILD:-}" ]; then
    local dir="$CPGBLOCKS_BUILD"
    [ -f "$dir/CMakeCache.txt" ] || quiet cmake -S "$root" -B "$dir" -DCPGBLOCKS_BENCH=ON -DCPGBLOCKS_TESTS=OFF \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-ffp-contract=off
    quiet cmake --build "$dir" -j2 --target cpgblocks cpgblocks-prepare cpgblocks-merge cpgblocks-assoc plain_cpgblocks \
      cpgblocks_bench
    fast="$dir/cpgblocks"
    prepare="$dir/cpgblocks-prepare"
    merge="$dir/cpgblocks-merge"
    assoc="$dir/cpgblocks-assoc"
    bench_dir="$dir/bench"
  else
    cd "$root"
    [ -f build/release/CMakeCache.txt ] || quiet cmake --preset release
    quiet cmake --build --preset release --target cpgblocks cpgblocks-prepare cpgblocks-merge cpgblocks-assoc
    [ -f build/bench/CMakeCache.txt ] || quiet cmake --preset bench
    quiet cmake --build --preset bench --target plain_cpgblocks cpgblocks_bench
    fast="$root/build/release/cpgblocks"
    prepare="$root/build/release/cpgblocks-prepare"
    merge="$root/build/release/cpgblocks-merge"
    assoc="$root/build/release/cpgblocks-assoc"
    bench_dir="$root/build/bench/bench"
  fi
  plain="$bench_dir/plain_cpgblocks"
  kernels="$bench_dir/cpgblocks_bench"
}

# bench/data/<name>/, made by `<python> <generator> <args...> <dir>` unless
# the same generator made it last.
generated() {
  local name="$1" python="$2" generator="$here/$3"
  shift 3
  local dir="$here/data/$name" stamp
  stamp="$(cksum <"$generator")"
  if [ ! -f "$dir/.generator" ] || [ "$(cat "$dir/.generator")" != "$stamp" ]; then
    echo "generating the $name data set into bench/data/$name/ ..."
    "$python" "$generator" "$@" "$dir"
    echo "$stamp" >"$dir/.generator"
  fi
}

data_for() {
  generated "$1" python3 gen_bench_data.py "$1"
}

workload() {
  data_for "$1"
  python3 "$here/time_runs.py" "$1" "$here/data/$1" "$rounds" "$fast" "$plain"
  echo
}

# The caller files for prepare, made by Debian's Python (it needs numpy).
run_prepare() {
  local dir="$here/data/prepare"
  generated prepare /usr/bin/python3 gen_calls.py bench
  /usr/bin/python3 "$here/time_prepare.py" "$dir" "$rounds" "$prepare"
  echo
}

# The array study for matrix, made by Debian's Python (it needs numpy).
run_matrix() {
  local dir="$here/data/matrix"
  generated matrix /usr/bin/python3 gen_matrix.py bench
  /usr/bin/python3 "$here/time_matrix.py" "$dir" "$rounds" "$prepare"
  echo
}

run_merge() {
  data_for io
  python3 "$here/time_merge.py" "$here/data/io" "$rounds" "$fast" "$merge"
  echo
  data_for prepared
  python3 "$here/time_merge.py" --block-means "$here/data/prepared" "$rounds" "$fast" "$merge" ${MERGE_BEFORE:+"$MERGE_BEFORE"}
  echo
}

# The association workload, made by Debian's Python (it needs numpy).
run_assoc() {
  local dir="$here/data/assoc"
  generated assoc /usr/bin/python3 gen_assoc.py
  python3 "$here/time_assoc.py" "$dir" "$rounds" "$assoc"
  echo
}

# The memory of permutations: 1,000 to 100,000 of a small study (perm_memory.py).
run_permmem() {
  echo "== permmem: cpgblocks-assoc --permutations N on 20 blocks x 20 samples, peak RSS"
  python3 "$here/perm_memory.py" "$assoc"
  echo
}

# cpgblocks-assoc --ebayes beside limma in R; the data made by Debian's Python (numpy).
run_limma() {
  if ! command -v Rscript >/dev/null ||
    ! Rscript -e 'suppressPackageStartupMessages({library(limma); library(data.table)})' >/dev/null 2>&1; then
    echo "== limma: skipped: R with limma and data.table is not installed (on Debian:"
    echo "   apt-get install -y r-base-core r-bioc-limma r-cran-statmod r-cran-data.table)"
    echo
    return 0
  fi
  local size="${LIMMA_SIZE:-200000x500}" name=assoc
  if ! [[ "$size" =~ ^([1-9][0-9]*)x([1-9][0-9]*)$ ]]; then
    echo "LIMMA_SIZE must be BLOCKSxSAMPLES, e.g. 850000x1000"
    exit 2
  fi
  if [ "$size" = 200000x500 ]; then
    generated assoc /usr/bin/python3 gen_assoc.py
  else
    name="assoc-$size"
    generated "$name" /usr/bin/python3 gen_assoc.py "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
  fi
  python3 "$here/time_limma.py" "$here/data/$name" "$((rounds < 3 ? rounds : 3))" "$assoc" "$here/limma.R"
  echo
}

# The whole study through the workflow; the calls made by Debian's Python (numpy).
run_study() {
  local dir="$here/data/study"
  generated study /usr/bin/python3 gen_calls.py study
  local z=$((rounds < 3 ? rounds : 3))
  /usr/bin/python3 "$here/time_study.py" "$dir" "$here/data/study-run" "$(dirname "$fast")" "$z"
  echo
}

run_kernels() {
  echo "== kernels (Google Benchmark)"
  "$kernels"
  echo
}

build
case "$what" in
  all)
    for w in io cor wide long prepared; do workload "$w"; done
    run_prepare
    run_matrix
    run_merge
    run_assoc
    run_limma
    run_study
    run_kernels
    ;;
  kernels) run_kernels ;;
  prepare) run_prepare ;;
  matrix) run_matrix ;;
  merge) run_merge ;;
  assoc) run_assoc ;;
  permmem) run_permmem ;;
  limma) run_limma ;;
  study) run_study ;;
  *) workload "$what" ;;
esac
