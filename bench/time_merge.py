#!/usr/bin/env python3
"""Times cpgblocks-merge next to cat of the block data files it reads, for
run.sh: the io workload's outputs (one chromosome, 200 samples) listed as
one chromosome, interleaved round by round in the same run.

    time_merge.py <data dir> <rounds> <cpgblocks> <cpgblocks-merge>

The block data files come from one cpgblocks run into <data dir>/out-merge/.
Each merge round writes into a fresh folder made outside the timing. Wall
time is the median over the rounds.
"""
import os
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


if __name__ == "__main__":
    main()
