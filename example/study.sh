#!/usr/bin/env bash
# The whole study on the bundled example, from the Bismark coverage files in
# example/calls/ to genome-wide tables and a report: installs what is missing
# (Debian packages), builds the programs, runs the Snakemake workflow with the
# local profile from the repository's root.
#
#   example/study.sh [snakemake options...]     e.g. --cores 4, -n
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/install-deps.sh build workflow

echo "Building cpgblocks, cpgblocks-prepare, cpgblocks-merge and cpgblocks-assoc (release) ..."
cmake --preset release >/dev/null
cmake --build --preset release --target cpgblocks cpgblocks-prepare cpgblocks-merge cpgblocks-assoc >/dev/null

# Debian's interpreter: the report's script runs with the one that runs Snakemake.
/usr/bin/python3 -m snakemake -s workflow/Snakefile --profile profiles/local "$@"

echo
echo "Results in $root/results/:"
echo "  blocks.csv             every block, chromosome by chromosome"
echo "  blocks.bed.gz (+.tbi)  the blocks for genome browsers"
echo "  block_means.tsv.gz     blocks x samples matrix of block means"
echo "  associations.tsv.gz    every block tested against the group (sample_info.tsv), with age and sex,"
echo "                         with 200 permutations: p_perm and the family-wise p_fwer"
echo "  associations.annotated.tsv.gz   the same with each block's nearest gene (genes.bed)"
echo "  report.html            the report, with the findings: $root/results/report.html"
echo "Logs in $root/logs/ (per chromosome: logs/blocks/chr<name>.stdout.gz and .stderr.log)."
