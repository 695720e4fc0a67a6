#!/usr/bin/env python3
"""Writes an array study as cpgblocks-prepare --matrix reads it: a beta-value
matrix shaped like an EPIC study's and an Illumina-style manifest.

    gen_matrix.py <bench|example> <directory>

The directory receives matrix.csv.gz (R's write.csv layout: a quoted header
whose first field is "", then one row per probe, its quoted ID and one value
per sample, NA where missing; rows in probe-ID order, not by position) and
manifest.csv (sections [Heading] and [Assay], the header row with IlmnID,
Name, CHR and MAPINFO among other columns, the probes, then [Controls]).
Probes sit on 22 autosomes and X; a few share a locus (as EPIC's duplicated
probes do) and a few have no position. Values are written with up to six
decimals; a sample's level at a probe is the probe's base level plus the
sample's factor for the probe's block plus noise. Everything comes from a
seeded generator and the gzip header carries no time: the same workload
always gives the same bytes.

Needs numpy (Debian: python3-numpy).
"""
import gzip
import os
import shutil
import sys

import numpy as np

from generate import generator_main, run_jobs

WORKLOADS = {
    # run.sh matrix: 200,000 probes x 500 samples, 2% missing.
    "bench": dict(probes=200_000, samples=500, missing=0.02, seed=21),
    # a small study for the workflow's tests.
    "example": dict(probes=600, samples=8, missing=0.02, seed=22),
}

CHROMS = [str(c) for c in range(1, 23)] + ["X"]
FACTOR_SD = 0.12
NOISE_SD = 0.04
ROWS_PER_JOB = 5_000


def plan(w):
    """Probe IDs in ID order with their chromosome, position, base level and block."""
    rng = np.random.default_rng(w["seed"])
    n = w["probes"]
    ids = np.sort(rng.choice(30_000_000, size=n, replace=False))
    # Chromosome sizes roughly as the arrays cover them: more probes on the large ones.
    weight = np.array([25, 24, 20, 19, 18, 17, 16, 15, 14, 13, 13, 13, 11, 10, 10, 9, 8, 8, 6, 6, 5, 5, 15], float)
    chrom = rng.choice(len(CHROMS), size=n, p=weight / weight.sum())
    pos = np.zeros(n, dtype=np.int64)
    block = np.zeros(n, dtype=np.int64)
    for c in range(len(CHROMS)):
        at = np.flatnonzero(chrom == c)
        pos[at] = 10_000 + np.cumsum(rng.integers(20, 4_000, size=len(at)))
        block[at] = np.cumsum(rng.random(len(at)) < 0.15)
    # A few probes share a locus with another probe; a few have no position.
    twins = rng.choice(n, size=n // 500, replace=False)
    for t in twins:
        if t > 0 and chrom[t - 1] == chrom[t]:
            pos[t] = pos[t - 1]
    unplaced = rng.choice(n, size=n // 1000, replace=False)
    base = rng.uniform(0.05, 0.95, size=n)
    return ids, chrom, pos, block, base, unplaced


def value_texts():
    """The text of i / 10^6 as R prints a value rounded to six decimals."""
    return ["NA"] + ["%.15g" % (i / 1e6) for i in range(1_000_001)]


def write_rows(args):
    w, first, last, ids, block, base, path = args
    rng = np.random.default_rng([w["seed"], first])
    texts = value_texts()
    n = w["samples"]
    factor_rng = np.random.default_rng([w["seed"], 7])
    factors = factor_rng.normal(0.0, FACTOR_SD, size=(int(block.max()) + 2, n))
    lines = []
    for r in range(first, last):
        level = np.clip(base[r] + factors[block[r] % len(factors)] + rng.normal(0.0, NOISE_SD, size=n), 0.0, 1.0)
        code = np.rint(level * 1e6).astype(np.int64) + 1
        code[rng.random(n) < w["missing"]] = 0
        lines.append('"cg%08d",' % ids[r] + ",".join(texts[c] for c in code.tolist()) + "\n")
    with open(path, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=6) as f:
            f.write("".join(lines).encode())


def write_manifest(path, ids, chrom, pos, unplaced):
    missing = set(unplaced.tolist())
    with open(path, "w", newline="\n") as f:
        f.write("Illumina, Inc.,,,,,\n[Heading],,,,,\nDescriptor File Name,Bench_v1.bpm,,,,\n"
                "Assay Format,Infinium HD Methylation,,,,\nLoci Count ,%d,,,,\n[Assay],,,,,\n" % len(ids))
        f.write("IlmnID,Name,AddressA_ID,Infinium_Design_Type,Genome_Build,CHR,MAPINFO,Strand\n")
        for r in range(len(ids)):
            name = "cg%08d" % ids[r]
            where = ",," if r in missing else "%s,%d" % (CHROMS[chrom[r]], pos[r])
            f.write("%s,%s,%d,II,37,%s,F\n" % (name, name, 10_000_000 + r, where))
        f.write("[Controls],,,,,\n21630339,STAINING,Red,DNP (High),,\n")


def write_data(name, root):
    w = WORKLOADS[name]
    ids, chrom, pos, block, base, unplaced = plan(w)
    # Blocks are numbered per chromosome; make them distinct across chromosomes.
    block = block + chrom * (int(block.max()) + 1)
    os.makedirs(root)
    write_manifest(os.path.join(root, "manifest.csv"), ids, chrom, pos, unplaced)
    parts = []
    jobs = []
    for first in range(0, w["probes"], ROWS_PER_JOB):
        part = os.path.join(root, "part%06d.gz" % first)
        parts.append(part)
        jobs.append((w, first, min(first + ROWS_PER_JOB, w["probes"]), ids, block, base, part))
    header = '""' + "".join(',"S%03d"' % (k + 1) for k in range(w["samples"])) + "\n"
    with open(os.path.join(root, "header.gz"), "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0) as f:
            f.write(header.encode())
    run_jobs(write_rows, jobs, 2)
    # gzip members one after another make one gzip file.
    with open(os.path.join(root, "matrix.csv.gz"), "wb") as out:
        for part in [os.path.join(root, "header.gz")] + parts:
            with open(part, "rb") as f:
                shutil.copyfileobj(f, out)
            os.remove(part)


if __name__ == "__main__":
    sys.exit(generator_main("gen_matrix.py", WORKLOADS, write_data))
