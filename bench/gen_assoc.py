#!/usr/bin/python3
"""The association workload of run.sh: the tables cpgblocks-merge writes for a
cohort, and a sample table with a trait and five covariates.

    gen_assoc.py [blocks samples] <dir>    (default 200,000 x 500)

Writes <dir>/block_means.tsv.gz (gzip level 1), <dir>/blocks.csv and
<dir>/sample_info.tsv. Block means are means of a few read fractions k/n, in
the 15-digit form of the block data files, as real ones are. A few blocks
carry an effect of the trait. Needs numpy (Debian's python3-numpy).
"""
import gzip
import os
import sys

import numpy as np


def main():
    # The folder last, as run.sh's generated() passes it.
    out = sys.argv[-1]
    blocks = int(sys.argv[1]) if len(sys.argv) > 3 else 200000
    samples = int(sys.argv[2]) if len(sys.argv) > 3 else 500
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(19)
    ids = ["S%04d" % i for i in range(samples)]
    group = rng.integers(0, 2, samples)
    age = rng.integers(25, 80, samples)
    sex = rng.integers(0, 2, samples)
    bmi = np.round(rng.normal(26, 4, samples), 1)
    batch = rng.integers(0, 3, samples)
    cells = np.round(rng.uniform(0.2, 0.8, samples), 3)
    with open(os.path.join(out, "sample_info.tsv"), "w") as f:
        f.write("sample\tgroup\tage\tsex\tbmi\tbatch\tcells\n")
        for i in range(samples):
            f.write("%s\t%s\t%d\t%s\t%s\t%s\t%s\n" % (ids[i], "case" if group[i] else "control", age[i],
                                                      "F" if sex[i] else "M", bmi[i], "b%d" % batch[i], cells[i]))

    chroms = [str(c) for c in range(1, 23)]
    per_chrom = -(-blocks // len(chroms))
    with open(os.path.join(out, "blocks.csv"), "w") as bf, \
            gzip.open(os.path.join(out, "block_means.tsv.gz"), "wt", compresslevel=1) as mf:
        bf.write("chrom,blocknr,begin,end,all_size,sel_size,meanCor\n")
        mf.write("block\t" + "\t".join(ids) + "\n")
        row_format = "\t".join(["%.15e"] * samples)
        done = 0
        step = 2000
        while done < blocks:
            k = min(step, blocks - done)
            base = rng.uniform(0.05, 0.95, (k, 1))
            depth = rng.integers(5, 30, (k, samples, 3))
            frac = rng.binomial(depth, np.clip(base[:, :, None], 0, 1)) / depth
            means = frac.mean(axis=2)
            planted = (np.arange(done, done + k) % 20000) == 7
            means[planted] += 0.1 * group
            means = np.clip(means, 0, 1)
            lines = []
            for r in range(k):
                b = done + r
                chrom = chroms[b // per_chrom]
                nr = b % per_chrom + 1
                begin = 1000 * nr + 1
                end = begin + 400
                sites = 2 + b % 9
                bf.write("%s,%d,%d,%d,%d,%d,0.6\n" % (chrom, nr, begin, end, sites + 1, sites))
                text = row_format % tuple(means[r])
                lines.append("chr%s:%d-%d\t%s\n" % (chrom, begin, end,
                                                    text.replace("e-", "e-0").replace("e+", "e+0")))
            mf.write("".join(lines))
            done += k


if __name__ == "__main__":
    main()
