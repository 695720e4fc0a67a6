#!/usr/bin/python3
"""An array study for the workflow's tests, made from make_calls.py's files.

    make_matrix.py CALLS_DIR OUT_DIR

Writes OUT_DIR/betas.csv.gz, a beta matrix as R's write.csv writes it (a
quoted header whose first field is "", then a quoted probe ID and one value
per sample, NA where a sample has fewer than 5 reads), rows in probe-ID
order rather than by position, and OUT_DIR/manifest.csv, an Illumina-style
manifest with its sections placing every probe. Seeded: the same bytes
every time.
"""
import gzip
import os
import random
import sys


def main():
    calls, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(calls, "samples.tsv")) as f:
        sheet = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    values = {}  # (chrom, pos) -> per sample text
    for k, (_, name) in enumerate(sheet):
        with gzip.open(os.path.join(calls, name), "rt") as f:
            for line in f:
                chrom, pos, _, _, meth, unmeth = line.split("\t")
                total = int(meth) + int(unmeth)
                row = values.setdefault((chrom, int(pos)), ["NA"] * len(sheet))
                if total >= 5:
                    row[k] = "%.6g" % (int(meth) / total)
    rng = random.Random(18)
    ids = rng.sample(range(10_000_000, 99_999_999), len(values))
    probes = sorted(zip(ids, values))
    with open(os.path.join(out, "manifest.csv"), "w") as f:
        f.write("Illumina, Inc.,,,\n[Heading],,,\nDescriptor File Name,Test.bpm,,\n[Assay],,,\n")
        f.write("IlmnID,Name,Infinium_Design_Type,CHR,MAPINFO\n")
        for i, (chrom, pos) in sorted(zip(ids, values), key=lambda p: p[1]):
            f.write("cg%08d,cg%08d,II,%s,%d\n" % (i, i, chrom, pos))
        f.write("[Controls],,,\n21630339,STAINING,Red,DNP (High)\n")
    text = '""' + "".join(',"%s"' % i for i, _ in sheet) + "\n"
    text += "".join('"cg%08d",%s\n' % (i, ",".join(values[site])) for i, site in probes)
    with open(os.path.join(out, "betas.csv.gz"), "wb") as raw:
        with gzip.GzipFile(fileobj=raw, mode="wb", mtime=0) as f:
            f.write(text.encode())


if __name__ == "__main__":
    main()
