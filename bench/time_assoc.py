#!/usr/bin/env python3
"""Times cpgblocks-assoc for run.sh next to zcat of the same block means,
interleaved round by round in the same run.

    time_assoc.py <data dir> <rounds> <cpgblocks-assoc>

The data dir holds what gen_assoc.py writes. Before timing, the output of one
thread and of CPGBLOCKS_THREADS (default 2) is checked to be byte for byte
the same. Wall time is the median over the rounds; peak resident memory the
largest over the rounds (as time_prepare.py measures them).
"""
import filecmp
import os
import statistics
import sys

from time_prepare import cpu_pressure, run_once
from time_runs import machine_line

TARGET_ZCAT_RATIO = 1.5
TARGET_RSS_MB = 256.0


def main():
    data, rounds, assoc = os.path.abspath(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    threads = os.environ.get("CPGBLOCKS_THREADS", "2")
    env = dict(os.environ, CPGBLOCKS_THREADS=threads)
    means = os.path.join(data, "block_means.tsv.gz")
    with open(os.path.join(data, "blocks.csv")) as f:
        blocks = sum(1 for _ in f) - 1
    with open(os.path.join(data, "sample_info.tsv")) as f:
        samples = sum(1 for _ in f) - 1

    def argv(out):
        return [assoc, "--means", means, "--blocks", os.path.join(data, "blocks.csv"), "--phenotypes",
                os.path.join(data, "sample_info.tsv"), "--trait", "group", "--covariates",
                "age,sex,bmi,batch,cells", "--out", os.path.join(data, out)]

    print("== assoc: %d blocks x %d samples, %.1f MB gzip, trait and 5 covariates; %d rounds" % (
        blocks, samples, os.path.getsize(means) / 1e6, rounds))
    print("   machine: %s, %s; CPGBLOCKS_THREADS=%s" % (machine_line(), cpu_pressure(), threads))
    run_once(argv("assoc-1thread.tsv.gz"), data, dict(os.environ, CPGBLOCKS_THREADS="1"))
    run_once(argv("assoc.tsv.gz"), data, env)
    if not filecmp.cmp(os.path.join(data, "assoc.tsv.gz"), os.path.join(data, "assoc-1thread.tsv.gz"), shallow=False):
        sys.exit("verify: 1 thread and %s threads wrote different tables" % threads)
    os.remove(os.path.join(data, "assoc-1thread.tsv.gz"))
    print("   verified: 1 thread and %s threads wrote the same bytes" % threads)

    zcat = ["sh", "-c", "exec zcat \"$1\" > /dev/null", "zcat", means]
    commands = [("zcat", zcat, None), ("assoc", argv("assoc.tsv.gz"), env)]
    times = {c: [] for c, _, _ in commands}
    cpu = {c: [] for c, _, _ in commands}
    rss = {c: 0.0 for c, _, _ in commands}
    run_once(zcat, data)  # the page cache holds the input for every round
    for _ in range(rounds):
        for label, cmd, e in commands:
            t, m, u = run_once(cmd, data, e)
            times[label].append(t)
            cpu[label].append(u)
            rss[label] = max(rss[label], m)

    med = {c: statistics.median(v) for c, v in times.items()}
    print("   %-10s %9s %9s %9s %14s %8s %12s" % ("", "median s", "min s", "CPU s", "blocks/s", "x zcat",
                                                "peak RSS MB"))
    for label, _, _ in commands:
        t = med[label]
        print("   %-10s %9.3f %9.3f %9.3f %14.3g %8.2f %12.1f" % (
            label, t, min(times[label]), statistics.median(cpu[label]), blocks / t, t / med["zcat"], rss[label]))
    r = med["assoc"] / med["zcat"]
    m = rss["assoc"]
    print("   targets: within %.1fx zcat: %s (%.2fx); peak RSS <= %.0f MB: %s (%.1f MB)" % (
        TARGET_ZCAT_RATIO, "met" if r <= TARGET_ZCAT_RATIO else "NOT met", r,
        TARGET_RSS_MB, "met" if m <= TARGET_RSS_MB else "NOT met", m))
    print("   load average %.2f at end; %s" % (os.getloadavg()[0], cpu_pressure()))


if __name__ == "__main__":
    main()
