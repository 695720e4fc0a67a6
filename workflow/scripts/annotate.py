"""Each block of associations.tsv.gz with its nearest feature of the
annotation (BED or GTF, plain or gzip) and the distance to it in base pairs
(0 when they overlap), found by `bedtools closest`. Rows and columns stay as
they are; `nearest_feature` and `distance` follow (NA where the block's
chromosome has no feature).

Run by Snakemake's script: directive, or by hand:

    annotate.py ASSOCIATIONS.tsv.gz ANNOTATION OUT.tsv.gz
"""
import gzip
import os
import subprocess
import sys
import tempfile


def open_text(path):
    with open(path, "rb") as f:
        magic = f.read(2)
    return gzip.open(path, "rt") if magic == b"\x1f\x8b" else open(path)


def with_chr(name):
    """Chromosome names as the blocks have them: chr7, chrX (Ensembl's 7 and X too)."""
    return name if name.startswith("chr") else "chr" + name


def gtf_name(attributes):
    fields = {}
    for part in attributes.split(";"):
        part = part.strip()
        if " " in part:
            key, value = part.split(" ", 1)
            fields[key] = value.strip().strip('"')
    return fields.get("gene_name") or fields.get("gene_id") or fields.get("transcript_id") or "."


def features(path, chromosomes=None):
    """(chrom, start0, end, name) of every feature; GTF: its genes when it has any. With
    chromosomes (names as the blocks have them), those of the features on them: whether a
    GTF has genes is still decided over the whole file."""
    rows, genes, has_genes = [], [], False
    with open_text(path) as f:
        for line in f:
            if not line.strip() or line.startswith(("#", "track", "browser")):
                continue
            x = line.rstrip("\r\n").split("\t")
            if len(x) >= 9 and x[3].isdigit() and x[4].isdigit():  # GTF: 1-based, inclusive
                has_genes = has_genes or x[2] == "gene"
                if chromosomes is None or with_chr(x[0]) in chromosomes:
                    row = (with_chr(x[0]), int(x[3]) - 1, int(x[4]), gtf_name(x[8]))
                    (genes if x[2] == "gene" else rows).append(row)
            elif len(x) >= 3 and x[1].isdigit() and x[2].isdigit():  # BED: 0-based, half-open
                if chromosomes is None or with_chr(x[0]) in chromosomes:
                    rows.append((with_chr(x[0]), int(x[1]), int(x[2]), x[3] if len(x) > 3 and x[3] else "."))
            else:
                raise ValueError(f"annotation {path}: not BED or GTF: {line[:80]!r}")
    return genes if has_genes else rows


def annotate(assoc_path, annotation_path, out_path):
    with gzip.open(assoc_path, "rt") as f:
        header = f.readline().rstrip("\n")
        rows = [line.rstrip("\n") for line in f]
    nearest = [("NA", "NA")] * len(rows)
    feats = features(annotation_path)
    with tempfile.TemporaryDirectory() as tmp:
        a, b = os.path.join(tmp, "blocks.bed"), os.path.join(tmp, "features.bed")
        blocks = []
        for k, r in enumerate(rows):
            chrom, begin, end = r.split("\t", 3)[:3]
            blocks.append((chrom, int(begin) - 1, int(end), k))
        blocks.sort()
        with open(a, "w") as f:
            f.writelines("%s\t%d\t%d\t%d\n" % x for x in blocks)
        with open(b, "w") as f:
            f.writelines("%s\t%d\t%d\t%s\n" % x for x in sorted(feats))
        if blocks and feats:
            out = subprocess.run(["bedtools", "closest", "-a", a, "-b", b, "-d", "-t", "first"],
                                 check=True, capture_output=True, text=True).stdout
            for line in out.splitlines():
                x = line.split("\t")
                if x[4] != "." and x[-1] != "-1":
                    nearest[int(x[3])] = (x[7], x[-1])
    with gzip.open(out_path, "wt", compresslevel=6) as f:
        f.write(header + "\tnearest_feature\tdistance\n")
        for r, (name, dist) in zip(rows, nearest):
            f.write(f"{r}\t{name}\t{dist}\n")


if __name__ == "__main__":
    if "snakemake" in globals():
        sys.stderr = open(snakemake.log[0], "w")  # noqa: F821
        annotate(snakemake.input.associations, snakemake.input.annotation, snakemake.output[0])  # noqa: F821
    else:
        annotate(sys.argv[1], sys.argv[2], sys.argv[3])
