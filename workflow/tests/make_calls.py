#!/usr/bin/python3
"""Small Bismark coverage files (.cov.gz) for the workflow's tests.

    make_calls.py DIR [samples]

Writes DIR/samples.tsv (ID<TAB>file) and DIR/<ID>.cov.gz over chromosomes 7,
8 and X: runs of neighbouring CpGs share a per-sample factor, so they form
blocks; some sites are thinly covered in some samples, so prepare imputes
values and leaves some sites unselected. Seeded: the same bytes every time.
"""
import gzip
import os
import random
import sys

# Chromosome 8 is long enough that its prepared files pass 100 kB: Snakemake
# 7 compares the checksums of smaller inputs and ignores a mere touch.
CHROMOSOMES = [("7", 160), ("8", 6000), ("X", 90)]


def main():
    out = sys.argv[1]
    samples = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    rng = random.Random(11)
    os.makedirs(out, exist_ok=True)
    ids = ["S%02d" % (k + 1) for k in range(samples)]
    rows = {i: [] for i in ids}
    for chrom, sites in CHROMOSOMES:
        pos = 5000
        left = 0
        factors = None
        for _ in range(sites):
            if left == 0:
                left = rng.randint(1, 12)
                strength = rng.uniform(0.0, 0.25)
                factors = [rng.gauss(0.0, strength) for _ in ids]
            left -= 1
            pos += rng.randint(2, 150)
            base = rng.uniform(0.2, 0.8)
            for k, i in enumerate(ids):
                level = min(max(base + factors[k] + rng.gauss(0.0, 0.05), 0.0), 1.0)
                depth = rng.choice([2, 3]) if rng.random() < 0.1 else rng.randint(8, 40)
                meth = round(level * depth)
                pct = 100.0 * meth / depth
                rows[i].append("%s\t%d\t%d\t%g\t%d\t%d\n" % (chrom, pos, pos, pct, meth, depth - meth))
    with open(os.path.join(out, "samples.tsv"), "w") as sheet:
        for i in ids:
            name = i + ".cov.gz"
            sheet.write("%s\t%s\n" % (i, name))
            # mtime=0: the same bytes on every run
            with open(os.path.join(out, name), "wb") as raw:
                with gzip.GzipFile(fileobj=raw, mode="wb", mtime=0) as f:
                    f.write("".join(rows[i]).encode())


if __name__ == "__main__":
    main()
