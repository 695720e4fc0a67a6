#!/usr/bin/env python3
"""Times cpgblocks-merge next to cat of the block data files it reads, for
run.sh: the io workload's outputs (one chromosome, 200 samples) listed as
one chromosome, interleaved round by round in the same run.

    time_merge.py <data dir> <rounds> <cpgblocks> <cpgblocks-merge>
    time_merge.py --block-means <data dir> <rounds> <cpgblocks> <cpgblocks-merge> [<earlier merge>]

The block data files come from one cpgblocks run into <data dir>/out-merge/.
Each merge round writes into a fresh folder made outside the timing. Wall
time is the median over the rounds.

--block-means times cpgblocks-merge --block-means on 23 chromosomes' tables
of cpgblocks --block-means (the prepared workload's chromosome 7 under 23
names) in <data dir>/out-means/: as written, with the CRC-32 of their rows
that merge checks as it copies, and the same tables with the end member's
comment as an earlier cpgblocks wrote it, without the CRC-32, whose members
merge decompresses beside the copy. An earlier cpgblocks-merge, one from
before merge checked the tables, times the copy alone on those. Every
variant joins the same bytes; the rounds take turns.
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

TARGET = 1.5  # cpgblocks-merge within this many times cat of the block data files


def timed(argv, cwd):
    """Wall seconds and CPU seconds (user + system) of one run."""
    start = time.perf_counter()
    p = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed" % argv[0])
    return wall, usage.ru_utime + usage.ru_stime


def main():
    data, rounds, fast, merge = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    out = os.path.join(data, "out-merge")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(os.path.join(out, "chr7"))
    subprocess.run([fast, "cov/", "samples.txt", "yes", "sel/chrom", "out-merge/", "0.5", "0.3", "2", "7"],
                   cwd=data, check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(data, "samples.txt")) as f:
        ids = f.read().split()
    files = [os.path.join("out-merge", "chr7", i + ".csv") for i in ids]
    size = sum(os.path.getsize(os.path.join(data, p)) for p in files) / 1e6
    with open(os.path.join(out, "blockInfoChr7.csv")) as f:
        blocks = sum(1 for _ in f) - 1
    with open(os.path.join(out, "chromosomes.txt"), "w") as f:
        f.write("7\n")
    res = os.path.join(out, "res")

    print("== merge: %d samples x %d blocks, %d block data files, %.1f MB; %d rounds" % (
        len(ids), blocks, len(files), size, rounds))
    argv = [merge, "out-merge/chromosomes.txt", "samples.txt", "out-merge/", "out-merge/res/"]
    timed(["cat"] + files, data)  # the page cache holds the files for every round
    cat_t, merge_t, cat_cpu, merge_cpu = [], [], [], []
    for _ in range(rounds):
        w, c = timed(["cat"] + files, data)
        cat_t.append(w), cat_cpu.append(c)
        shutil.rmtree(res, ignore_errors=True)
        os.makedirs(res)
        w, c = timed(argv, data)
        merge_t.append(w), merge_cpu.append(c)
    out_mb = os.path.getsize(os.path.join(res, "block_means.tsv.gz")) / 1e6
    c, m = statistics.median(cat_t), statistics.median(merge_t)
    print("   %-16s %9s %9s %11s" % ("", "median s", "min s", "median CPU s"))
    print("   %-16s %9.3f %9.3f %11.3f" % ("cat", c, min(cat_t), statistics.median(cat_cpu)))
    print("   %-16s %9.3f %9.3f %11.3f" % ("cpgblocks-merge", m, min(merge_t), statistics.median(merge_cpu)))
    print("   block_means.tsv.gz: %.1f MB; merge at %.2fx cat" % (out_mb, m / c))
    print("   load average %.2f at end" % os.getloadavg()[0])
    print("   target: within %.1fx cat: %s (%.2fx)" % (TARGET, "met" if m / c <= TARGET else "NOT met", m / c))


CHROMOSOMES = [str(c) for c in range(1, 24)]


def make_means_tables(data, fast):
    """out-means/new/ and out-means/old/: a block info file and a table per
    chromosome, with and without the CRC-32; returns (blocks, MB) of one."""
    out = os.path.join(data, "out-means")
    shutil.rmtree(out, ignore_errors=True)
    for d in ("in/cov", "in/sel", "new", "old"):
        os.makedirs(os.path.join(out, d))
    for c in CHROMOSOMES:
        os.symlink(os.path.abspath(os.path.join(data, "cov", "chr7")), os.path.join(out, "in", "cov", "chr" + c))
        os.symlink(os.path.abspath(os.path.join(data, "sel", "chrom7.csv")),
                   os.path.join(out, "in", "sel", "chrom%s.csv" % c))
        table = "blockMeansChr%s.tsv.gz" % c
        subprocess.run([fast, "--block-means", "out-means/new/" + table, "out-means/in/cov/", "samples.txt", "yes",
                        "out-means/in/sel/chrom", "out-means/new/", "0.5", "0.3", "2", c],
                       cwd=data, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(out, "new", table), "rb") as f:
            b = f.read()
        # The comment sits in the last member's header, ended by a zero byte
        # and an empty member's 10 bytes: drop its ", crc32: XXXXXXXX".
        m = re.search(rb", crc32: [0-9a-f]{8}(?=\0.{10}$)", b, re.S)
        if not m:
            sys.exit("%s: no CRC-32 in its end member" % table)
        with open(os.path.join(out, "old", table), "wb") as f:
            f.write(b[:m.start()] + b[m.end():])
        info = "blockInfoChr%s.csv" % c
        shutil.copyfile(os.path.join(out, "new", info), os.path.join(out, "old", info))
    with open(os.path.join(out, "chromosomes.txt"), "w") as f:
        f.write("".join(c + "\n" for c in CHROMOSOMES))
    with open(os.path.join(out, "new", "blockInfoChr1.csv")) as f:
        blocks = sum(1 for _ in f) - 1
    return blocks, os.path.getsize(os.path.join(out, "new", "blockMeansChr1.tsv.gz")) / 1e6


def block_means(data, rounds, fast, merge, earlier):
    blocks, mb = make_means_tables(data, fast)
    with open(os.path.join(data, "samples.txt")) as f:
        samples = len(f.read().split())
    runs = [("checked", merge, "new"), ("decompressed", merge, "old")] + ([("unchecked", earlier, "old")] if earlier else [])
    print("== merge --block-means: %d tables of %.1f MB (%d samples x %d blocks each); %d rounds" % (
        len(CHROMOSOMES), mb, samples, blocks, rounds))
    times = {name: ([], []) for name, _, _ in runs}
    joined = {}
    for r in range(rounds + 1):  # the first round fills the page cache and is not counted
        for name, binary, tables in runs:
            res = os.path.join(data, "out-means", "res-" + name.lower())
            shutil.rmtree(res, ignore_errors=True)
            os.makedirs(res)
            w, c = timed([binary, "--block-means", "out-means/chromosomes.txt", "samples.txt",
                          "out-means/%s/" % tables, "out-means/res-%s/" % name.lower()], data)
            if r == 0:
                with open(os.path.join(res, "block_means.tsv.gz"), "rb") as f:
                    joined[name] = f.read()
            else:
                times[name][0].append(w), times[name][1].append(c)
    if any(j != joined["checked"] for j in joined.values()):
        sys.exit("the variants joined different bytes")
    med = {name: statistics.median(times[name][0]) for name in times}
    print("   %-34s %9s %9s %11s" % ("", "median s", "min s", "median CPU s"))
    what = {"checked": "CRC-32 checked as copied", "decompressed": "no CRC-32: members decompressed",
            "unchecked": "earlier merge: copied unchecked"}
    for name, _, _ in runs:
        w, c = times[name]
        print("   %-34s %9.3f %9.3f %11.3f" % (what[name], med[name], min(w), statistics.median(c)))
    if earlier:
        print("   CRC-32 checked: %.2fx the unchecked copy" % (med["checked"] / med["unchecked"]))
        print("   members decompressed: %.2fx the unchecked copy" % (med["decompressed"] / med["unchecked"]))
    print("   members decompressed: %.2fx the CRC-32 check" % (med["decompressed"] / med["checked"]))
    print("   load average %.2f at end" % os.getloadavg()[0])


if __name__ == "__main__":
    if sys.argv[1:2] == ["--block-means"] and len(sys.argv) in (6, 7):
        block_means(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6] if len(sys.argv) == 7 else "")
    else:
        main()
