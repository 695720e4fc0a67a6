#!/usr/bin/env python3
"""Writes a benchmark data set in the layout cpgblocks reads.

    gen_bench_data.py <io|cor|wide|long|prepared|example> <directory>

The directory receives samples.txt, cov/chr7/<id>.csv (one per sample),
sel/chrom7.csv and an empty out/chr7/, so that from inside it

    cpgblocks cov/ samples.txt yes sel/chrom out/ 0.5 0.3 2 7

runs. The sites are cut into generated blocks; within a block every sample's
value is the site's base level plus that sample's latent factor for the block
plus independent noise, so two sites of one block correlate at about
factor^2 / (factor^2 + noise^2) and sites of different blocks not at all.
Everything is drawn from a seeded generator: the same workload always gives
the same bytes.
"""
import os
import random
import sys

from generate import generator_main

# name: samples, sites, block length range, within-block correlation range, seed
WORKLOADS = {
    # Short blocks of mixed strength: weak ones fall apart into one-site
    # blocks, strong ones hold; reading and parsing dominate.
    "io": dict(samples=200, sites=50_000, length=(4, 10), rho=(0.35, 0.95), seed=1),
    # Long, strongly correlated blocks: the mean correlation dominates.
    "cor": dict(samples=300, sites=6_000, length=(200, 600), rho=(0.85, 0.95), seed=2),
    # Many samples, few sites: 3,000 open files, per-site overhead dominates.
    "wide": dict(samples=1_500, sites=2_000, length=(10, 30), rho=(0.6, 0.9), seed=3),
    # Blocks of about 2,600 sites: the growth steps of long blocks, shared
    # between threads, dominate.
    "long": dict(samples=300, sites=8_000, length=(2_400, 2_800), rho=(0.9, 0.95), seed=5),
    # The io shape as cpgblocks-prepare writes a study's files: coordinates
    # past 150,000,000 (nine digits, as on most of a large chromosome) and
    # each value the shortest text of a fraction of read counts (coverage 5
    # to 40), up to 17 digits.
    "prepared": dict(samples=200, sites=50_000, length=(4, 10), rho=(0.35, 0.95), seed=6, first_coord=150_000_000,
                  coverage=(5, 40)),
    # The bundled example (example/data): small enough to read by eye.
    "example": dict(samples=12, sites=400, length=(3, 25), rho=(0.3, 0.95), seed=4),
}

FACTOR_SD = 0.08        # spread of the per-sample block factor
SELECTED_SHARE = 0.9    # share of sites flagged 1 in the selection file
CHROMOSOME = 7


def plan_sites(w, rng):
    """Per site: coordinate, selection flag, base level, block index, noise sd."""
    coords, flags, base, block_of, noise = [], [], [], [], []
    coord = w.get("first_coord", 10_000)
    block = 0
    while len(coords) < w["sites"]:
        length = rng.randint(*w["length"])
        rho = rng.uniform(*w["rho"])
        sd = FACTOR_SD * ((1.0 - rho) / rho) ** 0.5
        for _ in range(min(length, w["sites"] - len(coords))):
            coord += rng.randint(2, 120)
            coords.append(coord)
            flags.append(1 if rng.random() < SELECTED_SHARE else 0)
            base.append(rng.uniform(0.3, 0.7))
            block_of.append(block)
            noise.append(sd)
        block += 1
    return coords, flags, base, block_of, noise, block


def shortest(x):
    """The shortest text that reads back as x, as C++ to_chars writes it
    ("0" and "1" for the whole numbers; fractions here never need an exponent)."""
    return "%d" % x if x == int(x) else repr(x)


def write_data(name, root):
    w = WORKLOADS[name]
    rng = random.Random(w["seed"])
    coords, flags, base, block_of, noise, blocks = plan_sites(w, rng)
    ids = ["S%04d" % (k + 1) for k in range(w["samples"])]

    os.makedirs(os.path.join(root, "cov", "chr%d" % CHROMOSOME))
    os.makedirs(os.path.join(root, "sel"))
    os.makedirs(os.path.join(root, "out", "chr%d" % CHROMOSOME))
    with open(os.path.join(root, "samples.txt"), "w", newline="\n") as f:
        f.write("".join(i + "\n" for i in ids))
    with open(os.path.join(root, "sel", "chrom%d.csv" % CHROMOSOME), "w", newline="\n") as f:
        f.write("coord,selected\n")
        f.write("".join("%d,%d\n" % cf for cf in zip(coords, flags)))

    gauss = rng.gauss
    sites = range(len(coords))
    coverage = w.get("coverage")
    for sample_id in ids:
        factor = [gauss(0.0, FACTOR_SD) for _ in range(blocks)]
        lines = ["coord,value\n"]
        for i in sites:
            v = base[i] + factor[block_of[i]] + gauss(0.0, noise[i])
            v = 0.0 if v < 0.0 else 1.0 if v > 1.0 else v
            if coverage:
                reads = rng.randint(*coverage)
                lines.append("%d,%s\n" % (coords[i], shortest(round(v * reads) / reads)))
            else:
                lines.append("%d,%.4f\n" % (coords[i], v))
        with open(os.path.join(root, "cov", "chr%d" % CHROMOSOME, sample_id + ".csv"), "w", newline="\n") as f:
            f.write("".join(lines))


if __name__ == "__main__":
    sys.exit(generator_main("gen_bench_data.py", WORKLOADS, write_data))
