#!/usr/bin/python3
"""The genome-wide tables, built independently of cpgblocks-merge from
cpgblocks' per-chromosome outputs, for the workflow's tests to compare with.

    expected_tables.py CHROMOSOMES SAMPLES OUTPUT_ROOT DIR

Writes DIR/blocks.csv, DIR/blocks.bed and DIR/block_means.tsv (uncompressed).
"""
import gzip
import math
import os
import sys


def lines(path):
    """The lines of path, or of path.gz (cpgblocks --gzip-output) when path is not there."""
    if not os.path.exists(path) and os.path.exists(path + ".gz"):
        with gzip.open(path + ".gz", "rt") as f:
            return f.read().splitlines()
    with open(path) as f:
        return f.read().splitlines()


def score(mean_cor):
    x = 1000.0 * float(mean_cor)
    if math.isnan(x):
        return 0
    r = math.floor(abs(x) + 0.5) * (1 if x >= 0 else -1)  # halves away from zero
    return int(min(max(r, 0), 1000))


def main():
    chroms = [c for c in lines(sys.argv[1]) if c]
    ids = lines(sys.argv[2])
    root, out = sys.argv[3], sys.argv[4]
    os.makedirs(out, exist_ok=True)
    csv = ["chrom,blocknr,begin,end,all_size,sel_size,meanCor"]
    bed, means = [], ["\t".join(["block"] + ids)]
    for c in chroms:
        info = lines(f"{root}blockInfoChr{c}.csv")
        assert info[0] == "blocknr,begin,end,all_size,sel_size,meanCor"
        data = [lines(f"{root}chr{c}/{i}.csv")[1:] for i in ids]
        for k, row in enumerate(info[1:]):
            nr, begin, end, _all, _sel, cor = row.split(",")
            csv.append(f"{c},{row}")
            bed.append(f"chr{c}\t{int(begin) - 1}\t{end}\t{c}:{nr}\t{score(cor)}\t.")
            cells = []
            for d in data:
                got_nr, value = d[k].split(",", 1)
                assert got_nr == nr
                cells.append(value)
            means.append("\t".join([f"chr{c}:{begin}-{end}"] + cells))
        assert all(len(d) == len(info) - 1 for d in data)
    for name, rows in (("blocks.csv", csv), ("blocks.bed", bed), ("block_means.tsv", means)):
        with open(os.path.join(out, name), "w") as f:
            f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
