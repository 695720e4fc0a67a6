#!/usr/bin/env python3
"""Writes methylation calls as Bismark's coverage files (.cov.gz), the input
cpgblocks-prepare converts.

    gen_calls.py <bench|example> <directory>

The directory receives one <ID>.cov.gz per sample (chrom, start, end,
percent, count_methylated, count_unmethylated; 1-based) and samples.tsv
(ID<TAB>file name, relative to the directory). The example also gets
sample_info.tsv (sample, group, age, sex), in which the cases' levels are
raised in a few planted blocks, and genes.bed, made-up features over every
third generated block (those over the planted blocks are named PLANTED...). Every chromosome's sites are
cut into generated blocks; a sample's methylation level at a site is the
site's base level plus the sample's factor for the block plus noise, and the
counts are a binomial draw of the site's read depth around that level, so
neighbouring sites of one block correlate across the samples. Each sample
misses a share of the sites at random (no reads: no line). Everything comes
from a seeded generator and the gzip headers carry no time: the same
workload always gives the same bytes.

Needs numpy (Debian: python3-numpy).
"""
import gzip
import os
import sys

import numpy as np

from generate import generator_main, run_jobs

WORKLOADS = {
    # run.sh prepare: 200 samples x 5 chromosomes x 50,000 sites.
    "bench": dict(samples=200, chroms=["chr1", "chr2", "chr3", "chr4", "chrX"], sites=50_000, missing=0.1,
                  depth=13, seed=11),
    # run.sh study: a genome-shaped study for the whole workflow, 100 samples x 23 chromosomes x 30,000 sites.
    "study": dict(samples=100, chroms=["chr%d" % i for i in range(1, 23)] + ["chrX"], sites=30_000, missing=0.1,
                  depth=13, seed=21),
    # example/calls: small enough to commit and to read by eye.
    "example": dict(samples=24, chroms=["chr7", "chr8", "chrX"], sites=300, missing=0.05, depth=20, seed=12,
                    planted={"chr7": [4, 11], "chr8": [6]}, shift=0.3),
}


def groups(w):
    """Per sample: (is a case, age, sex), from a generator of their own: half the samples are cases."""
    rng = np.random.default_rng([w["seed"], 99])
    n = w["samples"]
    case = np.zeros(n, dtype=bool)
    case[rng.permutation(n)[: n // 2]] = True
    age = rng.integers(30, 76, size=n)
    sex = rng.choice(["F", "M"], size=n)
    return case, age, sex

FACTOR_SD = 0.12       # spread of a sample's level within a block
NOISE_SD = 0.04        # per sample and site
BLOCK_LENGTH = (3, 25)


def plan(w):
    """Per chromosome: the site coordinates, base levels and block index of each site."""
    rng = np.random.default_rng(w["seed"])
    chroms = []
    for _ in w["chroms"]:
        n = w["sites"]
        coords = 10_000 + np.cumsum(rng.integers(2, 121, size=n))
        lengths = rng.integers(BLOCK_LENGTH[0], BLOCK_LENGTH[1] + 1, size=n)
        block_of = np.repeat(np.arange(n), lengths)[:n]
        base = rng.uniform(0.15, 0.85, size=n)
        chroms.append((coords, base, block_of, int(block_of[-1]) + 1))
    return chroms


def percent_table(max_depth):
    """'percent\\tm\\tu' for every depth and methylated count, as Bismark prints them."""
    table = []
    for d in range(max_depth + 1):
        row = []
        for m in range(d + 1):
            p = 100.0 * m / d if d else 0.0
            text = ("%.15g" % p) if p != int(p) else "%d" % int(p)
            row.append("%s\t%d\t%d\n" % (text, m, d - m))
        table.append(row)
    return table


def write_sample(args):
    w, chroms, k, path = args
    rng = np.random.default_rng([w["seed"], k])
    max_depth = 4 * w["depth"]
    table = percent_table(max_depth)
    parts = []
    for name, (coords, base, block_of, blocks) in zip(w["chroms"], chroms):
        factor = rng.normal(0.0, FACTOR_SD, size=blocks)
        level = base + factor[block_of] + rng.normal(0.0, NOISE_SD, size=len(coords))
        if w.get("planted") and groups(w)[0][k]:
            level = level + w["shift"] * np.isin(block_of, w["planted"].get(name, []))
        level = np.clip(level, 0.0, 1.0)
        depth = np.minimum(rng.poisson(w["depth"], size=len(coords)), max_depth)
        meth = rng.binomial(depth, level)
        keep = (rng.random(len(coords)) >= w["missing"]) & (depth > 0)
        prefix = name + "\t"
        parts.append("".join(
            "%s%d\t%d\t%s" % (prefix, c, c, table[d][m])
            for c, d, m in zip(coords[keep].tolist(), depth[keep].tolist(), meth[keep].tolist())))
    with open(path, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0) as f:
            f.write("".join(parts).encode())


def write_sample_info(w, ids, chroms, root):
    case, age, sex = groups(w)
    with open(os.path.join(root, "sample_info.tsv"), "w", newline="\n") as f:
        f.write("sample\tgroup\tage\tsex\n")
        for k, i in enumerate(ids):
            f.write("%s\t%s\t%d\t%s\n" % (i, "case" if case[k] else "control", age[k], sex[k]))
    with open(os.path.join(root, "genes.bed"), "w", newline="\n") as f:
        for name, (coords, _base, block_of, blocks) in zip(w["chroms"], chroms):
            planted = w["planted"].get(name, [])
            for b in range(blocks):
                if b % 3 != 0 and b not in planted:
                    continue
                where = np.flatnonzero(block_of == b)
                label = ("PLANTED_%s_%d" if b in planted else "gene_%s_%d") % (name, b)
                f.write("%s\t%d\t%d\t%s\n" % (name, coords[where[0]] - 1, coords[where[-1]], label))


def write_data(name, root):
    w = WORKLOADS[name]
    chroms = plan(w)
    os.makedirs(root)
    ids = ["S%03d" % (k + 1) for k in range(w["samples"])]
    with open(os.path.join(root, "samples.tsv"), "w", newline="\n") as f:
        f.write("".join("%s\t%s.cov.gz\n" % (i, i) for i in ids))
    if w.get("planted"):
        write_sample_info(w, ids, chroms, root)
    jobs = [(w, chroms, k, os.path.join(root, ids[k] + ".cov.gz")) for k in range(len(ids))]
    run_jobs(write_sample, jobs, 20, chunksize=4)


if __name__ == "__main__":
    sys.exit(generator_main("gen_calls.py", WORKLOADS, write_data))
