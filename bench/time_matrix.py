#!/usr/bin/env python3
"""Times cpgblocks-prepare --matrix for run.sh next to zcat of the same matrix,
interleaved round by round in the same run.

    time_matrix.py <data dir> <rounds> <cpgblocks-prepare>

The data dir holds matrix.csv.gz and manifest.csv (gen_matrix.py bench).
Before timing, the output of one thread and of CPGBLOCKS_THREADS (default 2)
is checked to be byte for byte the same. Wall time is the median over the
rounds; peak resident memory the largest over the rounds of what
/usr/bin/time -f %M reports.
"""
import filecmp
import os
import shutil
import statistics
import sys

from time_prepare import cpu_pressure, run_once, tree_files
from time_runs import machine_line

TARGET_ZCAT_RATIO = 1.2
TARGET_RSS_MB = 512.0


def main():
    data, rounds, prepare = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    threads = os.environ.get("CPGBLOCKS_THREADS", "2")
    env = dict(os.environ, CPGBLOCKS_THREADS=threads)
    gz_mb = os.path.getsize(os.path.join(data, "matrix.csv.gz")) / 1e6
    out = os.path.join(data, "out")
    args = ["--matrix", "matrix.csv.gz", "--manifest", "manifest.csv"]
    argv = [prepare] + args + ["out"]
    print("== matrix: matrix.csv.gz, %.1f MB compressed, with an Illumina-style manifest; %d rounds" % (gz_mb, rounds))
    print("   machine: %s, %s; CPGBLOCKS_THREADS=%s" % (machine_line(), cpu_pressure(), threads))

    one = os.path.join(data, "out-1thread")
    shutil.rmtree(one, ignore_errors=True)
    shutil.rmtree(out, ignore_errors=True)
    run_once([prepare] + args + ["out-1thread"], data, dict(os.environ, CPGBLOCKS_THREADS="1"))
    run_once(argv, data, env)
    names = tree_files(out)
    if names != tree_files(one):
        sys.exit("verify: 1 thread and %s threads wrote different sets of files" % threads)
    differ = [n for n in names if not filecmp.cmp(os.path.join(out, n), os.path.join(one, n), shallow=False)]
    if differ:
        sys.exit("verify: %d files differ between 1 and %s threads, first %s" % (len(differ), threads, differ[0]))
    shutil.rmtree(one)
    out_mb = sum(os.path.getsize(os.path.join(out, n)) for n in names) / 1e6
    with open(os.path.join(out, "samples.txt")) as f:
        samples = len(f.read().split())
    with open(os.path.join(out, "chromosomes.txt")) as f:
        chroms = f.read().split()
    sites = 0
    for c in chroms:
        with open(os.path.join(out, "sel", "chrom%s.csv" % c)) as f:
            sites += sum(1 for _ in f) - 1
    print("   verified: 1 thread and %s threads wrote the same bytes in all %d output files (%.1f MB); "
          "%d samples, %d chromosomes, %d sites" % (threads, len(names), out_mb, samples, len(chroms), sites))

    zcat = ["sh", "-c", "exec zcat matrix.csv.gz > /dev/null"]
    commands = [("zcat", zcat, None), ("prepare", argv, env)]
    times = {c: [] for c, _, _ in commands}
    cpu = {c: [] for c, _, _ in commands}
    rss = {c: 0.0 for c, _, _ in commands}
    run_once(zcat, data)  # the page cache holds the input for every round
    for _ in range(rounds):
        for label, cmd, e in commands:
            if label == "prepare":
                shutil.rmtree(out, ignore_errors=True)
            t, m, u = run_once(cmd, data, e)
            times[label].append(t)
            cpu[label].append(u)
            rss[label] = max(rss[label], m)

    med = {c: statistics.median(v) for c, v in times.items()}
    print("   %-10s %9s %9s %9s %14s %8s %12s" % ("", "median s", "min s", "CPU s", "values/s", "x zcat",
                                                "peak RSS MB"))
    for label, _, _ in commands:
        t = med[label]
        print("   %-10s %9.3f %9.3f %9.3f %14.3g %8.2f %12.1f" % (
            label, t, min(times[label]), statistics.median(cpu[label]), samples * sites / t, t / med["zcat"],
            rss[label]))
    r = med["prepare"] / med["zcat"]
    m = rss["prepare"]
    print("   targets: within %.1fx zcat: %s (%.2fx); peak RSS <= %.0f MB: %s (%.1f MB)" % (
        TARGET_ZCAT_RATIO, "met" if r <= TARGET_ZCAT_RATIO else "NOT met", r,
        TARGET_RSS_MB, "met" if m <= TARGET_RSS_MB else "NOT met", m))
    print("   load average %.2f at end; %s" % (os.getloadavg()[0], cpu_pressure()))
    shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
