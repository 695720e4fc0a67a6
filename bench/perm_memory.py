#!/usr/bin/env python3
"""Memory of cpgblocks-assoc's permutations for run.sh: a small study (20
blocks x 20 samples, a two-level trait and a covariate) tested with 1,000,
10,000 and 100,000 drawn permutations, each run's peak RSS and wall time, and
the memory each permutation adds (the slope between the first and the last).
Targets: 100,000 permutations within 100 MB, and a few dozen bytes a
permutation beyond the permutations themselves (4 bytes a sample).

    perm_memory.py <cpgblocks-assoc>
"""
import os
import random
import sys
import tempfile

from timing import run_once

SAMPLES, BLOCKS = 20, 20
COUNTS = (1000, 10000, 100000)


def write_study(d):
    rng = random.Random(5)
    ids = ["S%d" % i for i in range(SAMPLES)]
    with open(os.path.join(d, "pheno.tsv"), "w") as f:
        f.write("id\tgroup\tage\n")
        for i, s in enumerate(ids):
            f.write("%s\t%s\t%d\n" % (s, "ab"[i % 2], 30 + rng.randrange(40)))
    with open(os.path.join(d, "blocks.csv"), "w") as b, open(os.path.join(d, "means.tsv"), "w") as m:
        b.write("chrom,blocknr,begin,end,all_size,sel_size,meanCor\n")
        m.write("block\t" + "\t".join(ids) + "\n")
        for k in range(BLOCKS):
            begin, end = 100 * k + 1, 100 * k + 50
            b.write("1,%d,%d,%d,4,3,0.7\n" % (k + 1, begin, end))
            m.write("chr1:%d-%d\t" % (begin, end) + "\t".join("%.6f" % rng.random() for _ in ids) + "\n")


def main():
    assoc = sys.argv[1]
    with tempfile.TemporaryDirectory() as d:
        write_study(d)
        rows = []
        for n in COUNTS:
            argv = [assoc, "--means", "means.tsv", "--blocks", "blocks.csv", "--phenotypes", "pheno.tsv",
                    "--trait", "group", "--covariates", "age", "--permutations", str(n),
                    "--permutation-summary", "summary.tsv", "--out", "out.tsv"]
            wall, rss, _cpu = run_once(argv, d)
            rows.append((n, wall, rss))
            print("  %7d permutations: %6.2f s, peak RSS %7.1f MB" % (n, wall, rss))
        (n0, _, r0), (n1, _, r1) = rows[0], rows[-1]
        per = (r1 - r0) * 1024 * 1024 / (n1 - n0)
        print("  per permutation: %.0f bytes (of which %d the permutation itself); target: a few dozen beyond it"
              % (per, 4 * SAMPLES))
        print("  100,000 permutations: %.1f MB, target at most 100 MB: %s" % (r1, "met" if r1 <= 100 else "MISSED"))


if __name__ == "__main__":
    main()
