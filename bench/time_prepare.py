#!/usr/bin/env python3
"""Times cpgblocks-prepare for run.sh next to zcat of the same inputs,
interleaved round by round in the same run.

    time_prepare.py <data dir> <rounds> <cpgblocks-prepare>

The data dir holds samples.tsv and the .cov.gz files it lists (gen_calls.py
bench). Before timing, the output of one thread and of CPGBLOCKS_THREADS
(default 2) is checked to be byte for byte the same. Wall time is the median
over the rounds; peak resident memory the largest over the rounds of what
/usr/bin/time -f %M reports (every command runs under it, zcat too, so the
launch costs the same).
"""
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from time_runs import machine_line  # the same machine line as the other workloads

TARGET_ZCAT_RATIO = 0.5
TARGET_RSS_MB = 256.0

TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
RSS_FILE = os.path.join(tempfile.gettempdir(), "cpgblocks-prepare-bench-rss.%d" % os.getpid())


def run_once(argv, cwd, env=None):
    """Wall seconds, peak RSS in MB and CPU seconds (user + system) of one
    run; fails on a non-zero exit."""
    full = [TIME, "-f", "%M %U %S", "-o", RSS_FILE] + argv if TIME else argv
    start = time.perf_counter()
    p = subprocess.Popen(full, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    _, err = p.communicate()
    wall = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit("%s exited with status %d: %s" % (argv[0], p.returncode, err.decode(errors="replace")))
    if TIME:
        with open(RSS_FILE) as f:
            kb, user, system = (float(x) for x in f.read().split()[-3:])
        os.remove(RSS_FILE)
    else:
        kb, user, system = 0.0, 0.0, 0.0
    return wall, kb / 1024.0, user + system


def tree_files(root):
    out = []
    for d, _, files in os.walk(root):
        out += [os.path.relpath(os.path.join(d, f), root) for f in files]
    return sorted(out)


def cpu_pressure():
    """Share of the last 10 s in which some runnable task waited for a CPU
    (Linux PSI): other work on a shared machine shows here."""
    try:
        with open("/proc/pressure/cpu") as f:
            for line in f:
                if line.startswith("some"):
                    return "CPU pressure %s%%" % line.split()[1].split("=")[1]
    except OSError:
        pass
    return "CPU pressure unknown"


def main():
    data, rounds, prepare = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    threads = os.environ.get("CPGBLOCKS_THREADS", "2")
    env = dict(os.environ, CPGBLOCKS_THREADS=threads)
    with open(os.path.join(data, "samples.tsv")) as f:
        inputs = [line.rstrip("\n").split("\t")[1] for line in f if line.strip()]
    gz_mb = sum(os.path.getsize(os.path.join(data, p)) for p in inputs) / 1e6
    out = os.path.join(data, "out")
    argv = [prepare, "samples.tsv", "out"]

    print("== prepare: %d Bismark .cov.gz files, %.1f MB compressed; %d rounds" % (len(inputs), gz_mb, rounds))
    print("   machine: %s, %s; CPGBLOCKS_THREADS=%s" % (machine_line(), cpu_pressure(), threads))

    # The same bytes for one thread and for the timed thread count.
    one = os.path.join(data, "out-1thread")
    shutil.rmtree(one, ignore_errors=True)
    shutil.rmtree(out, ignore_errors=True)
    run_once([prepare, "samples.tsv", "out-1thread"], data, dict(os.environ, CPGBLOCKS_THREADS="1"))
    run_once(argv, data, env)
    names = tree_files(out)
    if names != tree_files(one):
        sys.exit("verify: 1 thread and %s threads wrote different sets of files" % threads)
    differ = [n for n in names if not filecmp.cmp(os.path.join(out, n), os.path.join(one, n), shallow=False)]
    if differ:
        sys.exit("verify: %d files differ between 1 and %s threads, first %s" % (len(differ), threads, differ[0]))
    shutil.rmtree(one)
    out_mb = sum(os.path.getsize(os.path.join(out, n)) for n in names) / 1e6
    with open(os.path.join(out, "chromosomes.txt")) as f:
        chroms = f.read().split()
    sites = 0
    for c in chroms:
        with open(os.path.join(out, "sel", "chrom%s.csv" % c)) as f:
            sites += sum(1 for _ in f) - 1
    print("   verified: 1 thread and %s threads wrote the same bytes in all %d output files (%.1f MB); "
          "%d chromosomes, %d sites in all" % (threads, len(names), out_mb, len(chroms), sites))

    zcat = ["sh", "-c", "exec zcat \"$@\" > /dev/null", "zcat"] + inputs
    commands = [("zcat", zcat, None), ("prepare", argv, env)]
    times = {c: [] for c, _, _ in commands}
    cpu = {c: [] for c, _, _ in commands}
    rss = {c: 0.0 for c, _, _ in commands}
    run_once(zcat, data)  # the page cache holds the input for every round
    for _ in range(rounds):
        for label, cmd, e in commands:
            # The last round's output is removed outside the timing: the run
            # is measured, not the freeing of 1 GB of files.
            if label == "prepare":
                shutil.rmtree(out, ignore_errors=True)
            t, m, u = run_once(cmd, data, e)
            times[label].append(t)
            cpu[label].append(u)
            rss[label] = max(rss[label], m)

    med = {c: statistics.median(v) for c, v in times.items()}
    print("   %-10s %9s %9s %9s %14s %8s %12s" % ("", "median s", "min s", "CPU s", "sample-sites/s", "x zcat",
                                                "peak RSS MB"))
    for label, _, _ in commands:
        t = med[label]
        print("   %-10s %9.3f %9.3f %9.3f %14.3g %8.2f %12.1f" % (
            label, t, min(times[label]), statistics.median(cpu[label]), len(inputs) * sites / t, t / med["zcat"],
            rss[label]))
    r = med["prepare"] / med["zcat"]
    m = rss["prepare"]
    print("   targets: within %.1fx zcat: %s (%.2fx); peak RSS <= %.0f MB: %s (%.1f MB)" % (
        TARGET_ZCAT_RATIO, "met" if r <= TARGET_ZCAT_RATIO else "NOT met", r,
        TARGET_RSS_MB, "met" if m <= TARGET_RSS_MB else "NOT met", m))
    print("   load average %.2f at end; %s" % (os.getloadavg()[0], cpu_pressure()))


if __name__ == "__main__":
    main()
