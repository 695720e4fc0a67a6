#!/usr/bin/env bash
# The workflow's tests: lint, dry run, a local run compared with cpgblocks run
# by hand, reruns, a failing chromosome, the same study through a one-node
# SLURM cluster, a study with a planted association and an annotation (limma's
# moderated t, as the bundled example), one of a trait with three levels (a
# moderated F test), the planted study as pairs of samples of one subject, then
# with its trait permuted, and the reports in headless Chromium.
#
#   workflow/tests/run.sh [OUT_DIR]     (default: workflow/tests/out, replaced)
#
# Needs the release build (built when missing), Debian's snakemake, bgzip and
# tabix, bedtools, python3-matplotlib, slurm-wlm with munge, and chromium. Ends with
# "N passed, M failed"; the exit status is non-zero when any check failed.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="$(mkdir -p "${1:-$here/out}" && cd "${1:-$here/out}" && pwd)"
bin="$root/build/release"
py=/usr/bin/python3
smk=("$py" -m snakemake -s "$root/workflow/Snakefile")

passed=0
failed=0
check() {  # check NAME COMMAND...: one verdict line per check
  local name="$1"
  shift
  if "$@" >"$out/check.log" 2>&1; then
    passed=$((passed + 1))
    echo "ok    $name"
  else
    failed=$((failed + 1))
    echo "FAIL  $name"
    sed 's/^/      /' "$out/check.log" | tail -n 25
  fi
}

source "$here/slurm_cluster.sh"
cleanup() { stop_slurm; }
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ ! -x "$bin/cpgblocks" ] || [ ! -x "$bin/cpgblocks-prepare" ] || [ ! -x "$bin/cpgblocks-merge" ] ||
  [ ! -x "$bin/cpgblocks-assoc" ]; then
  (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release \
    --target cpgblocks cpgblocks-prepare cpgblocks-merge cpgblocks-assoc >/dev/null) || { echo "build failed"; exit 1; }
fi

rm -rf "$out"/{calls,planted-calls,local,slurm,assoc,assoc-levels,assoc-paired,hand,slurmd,report.png,assoc-report.png,chromium,options,options-hand,options-bad,defaults-before}
"$py" "$here/make_calls.py" "$out/calls" 8
"$py" "$here/make_calls.py" "$out/planted-calls" 16 planted

# A study folder: its own config, results and logs (new_study DIR [CALLS]
# [keep|defaults]). keep (the default): plain prepared files, and every
# intermediate kept for the checks that read them; defaults: compressed
# prepared files, intermediates removed.
new_study() {
  local keep=true gzip=true
  [ "${3:-keep}" = keep ] || keep=false
  [ "$keep" = false ] || gzip=false
  mkdir -p "$1"
  cat >"$1/config.yaml" <<CONF
samples: ${2:-$out/calls}/samples.tsv
prepare:
  format: bismark-cov
  min_coverage: 5
  min_samples: 0.8
  gzip: $gzip
keep_intermediates: $keep
chromosomes: ""
thresholds:
  min_mean_block_cor: 0.5
  min_new_block_cor: 0.3
  min_n_new_block_cor: 2
threads:
  prepare: 1
  blocks: 1
bin_dir: $bin
CONF
}
# No intermediate left in a study folder: neither prepared CpG data files
# nor the chromosomes' block means tables (nor block data files).
no_intermediates() {
  local left
  left="$(find "$1/results" \( -path "*/prepared/cov*" -o -path "*/chromosomes/blockMeansChr*" -o \
    -path "*/chromosomes/chr*" \) -print)"
  [ -z "$left" ] || { echo "left behind: $left"; return 1; }
  [ -s "$1/results/prepared/chromosomes.txt" ] && [ -s "$1/results/prepared/samples.txt" ]
}
# Two block means tables hold the same text (same_means A B).
same_means() {
  cmp <(gzip -dc "$1") <(gzip -dc "$2")
}
# snakemake in a study folder: smk_in DIR LOG [options...]
smk_in() {
  local dir="$1" log="$2"
  shift 2
  "${smk[@]}" --directory "$dir" --configfile "$dir/config.yaml" "$@" >"$log" 2>&1
}

local_dir="$out/local"
new_study "$local_dir"

check "lint" smk_in "$local_dir" "$out/lint.log" --lint
dry_run() {
  smk_in "$local_dir" "$out/dryrun.log" -n --profile "$root/profiles/local" &&
    grep -q "checkpoint prepare" "$out/dryrun.log" && grep -q "rule merge" "$out/dryrun.log" &&
    grep -q "rule report" "$out/dryrun.log" && [ ! -e "$local_dir/results" ]
}
check "dry run plans prepare, merge, report and runs nothing" dry_run

check "local run" smk_in "$local_dir" "$out/local-run.log" --profile "$root/profiles/local"

# cpgblocks by hand on the workflow's prepared files: with block data files,
# from which an independent script builds the tables, and with --block-means
# as the workflow runs it (in $hand/means).
hand="$out/hand"
prepared="$local_dir/results/prepared"
hand_run() {
  mkdir -p "$hand/means"
  local c
  while read -r c; do
    mkdir -p "$hand/chr$c"
    # From the study's folder with its relative paths, so that the echo of
    # the arguments on standard output is the same.
    (cd "$local_dir" && "$bin/cpgblocks" --gzip-output results/prepared/cov/ results/prepared/samples.txt yes \
      results/prepared/sel/chrom "$hand/" 0.5 0.3 2 "$c" >/dev/null &&
      "$bin/cpgblocks" --block-means "$hand/means/blockMeansChr$c.tsv.gz" results/prepared/cov/ \
        results/prepared/samples.txt yes results/prepared/sel/chrom "$hand/means/" 0.5 0.3 2 "$c" \
        >"$hand/means/stdout$c.txt") || return 1
  done <"$prepared/chromosomes.txt"
  "$py" "$here/expected_tables.py" "$prepared/chromosomes.txt" "$prepared/samples.txt" "$hand/" "$hand/expected"
}
check "chromosomes 7, 8, X prepared" bash -c '[ "$(cat "$1")" = "$(printf "7\n8\nX")" ]' _ "$prepared/chromosomes.txt"
check "cpgblocks by hand per chromosome" hand_run
same_chromosome_outputs() {
  local c
  while read -r c; do
    cmp "$hand/blockInfoChr$c.csv" "$local_dir/results/chromosomes/blockInfoChr$c.csv" || return 1
    cmp "$hand/means/blockInfoChr$c.csv" "$local_dir/results/chromosomes/blockInfoChr$c.csv" || return 1
    # The chromosome's table: as by hand, and the header and this chromosome's
    # rows of the table built from the block data files.
    same_means "$hand/means/blockMeansChr$c.tsv.gz" "$local_dir/results/chromosomes/blockMeansChr$c.tsv.gz" || return 1
    cmp <(gzip -dc "$local_dir/results/chromosomes/blockMeansChr$c.tsv.gz") \
      <(head -n 1 "$hand/expected/block_means.tsv" && grep "^chr$c:" "$hand/expected/block_means.tsv") || return 1
    # The job's log holds the same standard output, clock lines aside.
    diff <(grep -v -e "^ Start at" -e "^ Finish at" "$hand/means/stdout$c.txt" | sed "s#$hand/means/#OUT/#g") \
      <(gzip -dc "$local_dir/logs/blocks/chr$c.stdout.gz" | grep -v -e "^ Start at" -e "^ Finish at" |
        sed "s#results/chromosomes/#OUT/#g") || return 1
  done <"$prepared/chromosomes.txt"
}
check "per-chromosome outputs and logs equal the hand runs" same_chromosome_outputs
same_tables() {  # same_tables RESULTS_DIR
  cmp "$hand/expected/blocks.csv" "$1/blocks.csv" &&
    cmp "$hand/expected/blocks.bed" "$1/blocks.bed" &&
    cmp "$hand/expected/block_means.tsv" <(gzip -dc "$1/block_means.tsv.gz")
}
check "merged tables equal the tables built from the hand runs" same_tables "$local_dir/results"
indexed_bed() {
  local r="$local_dir/results"
  [ "$(gzip -dc "$r/blocks.bed.gz")" = "$(cat "$r/blocks.bed")" ] &&
    [ "$(tabix "$r/blocks.bed.gz" chrX)" = "$(grep -P '^chrX\t' "$r/blocks.bed")" ] &&
    [ -n "$(tabix "$r/blocks.bed.gz" chr8:1-100000000)" ]
}
check "BED bgzip-compressed and indexed" indexed_bed

# A study with all three block options set: its per-chromosome results and
# logs equal cpgblocks run by hand with the same options, and differ from
# the plain study's.
options_dir="$out/options"
options_hand="$out/options-hand"
new_study "$options_dir"
{
  echo "sample,age,batch,note"
  for k in 1 2 3 4 5 6 7 8; do echo "S0$k,$((20 + 7 * k % 45)),b$((k % 3)),x$k"; done
  echo "S99,50,b1,not in the study"
} >"$options_dir/sample_info.csv"
cat >>"$options_dir/config.yaml" <<CONF
blocks:
  max_gap: 1000
  correlation: spearman
  adjust_for: [age, batch]
sample_info: $options_dir/sample_info.csv
CONF
options_run() {
  smk_in "$options_dir" "$out/options-run.log" --profile "$root/profiles/local" || return 1
  local c p="$options_dir/results/prepared" changed=0
  rm -rf "$options_hand"
  while read -r c; do
    mkdir -p "$options_hand"
    (cd "$options_dir" && "$bin/cpgblocks" --block-means "$options_hand/blockMeansChr$c.tsv.gz" --max-gap 1000 --cor spearman \
      --covariates "$options_dir/sample_info.csv" --covariate-columns age,batch results/prepared/cov/ results/prepared/samples.txt \
      yes results/prepared/sel/chrom "$options_hand/" 0.5 0.3 2 "$c" >"$options_hand/stdout$c.txt" \
      2>"$options_hand/stderr$c.txt") || return 1
    cmp "$options_hand/blockInfoChr$c.csv" "$options_dir/results/chromosomes/blockInfoChr$c.csv" || return 1
    same_means "$options_hand/blockMeansChr$c.tsv.gz" "$options_dir/results/chromosomes/blockMeansChr$c.tsv.gz" || return 1
    diff <(grep -v -e "^ Start at" -e "^ Finish at" "$options_hand/stdout$c.txt" | sed "s#$options_hand/#OUT/#g") \
      <(gzip -dc "$options_dir/logs/blocks/chr$c.stdout.gz" | grep -v -e "^ Start at" -e "^ Finish at" |
        sed "s#results/chromosomes/#OUT/#g") || return 1
    grep -qx "cpgblocks: options: max gap 1000 bp; spearman correlation; adjusted for age, batch (3 levels), 3 columns; block means to results/chromosomes/blockMeansChr$c.tsv.gz" \
      "$options_dir/logs/blocks/chr$c.stderr.log" || return 1
    cmp -s "$options_hand/blockInfoChr$c.csv" "$local_dir/results/chromosomes/blockInfoChr$c.csv" || changed=$((changed + 1))
  done <"$p/chromosomes.txt"
  [ "$changed" -gt 0 ] || { echo "the options changed no chromosome's blocks"; return 1; }
  # The report's parameter table names them.
  grep -q "<td>cpgblocks options</td><td>--max-gap 1000 --cor spearman --covariates $options_dir/sample_info.csv --covariate-columns age,batch</td>" \
    "$options_dir/results/report.html" && grep -q "<td>blocks.adjust_for</td><td>age, batch</td>" "$options_dir/results/report.html"
}
check "a study with max_gap, spearman and adjust_for equals cpgblocks by hand with those options" options_run
bad_adjustment() {
  local bad="$out/options-bad"
  new_study "$bad"
  printf 'blocks:\n  adjust_for: [age]\n' >>"$bad/config.yaml"
  ! smk_in "$bad" "$out/options-bad.log" -n && grep -q "blocks.adjust_for names columns, but no sample_info table is set" "$out/options-bad.log"
}
check "adjust_for without a sample_info table is refused before any job" bad_adjustment

# The same study through SLURM, before the local study changes below, with
# the defaults: compressed prepared files, intermediates removed.
slurm_dir="$out/slurm"
new_study "$slurm_dir" "$out/calls" defaults
slurm_run() {
  start_slurm "$(mktemp -d /tmp/cpgblocks-slurm.XXXXXX)" || return 1
  smk_in "$slurm_dir" "$out/slurm-run.log" --profile "$root/profiles/slurm" || return 1
  cp "$SLURM_JOBCOMP" "$out/slurm-jobcomp.txt"
  # Every job but the local ones went through SLURM and completed there.
  local names
  names="$(grep -o 'Name=cpgblocks-[a-z_]*' "$out/slurm-jobcomp.txt" | sort | uniq -c | awk '{print $2 "=" $1}' | tr '\n' ' ')"
  echo "SLURM jobs: $names"
  [ "$names" = "Name=cpgblocks-blocks=3 Name=cpgblocks-merge=1 Name=cpgblocks-prepare=1 Name=cpgblocks-report=1 " ] &&
    [ "$(grep -c 'JobState=COMPLETED' "$out/slurm-jobcomp.txt")" -eq 6 ] &&
    [ "$(grep -c "Submitted .*job .* with external jobid" "$out/slurm-run.log")" -eq 6 ]
}
check "SLURM run: six jobs through sbatch, all completed" slurm_run
same_results() {  # same_results RESULTS_A RESULTS_B
  local l="$1" r="$2" c
  cmp "$l/blocks.csv" "$r/blocks.csv" && cmp "$l/blocks.bed" "$r/blocks.bed" &&
    cmp <(gzip -dc "$l/block_means.tsv.gz") <(gzip -dc "$r/block_means.tsv.gz") &&
    cmp "$l/blocks.bed.gz" "$r/blocks.bed.gz" && cmp "$l/prepared/sel/chrom8.csv" "$r/prepared/sel/chrom8.csv" || return 1
  for c in 7 8 X; do
    cmp "$l/chromosomes/blockInfoChr$c.csv" "$r/chromosomes/blockInfoChr$c.csv" || return 1
  done
}
check "SLURM run with the defaults: results identical to the local run that kept its intermediates" \
  same_results "$local_dir/results" "$slurm_dir/results"
check "SLURM run with the defaults leaves no intermediates" no_intermediates "$slurm_dir"
status_script() {
  local id
  id="$(grep -o 'JobId=[0-9]*' "$out/slurm-jobcomp.txt" | head -n 1 | cut -d= -f2)"
  [ "$("$root/profiles/slurm/status.py" "$id")" = success ]
}
check "status script reads a finished job's state" status_script
stop_slurm

# What ran in a log of snakemake: "rule[:chrom]" per job, sorted.
jobs_run() {
  awk '/^(local)?(rule|checkpoint) [a-z_]+:/ { r = $NF; sub(":", "", r); rules[++n] = r }
       /^    wildcards: chrom=/ { c = $2; sub("chrom=", "", c); rules[n] = rules[n] ":" c }
       END { for (i = 1; i <= n; i++) print rules[i] }' "$1" | sort | tr '\n' ' '
}
rerun_one() {
  local f="$prepared/cov/chr8/S03.csv"
  [ "$(stat -c %s "$f")" -gt 100000 ] || { echo "$f is too small for a touch to count"; return 1; }
  sleep 1
  touch "$f"
  smk_in "$local_dir" "$out/rerun.log" --profile "$root/profiles/local" || return 1
  local ran
  ran="$(jobs_run "$out/rerun.log")"
  echo "ran: $ran"
  [ "$ran" = "all blocks:8 index_bed merge report " ] &&
    [ "$local_dir/results/chromosomes/blockInfoChr7.csv" -ot "$f" ] &&
    [ "$local_dir/results/chromosomes/blockInfoChrX.csv" -ot "$f" ] &&
    [ "$local_dir/results/chromosomes/blockInfoChr8.csv" -nt "$f" ] && same_tables "$local_dir/results"
}
check "rerun after touching chromosome 8's input redoes only chromosome 8 and what follows" rerun_one
# A new value in one sample of chromosome X (a small file: its content changes).
changed_input() {
  local f="$prepared/cov/chrX/S03.csv"
  sleep 1
  awk -F, -v OFS=, 'NR == 3 { $2 = 0.123 } { print }' "$f" >"$f.new" && mv "$f.new" "$f"
  smk_in "$local_dir" "$out/changed.log" --profile "$root/profiles/local" || return 1
  local ran
  ran="$(jobs_run "$out/changed.log")"
  echo "ran: $ran"
  [ "$ran" = "all blocks:X index_bed merge report " ] && hand_run && same_chromosome_outputs &&
    same_tables "$local_dir/results"
}
check "a changed value in chromosome X's input: its rerun matches cpgblocks by hand" changed_input
nothing_to_do() {
  smk_in "$local_dir" "$out/rerun2.log" --profile "$root/profiles/local" && grep -q "Nothing to be done" "$out/rerun2.log"
}
check "a second rerun does nothing" nothing_to_do

# Reruns of the study that ran with the defaults: a result that needs no
# intermediate comes back alone; one that does brings them back, and they go
# again.
rerun_without_intermediates() {
  rm -rf "$out/defaults-before" && cp -r "$slurm_dir/results" "$out/defaults-before" || return 1
  rm "$slurm_dir/results/report.html"
  smk_in "$slurm_dir" "$out/defaults-rerun1.log" --profile "$root/profiles/local" || return 1
  local ran
  ran="$(jobs_run "$out/defaults-rerun1.log")"
  echo "ran: $ran"
  [ "$ran" = "all report " ] && no_intermediates "$slurm_dir" || return 1
  rm "$slurm_dir/results/blocks.bed"
  smk_in "$slurm_dir" "$out/defaults-rerun2.log" --profile "$root/profiles/local" || return 1
  ran="$(jobs_run "$out/defaults-rerun2.log")"
  echo "ran: $ran"
  [ "$ran" = "all blocks:7 blocks:8 blocks:X index_bed merge prepare report " ] && no_intermediates "$slurm_dir" &&
    same_results "$out/defaults-before" "$slurm_dir/results" &&
    smk_in "$slurm_dir" "$out/defaults-rerun3.log" --profile "$root/profiles/local" &&
    grep -q "Nothing to be done" "$out/defaults-rerun3.log"
}
check "reruns after deleting a result recreate only what it needs, intermediates included, and remove them again" \
  rerun_without_intermediates

failing_chromosome() {
  local f="$prepared/cov/chrX/S05.csv"
  cp "$f" "$out/S05.keep"
  head -n 20 "$out/S05.keep" >"$f"  # shorter than the site list: cpgblocks stops
  if smk_in "$local_dir" "$out/fail.log" --profile "$root/profiles/local"; then
    cp -p "$out/S05.keep" "$f"
    echo "the run succeeded"
    return 1
  fi
  cp "$out/S05.keep" "$f"
  grep -q "cpgblocks failed on chromosome X; its log logs/blocks/chrX.stdout.gz ends with" "$out/fail.log" &&
    grep -q "has 19 site lines, fewer than" "$out/fail.log" &&
    grep -q "wildcards: chrom=X" "$out/fail.log" &&
    [ ! -e "$local_dir/results/chromosomes/blockInfoChrX.csv" ] &&
    smk_in "$local_dir" "$out/repair.log" --profile "$root/profiles/local" &&
    [ "$(jobs_run "$out/repair.log")" = "all blocks:X index_bed merge report " ] &&
    same_tables "$local_dir/results"
}
check "a failing chromosome is named with its log; the repaired rerun redoes only it" failing_chromosome

merge_refuses() {
  local m="$out/merge-fault"
  rm -rf "$m" && mkdir -p "$m/res" "$m/data" "$m/means"
  # The hand run's block data files, one gone.
  cp -r "$hand"/chr* "$hand"/blockInfoChr* "$m/data/"
  rm "$m/data/chr8/S02.csv.gz"
  if "$bin/cpgblocks-merge" "$prepared/chromosomes.txt" "$prepared/samples.txt" "$m/data/" "$m/res/" 2>"$m/err"; then
    return 1
  fi
  cat "$m/err"
  grep -q '^cpgblocks-merge: block data file ".*chr8/S02.csv" of sample "S02" is not open$' "$m/err" && [ -z "$(ls -A "$m/res")" ] ||
    return 1
  # The workflow's block means tables, chromosome 8's gone.
  cp "$local_dir/results/chromosomes"/blockInfoChr* "$local_dir/results/chromosomes"/blockMeansChr* "$m/means/"
  rm "$m/means/blockMeansChr8.tsv.gz"
  if "$bin/cpgblocks-merge" --block-means "$prepared/chromosomes.txt" "$prepared/samples.txt" "$m/means/" "$m/res/" \
    2>"$m/err"; then
    return 1
  fi
  cat "$m/err"
  grep -qxF "cpgblocks-merge: block means table \"$m/means/blockMeansChr8.tsv.gz\" of chromosome \"8\" is not open" "$m/err" &&
    [ -z "$(ls -A "$m/res")" ]
}
check "cpgblocks-merge fails loudly on a missing block data file or block means table" merge_refuses

# A study with a planted association: every second sample is a case, raised
# over two stretches of chromosome 8; genes in a GTF without "chr".
assoc_dir="$out/assoc"
planted="$out/planted-calls"
new_study "$assoc_dir" "$planted" defaults
cat >>"$assoc_dir/config.yaml" <<CONF
sample_info: $planted/sample_info.tsv
association:
  trait: group
  covariates: [age]
  min_sites: 2
  m_values: false
  method: ebayes
annotation: $planted/genes.gtf
CONF
check "association study: local run" smk_in "$assoc_dir" "$out/assoc-run.log" --profile "$root/profiles/local"
# The report's heatmaps read the prepared files before they went.
heatmaps_then_gone() {
  no_intermediates "$assoc_dir" && [ -f "$assoc_dir/logs/report.log" ] &&
    ! grep "are not in the prepared files" "$assoc_dir/logs/report.log"
}
check "association study with the defaults: the heatmaps found the prepared files, then they went" heatmaps_then_gone
assoc_by_hand() {
  local r="$assoc_dir/results"
  "$bin/cpgblocks-assoc" --means "$r/block_means.tsv.gz" --blocks "$r/blocks.csv" --phenotypes \
    "$planted/sample_info.tsv" --trait group --covariates age --min-sites 2 --ebayes --out "$out/assoc-hand.tsv" \
    2>"$out/assoc-hand.log" || return 1
  cmp "$out/assoc-hand.tsv" <(gzip -dc "$r/associations.tsv.gz") && cat "$out/assoc-hand.log" &&
    grep -q "blocks at FDR < 0.05" "$assoc_dir/logs/associate.log"
}
check "associations equal cpgblocks-assoc run by hand" assoc_by_hand
planted_first() {
  # The two best blocks lie in the planted stretches and pass FDR 0.05; the
  # annotation names them PLANTED1 and PLANTED2 at distance 0.
  local top
  top="$(gzip -dc "$assoc_dir/results/associations.annotated.tsv.gz" | tail -n +2 | sort -t$'\t' -k10,10g | head -n 2)"
  echo "$top"
  [ "$(echo "$top" | awk -F'\t' '$11 < 0.05 && $13 == 0 { print $12 }' | sort | tr '\n' ' ')" = "PLANTED1 PLANTED2 " ] &&
    [ "$(echo "$top" | cut -f1-3 | awk -v OFS='\t' '{ print $1, $2 - 1, $3 }' |
      bedtools intersect -u -a - -b "$planted/planted.bed" | wc -l)" -eq 2 ] &&
    [ "$(gzip -dc "$assoc_dir/results/associations.annotated.tsv.gz" | wc -l)" = \
      "$(gzip -dc "$assoc_dir/results/associations.tsv.gz" | wc -l)" ]
}
check "planted blocks rank first, at FDR < 0.05, annotated with their genes" planted_first

# A report in headless Chromium: a screenshot, and every figure there
# (report_shown HTML SCREENSHOT FIGURES).
report_shown() {
  local html="$1" png="$2" want="$3"
  timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$out/chromium" --hide-scrollbars --window-size=1100,5200 \
    --screenshot="$png" "file://$html" || return 1
  [ -s "$png" ] && "$py" "$here/check_report.py" "$html" "$png" "$want" || return 1
  # The check itself must notice a figure gone.
  "$py" - "$html" "$out/report-one-figure-less.html" <<'PY'
import re, sys
page = open(sys.argv[1]).read()
open(sys.argv[2], "w").write(re.sub(r"<img\b[^>]*>", "", page, count=1))
PY
  ! "$py" "$here/check_report.py" "$out/report-one-figure-less.html" "$png" "$want"
}
check "report opens in headless Chromium with its 6 figures" report_shown "$local_dir/results/report.html" \
  "$out/report.png" 6
findings_shown() {
  local html="$assoc_dir/results/report.html"
  report_shown "$html" "$out/assoc-report.png" 24 && grep -q "<h2>Findings</h2>" "$html" &&
    grep -q "PLANTED1" "$html" && grep -q "Manhattan plot" "$html" && grep -q "QQ plot" "$html" &&
    [ "$(grep -o "<h3>Block [1-5]: region</h3>" "$html" | wc -l)" -eq 5 ] &&
    [ "$(grep -o "each level&#x27;s mean per site as a line" "$html" | wc -l)" -eq 5 ] &&
    ! grep -q "Calibration" "$html" && ! grep -q "<th>p_fwer</th>" "$html"
}
check "association report in headless Chromium: findings with 24 figures, the top blocks' regions among them" \
  findings_shown
# The report's method and prior: what cpgblocks-assoc told on standard error.
prior_reported() {
  grep -q "no line of the empirical Bayes prior" "$assoc_dir/logs/report.log" && return 1
  "$py" - "$assoc_dir/logs/associate.log" "$assoc_dir/results/report.html" <<'PY'
import re, sys
log, page = open(sys.argv[1]).read(), open(sys.argv[2]).read()
m = re.search(r"^cpgblocks-assoc: empirical Bayes prior: d0 (\S+), s0\^2 (\S+)$", log, re.M)
if not m:
    sys.exit("no prior in the associate log")
print(m.group(0))
d0, s02 = float(m.group(1)), float(m.group(2))
want = ["Method: limma's empirical Bayes moderated t test",
        "prior degrees of freedom d0 = " + ("&infin;" if d0 == float("inf") else "%.4g" % d0),
        "prior variance s0&sup2; = %.4g" % s02]
missing = [w for w in want if w not in page]
if missing:
    sys.exit("not in the report: %s" % missing)
PY
}
check "association study with method ebayes: the report gives the prior of the associate log" prior_reported
# The method's sentence for every kind of fit, from the report's own code.
check "the report names each fit: ordinary or generalised least squares, t or F, moderated or not" \
  "$py" "$here/check_method_words.py" "$out"
# The association section's settings, in dry runs of the association study:
# left out, the method is ols; categorical_trait, block_by, correlation,
# permutations and seed pass their options (the permutations' summary an
# output of the associate job only then); a value of no use is refused before
# any job.
association_settings() {
  local log="$out/assoc-settings.log"
  smk_in "$assoc_dir" "$log" -n -p --forcerun associate --config \
    'association={method: "", categorical_trait: true}' || return 1
  grep -q "cpgblocks-assoc .* --trait group --covariates age --min-sites 2 --categorical-trait --out " "$log" &&
    ! grep -q -- "--ebayes" "$log" || return 1
  smk_in "$assoc_dir" "$log" -n -p --forcerun associate || return 1
  grep -q "cpgblocks-assoc .* --min-sites 2 --ebayes --out " "$log" &&
    grep -qx "    output: results/associations.tsv.gz" "$log" && ! grep -q -- "--block-by\|--permutations" "$log" || return 1
  smk_in "$assoc_dir" "$log" -n -p --forcerun associate --config \
    'association={block_by: subject, correlation: 0.250}' || return 1
  grep -q "cpgblocks-assoc .* --ebayes --block-by subject --correlation 0.25 --out results/associations.tsv.gz " "$log" ||
    return 1
  smk_in "$assoc_dir" "$log" -n -p --forcerun associate --config 'association={method: ols, permutations: 30, seed: 7}' ||
    return 1
  grep -q "cpgblocks-assoc .* --min-sites 2 --permutations 30 --seed 7 --permutation-summary results/permutations.tsv --out results/associations.tsv.gz " "$log" &&
    grep -qx "    output: results/associations.tsv.gz, results/permutations.tsv" "$log" || return 1
  # The largest values cpgblocks-assoc takes pass.
  smk_in "$assoc_dir" "$log" -n -p --forcerun associate --config \
    'association={method: ols, permutations: 1000000, seed: 18446744073709551615}' || return 1
  grep -q "cpgblocks-assoc .* --permutations 1000000 --seed 18446744073709551615 " "$log" || return 1
  local setting want
  while IFS='|' read -r setting want; do
    if smk_in "$assoc_dir" "$log" -n --config "association={$setting}" || ! grep -qF "$want" "$log"; then
      echo "{$setting} not refused with: $want"
      return 1
    fi
  done <<'CASES'
method: limma|association.method: 'limma' is neither ols nor ebayes
categorical_trait: maybe|association.categorical_trait: 'maybe' is neither true nor false
block_by: subject, correlation: 1|association.correlation: '1' is not a number between -1 and 1 (both left out)
block_by: subject, correlation: -1.5|association.correlation: '-1.5' is not a number between -1 and 1
block_by: subject, correlation: nan|association.correlation: 'nan' is not a number between -1 and 1
block_by: subject, correlation: strong|association.correlation: 'strong' is not a number between -1 and 1
correlation: 0.5|association.correlation: '0.5' is given, but association.block_by names no column
block_by: [subject, group]|association.block_by: ['subject', 'group'] is not one column of sample_info
permutations: -1|association.permutations: '-1' is not a whole number from 0 to 1000000
permutations: 2.5|association.permutations: '2.5' is not a whole number from 0 to 1000000
permutations: 1_000|association.permutations: '1_000' is not a whole number from 0 to 1000000
method: ols, permutations: 1000001|association.permutations: '1000001' is not a whole number from 0 to 1000000
method: ols, permutations: 2000000|association.permutations: '2000000' is not a whole number from 0 to 1000000
seed: x|association.seed: 'x' is not a whole number from 0 to 18446744073709551615
method: ols, permutations: 10, seed: 18446744073709551616|association.seed: '18446744073709551616' is not a whole number from 0 to 18446744073709551615
permutations: 10|association.permutations: 10 with association.method: ebayes: cpgblocks-assoc cannot permute
method: ols, block_by: subject, permutations: 10|association.permutations: 10 with association.block_by: subject: cpgblocks-assoc cannot permute
CASES
}
check "association settings: ols by default, each option passed, values of no use refused before any job" \
  association_settings
# The workflow's bounds on permutations and seed are cpgblocks-assoc's: each
# value on either side of them is taken by both or refused by both.
assoc_bounds_agree() {
  local log="$out/assoc-bounds.log" key value opts setting workflow program
  while read -r key value; do
    opts=(--permutations "$value")
    setting="permutations: $value"
    if [ "$key" = seed ]; then
      opts=(--permutations 1 --seed "$value")
      setting="permutations: 1, seed: $value"
    fi
    # Missing files: a value the program takes fails later, on them.
    "$bin/cpgblocks-assoc" --means "$out/none" --blocks "$out/none" --phenotypes "$out/none" --trait group \
      --out "$out/none.tsv" "${opts[@]}" 2>"$log.err"
    program=taken
    grep -q -- "--$key takes" "$log.err" && program=refused
    if smk_in "$assoc_dir" "$log" -n --config "association={method: ols, $setting}"; then
      workflow=taken
    elif grep -q "association\.$key: " "$log"; then
      workflow=refused
    else
      cat "$log"
      return 1
    fi
    echo "$key $value: cpgblocks-assoc $program, workflow $workflow"
    [ "$program" = "$workflow" ] || return 1
  done <<'CASES'
permutations 1000000
permutations 1000001
seed 0
seed 18446744073709551615
seed 18446744073709551616
CASES
}
check "association permutations and seed: the workflow refuses what cpgblocks-assoc refuses, and only that" \
  assoc_bounds_agree

# The planted study's three-level trait diet (low for the controls, high or
# mid for the cases): one moderated F test per block of high's two
# differences.
levels_dir="$out/assoc-levels"
new_study "$levels_dir" "$planted" defaults
cat >>"$levels_dir/config.yaml" <<CONF
sample_info: $planted/sample_info.tsv
association:
  trait: diet
  covariates: [age]
  min_sites: 2
  method: ebayes
annotation: $planted/genes.gtf
CONF
levels_run() {
  smk_in "$levels_dir" "$out/levels-run.log" --profile "$root/profiles/local" || return 1
  local r="$levels_dir/results"
  "$bin/cpgblocks-assoc" --means "$r/block_means.tsv.gz" --blocks "$r/blocks.csv" --phenotypes \
    "$planted/sample_info.tsv" --trait diet --covariates age --min-sites 2 --ebayes --out "$out/levels-hand.tsv" \
    2>"$out/levels-hand.log" || return 1
  cmp "$out/levels-hand.tsv" <(gzip -dc "$r/associations.tsv.gz") &&
    [ "$(gzip -dc "$r/associations.annotated.tsv.gz" | head -n 1)" = \
      "$(printf 'chrom\tbegin\tend\tblocknr\tsel_size\tn\testimate_low\testimate_mid\tF\tp\tfdr\tnearest_feature\tdistance')" ]
}
check "a trait of three levels: the workflow's F tests equal cpgblocks-assoc by hand" levels_run
levels_report() {
  local html="$levels_dir/results/report.html"
  report_shown "$html" "$out/levels-report.png" 24 && grep -q "<h3>F against p</h3>" "$html" &&
    ! grep -q "Volcano plot" "$html" && grep -q "moderated F test" "$html" &&
    grep -q "<th>sites</th><th>F</th><th>estimate low</th><th>estimate mid</th><th>p</th>" "$html" &&
    grep -q "differences of <b>low</b> and <b>mid</b> from the reference level <b>high</b>" "$html" &&
    [ "$(grep -o "block mean by level, as box plots" "$html" | wc -l)" -eq 5 ]
}
check "three-level report in headless Chromium: F against p, each level's estimate, boxes by level" levels_report

# The planted study as pairs: each control and the case after it are one
# subject (as tumour and normal tissue of a patient), fitted by generalised
# least squares with the consensus correlation within subject.
paired_dir="$out/assoc-paired"
new_study "$paired_dir" "$planted"
cat >>"$paired_dir/config.yaml" <<CONF
sample_info: $planted/sample_info.tsv
association:
  trait: group
  covariates: [age]
  min_sites: 2
  method: ebayes
  block_by: subject
annotation: $planted/genes.gtf
CONF
paired_run() {
  smk_in "$paired_dir" "$out/paired-run.log" --profile "$root/profiles/local" || return 1
  local r="$paired_dir/results"
  "$bin/cpgblocks-assoc" --means "$r/block_means.tsv.gz" --blocks "$r/blocks.csv" --phenotypes \
    "$planted/sample_info.tsv" --trait group --covariates age --min-sites 2 --ebayes --block-by subject \
    --out "$out/paired-hand.tsv" 2>"$out/paired-hand.log" || return 1
  cmp "$out/paired-hand.tsv" <(gzip -dc "$r/associations.tsv.gz") &&
    grep "generalised least squares within 8 groups of subject (up to 2 samples each)$" "$paired_dir/logs/associate.log" ||
    return 1
  # The report names the grouping and the consensus correlation the log gives.
  "$py" - "$paired_dir/logs/associate.log" "$r/report.html" <<'PY'
import re, sys
log, page = open(sys.argv[1]).read(), open(sys.argv[2]).read()
m = re.search(r"^cpgblocks-assoc: consensus correlation within subject: (\S+) over (\d+) blocks$", log, re.M)
if not m:
    sys.exit("no consensus correlation in the associate log")
print(m.group(0))
want = ["Method: limma's empirical Bayes moderated t test of generalised least squares fits",
        "Samples sharing a value of <b>subject</b> are taken as correlated",
        "the consensus correlation within subject of %.4g, estimated over %s blocks" % (float(m.group(1)), m.group(2))]
missing = [w for w in want if w not in page]
if missing:
    sys.exit("not in the report: %s" % missing)
PY
}
check "paired samples (block_by: subject): the workflow's fit equals cpgblocks-assoc by hand; the report names the consensus correlation" \
  paired_run

# The same study with the trait permuted 50 times (by least squares, the
# subjects left aside): only the association and what follows run again.
permuted_run() {
  smk_in "$paired_dir" "$out/permuted-run.log" --profile "$root/profiles/local" --config \
    'association={method: ols, block_by: "", permutations: 50}' || return 1
  local ran r="$paired_dir/results"
  ran="$(jobs_run "$out/permuted-run.log")"
  echo "ran: $ran"
  [ "$ran" = "all annotate associate report " ] || return 1
  "$bin/cpgblocks-assoc" --means "$r/block_means.tsv.gz" --blocks "$r/blocks.csv" --phenotypes \
    "$planted/sample_info.tsv" --trait group --covariates age --min-sites 2 --permutations 50 --seed 1 \
    --permutation-summary "$out/permuted-hand-summary.tsv" --out "$out/permuted-hand.tsv" 2>"$out/permuted-hand.log" ||
    return 1
  cmp "$out/permuted-hand.tsv" <(gzip -dc "$r/associations.tsv.gz") &&
    cmp "$out/permuted-hand-summary.tsv" "$r/permutations.tsv" &&
    [ "$(head -n 1 "$out/permuted-hand.tsv")" = \
      "$(printf 'chrom\tbegin\tend\tblocknr\tsel_size\tn\testimate\tse\tt\tp\tfdr\tp_perm\tp_fwer')" ] &&
    grep "^cpgblocks-assoc: 50 permutations (seed 1): " "$paired_dir/logs/associate.log"
}
check "50 permutations: the workflow's table and summary equal cpgblocks-assoc by hand" permuted_run
permuted_report() {
  local html="$paired_dir/results/report.html"
  report_shown "$html" "$out/permuted-report.png" 26 && grep -q "<h2>Calibration</h2>" "$html" &&
    grep -q "<h3>QQ plot against the permutations</h3>" "$html" &&
    grep -q "<h3>Blocks at FDR &lt; 0.05 under permutation</h3>" "$html" &&
    [ "$(grep -o "<h3>Block [1-5]: region</h3>" "$html" | wc -l)" -eq 5 ] &&
    grep -q "<th>p</th><th>fdr</th><th>p_fwer</th><th>nearest feature</th>" "$html" &&
    ! grep -q "no line of the permutations" "$paired_dir/logs/report.log" || return 1
  # The calibration's numbers are those cpgblocks-assoc told; the planted
  # blocks, which pass FDR 0.05, are in the table of blocks at p_fwer < 0.05
  # when any block is.
  "$py" - "$paired_dir/logs/associate.log" "$html" <<'PY'
import re, sys
log, page = open(sys.argv[1]).read(), open(sys.argv[2]).read()
m = re.search(r"^cpgblocks-assoc: 50 permutations \(seed 1\): (\d+) blocks? at p_fwer < 0\.05; under permutation, "
              r"median genomic inflation lambda (\S+), median blocks at FDR < 0\.05: (\S+)$", log, re.M)
if not m:
    sys.exit("no line of the permutations in the associate log")
fwer, lam, fdr = m.groups()
want = ["50 permutations of <b>group</b> (seed 1;", "<b>%s</b> block" % fwer,
        "median genomic inflation &lambda; is <b>%s</b>" % lam,
        "median number of blocks at FDR &lt; 0.05 is <b>%s</b>" % fdr]
want += ["<h3>Blocks at p_fwer &lt; 0.05</h3>"] if fwer != "0" else ["No block reaches p_fwer &lt; 0.05."]
missing = [w for w in want if w not in page]
if missing:
    sys.exit("not in the report: %s" % missing)
PY
}
check "permutation report in headless Chromium: calibration figures, region plots, p_fwer" permuted_report
# A numeric trait: the region plots give each site's correlation with it.
numeric_report() {
  smk_in "$paired_dir" "$out/numeric-run.log" --profile "$root/profiles/local" --forcerun associate --config \
    'association={trait: age, covariates: [], block_by: ""}' || return 1
  local html="$paired_dir/results/report.html"
  [ "$(grep -o "<img" "$html" | wc -l)" -eq 24 ] &&
    [ "$(grep -o "each site&#x27;s Pearson correlation with age" "$html" | wc -l)" -eq 5 ] && ! grep -q "Calibration" "$html"
}
check "a numeric trait: its report's region plots give each site's correlation with it" numeric_report

# An array study: the same calls as a beta matrix with an Illumina-style
# manifest, run from matrix: and manifest: instead of the sample sheet.
array_dir="$out/array"
rm -rf "$array_dir"
"$py" "$here/make_matrix.py" "$out/calls" "$out/array-input"
mkdir -p "$array_dir"
cat >"$array_dir/config.yaml" <<CONF
samples: ""
matrix: $out/array-input/betas.csv.gz
manifest: $out/array-input/manifest.csv
prepare:
  min_samples: 0.8
  gzip: false
keep_intermediates: true
chromosomes: ""
threads:
  prepare: 1
  blocks: 1
bin_dir: $bin
CONF
check "array study (matrix and manifest): local run" smk_in "$array_dir" "$out/array-run.log" --profile \
  "$root/profiles/local"
array_prepared_by_hand() {
  rm -rf "$out/array-hand"
  "$bin/cpgblocks-prepare" --min-samples 0.8 --matrix "$out/array-input/betas.csv.gz" \
    --manifest "$out/array-input/manifest.csv" "$out/array-hand" >/dev/null 2>&1 &&
    diff -r -x .snakemake_timestamp "$out/array-hand" "$array_dir/results/prepared" &&
    [ "$(cut -d, -f1 "$array_dir/results/blocks.csv" | sort -u | grep -c -x -e 7 -e 8 -e X)" = 3 ]
}
check "array study: prepared files equal cpgblocks-prepare by hand; blocks on 7, 8 and X" array_prepared_by_hand

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
