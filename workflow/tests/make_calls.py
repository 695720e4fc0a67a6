#!/usr/bin/python3
"""Small Bismark coverage files (.cov.gz) for the workflow's tests.

    make_calls.py DIR [samples] [planted]

Writes DIR/samples.tsv (ID<TAB>file) and DIR/<ID>.cov.gz over chromosomes 7,
8 and X: runs of neighbouring CpGs share a per-sample factor, so they form
blocks; some sites are thinly covered in some samples, so prepare imputes
values and leaves some sites unselected. Seeded: the same bytes every time.

With "planted", every second sample is a case whose levels are raised by 0.3
over two stretches of chromosome 8, and DIR also gets sample_info.tsv (sample,
group, age, diet: a trait of three levels, low for the controls and high
or mid by turns for the cases, so that the planted stretches differ by it
too, and subject: each control and the case after it, as tumour and normal
tissue of one patient), planted.bed (the two stretches) and genes.gtf (made-up genes in
Ensembl's naming, without "chr"; those over the stretches are PLANTED1 and
PLANTED2).
"""
import gzip
import os
import random
import sys

# Chromosome 8 is long enough that its prepared files pass 100 kB: Snakemake
# 7 compares the checksums of smaller inputs and ignores a mere touch.
CHROMOSOMES = [("7", 160), ("8", 6000), ("X", 90)]
# Site indices of chromosome 8 raised in the cases.
PLANTED = [(1000, 1020), (4000, 4015)]
SHIFT = 0.3


def main():
    out = sys.argv[1]
    samples = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    planted = len(sys.argv) > 3 and sys.argv[3] == "planted"
    rng = random.Random(11)
    os.makedirs(out, exist_ok=True)
    ids = ["S%02d" % (k + 1) for k in range(samples)]
    rows = {i: [] for i in ids}
    case = [k % 2 == 1 for k in range(samples)]
    positions = {}
    for chrom, sites in CHROMOSOMES:
        pos = 5000
        left = 0
        factors = None
        positions[chrom] = []
        for site in range(sites):
            # A planted stretch is a run of its own, so that it makes one block.
            stretch = [b - a for a, b in PLANTED if site == a] if planted and chrom == "8" else []
            if planted and chrom == "8" and any(site in (a, b) for a, b in PLANTED):
                left = 0
            if left == 0:
                left = rng.randint(1, 12)
                if stretch:
                    left = stretch[0]
                strength = rng.uniform(0.0, 0.25)
                factors = [rng.gauss(0.0, strength) for _ in ids]
            left -= 1
            pos += rng.randint(2, 150)
            positions[chrom].append(pos)
            base = rng.uniform(0.2, 0.8)
            raised = planted and chrom == "8" and any(a <= site < b for a, b in PLANTED)
            for k, i in enumerate(ids):
                level = base + factors[k] + rng.gauss(0.0, 0.05) + (SHIFT if raised and case[k] else 0.0)
                level = min(max(level, 0.0), 1.0)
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
    if planted:
        write_study_tables(out, ids, case, positions, random.Random(12))


def write_study_tables(out, ids, case, positions, rng):
    with open(os.path.join(out, "sample_info.tsv"), "w") as f:
        f.write("sample\tgroup\tage\tdiet\tsubject\n")
        for k, (i, c) in enumerate(zip(ids, case)):
            diet = ("high" if k % 4 == 1 else "mid") if c else "low"
            f.write("%s\t%s\t%d\t%s\tP%d\n" % (i, "case" if c else "control", rng.randint(30, 75), diet, k // 2 + 1))
    eight = positions["8"]
    with open(os.path.join(out, "planted.bed"), "w") as f:
        for a, b in PLANTED:
            f.write("chr8\t%d\t%d\n" % (eight[a] - 1, eight[b - 1]))
    genes = [("8", eight[a], eight[b - 1], "PLANTED%d" % (k + 1)) for k, (a, b) in enumerate(PLANTED)]
    for chrom, where in positions.items():
        genes += [(chrom, where[s], where[min(s + 30, len(where) - 1)], "GENE_%s_%d" % (chrom, s))
                  for s in range(50, len(where), 700)]
    with open(os.path.join(out, "genes.gtf"), "w") as f:
        f.write("#!genome-build made-up\n")
        for chrom, a, b, name in genes:
            attrs = 'gene_id "ID_%s"; gene_name "%s";' % (name, name)
            f.write("%s\tmade\tgene\t%d\t%d\t.\t+\t.\t%s\n" % (chrom, a, b, attrs))
            # an exon far away: the annotation's genes are used, not its other features
            f.write("%s\tmade\texon\t%d\t%d\t.\t+\t.\t%s\n" % (chrom, a + 400000, b + 400000, attrs))


if __name__ == "__main__":
    main()
