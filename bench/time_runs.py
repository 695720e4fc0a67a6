#!/usr/bin/env python3
"""Times one workload for run.sh: cat of the input files, cpgblocks and (when
given) the straightforward plain_cpgblocks, interleaved round by round in
the same run, after checking once that both programs write the same bytes.
On the io and cor workloads cpgblocks' block options are timed beside the
default in the same rounds: --cor spearman, --covariates (five columns,
numeric and categorical) and --max-gap (a limit the workload's steps of at
most 120 bp never reach, so that the blocks and the work stay the same).

    time_runs.py <name> <data dir> <rounds> <cpgblocks> [plain_cpgblocks]

Wall time is the median over the rounds. Peak resident memory is the
largest over the rounds of what /usr/bin/time -f %M reports, so every command
runs under /usr/bin/time (cat too, so the launch costs the same). Without it
the figure is wait4's ru_maxrss, which Linux keeps across exec: it then
includes this script's own memory, copied by the fork, and is only an upper
bound.
"""
import filecmp
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ARGS = ["cov/", "samples.txt", "yes", "sel/chrom", None, "0.5", "0.3", "2", "7"]
CHR = "chr7"

# Options timed beside the default, with their target: at most this many
# times the default's median.
OPTION_RUNS = [
    ("spearman", ["--cor", "spearman"], 1.3),
    ("covariates", ["--covariates", "covariates.tsv"], 1.3),
    ("max-gap", ["--max-gap", "1000"], 1.02),
]
OPTION_WORKLOADS = ("io", "cor")

# The targets, checked against this run's figures: ratio to cat, peak memory,
# two threads against one, multiply-adds per second on one core.
TARGETS = {
    "io": dict(cat_ratio=3.5, rss_mb=16.0, two_threads=1.8),
    "cor": dict(cat_ratio=2.0, two_threads=1.0),
    "wide": dict(cat_ratio=1.6, rss_mb=24.0, two_threads=1.0),
    "long": dict(gmacs_one_core=20.0, two_threads=1.7),
}


TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
RSS_FILE = os.path.join(tempfile.gettempdir(), "cpgblocks-bench-rss.%d" % os.getpid())


def run_once(argv, cwd, stdout=subprocess.DEVNULL, threads=None):
    """Wall seconds and peak RSS in MB of one run; fails on a non-zero exit.
    Standard error (the summary line) is dropped; threads sets CPGBLOCKS_THREADS."""
    full = [TIME, "-f", "%M", "-o", RSS_FILE] + argv if TIME else argv
    env = dict(os.environ)
    if threads is not None:
        env["CPGBLOCKS_THREADS"] = str(threads)
    start = time.perf_counter()
    p = subprocess.Popen(full, cwd=cwd, stdout=stdout, stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit("%s exited with status %d" % (argv[0], p.returncode))
    if TIME:
        with open(RSS_FILE) as f:
            kb = float(f.read().split()[-1])
        os.remove(RSS_FILE)
    else:
        kb = usage.ru_maxrss
    return wall, kb / 1024.0


def program_argv(binary, out_root, options=()):
    args = list(ARGS)
    args[4] = out_root
    return [binary] + list(options) + args


def write_covariates(data, ids):
    """covariates.tsv: age and bmi (numeric), sex, batch and cell mix
    (categorical, 2, 4 and 3 levels): 8 design columns besides the intercept."""
    with open(os.path.join(data, "covariates.tsv"), "w") as f:
        f.write("sample\tage\tsex\tbatch\tbmi\tcells\n")
        for k, i in enumerate(ids):
            f.write("%s\t%d\t%s\tb%d\t%.1f\t%s\n" % (i, 20 + (k * 37) % 60, "FM"[k % 2 if k % 7 else 1 - k % 2],
                                                    (k * 5) % 4, 17 + (k * 13) % 19 + 0.1 * (k % 10),
                                                    ("low", "mid", "high")[(k * 11) % 3]))


def fresh_out(data, out_root):
    path = os.path.join(data, out_root)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(os.path.join(path, CHR))


def masked_stdout(path):
    # The start and finish lines carry the clock; the output root is in two lines.
    keep = []
    with open(path) as f:
        for line in f:
            if line.startswith((" Start at ", " Finish at ")):
                continue
            keep.append(line.replace("out-plain/", "out/"))
    return keep


def verify(data, fast, plain):
    """cmp every output file and standard output (clock lines aside)."""
    fresh_out(data, "out/")
    fresh_out(data, "out-plain/")
    with open(os.path.join(data, "stdout-fast.txt"), "w") as f:
        run_once(program_argv(fast, "out/"), data, f)
    with open(os.path.join(data, "stdout-plain.txt"), "w") as f:
        t, _ = run_once(program_argv(plain, "out-plain/"), data, f)
    names = ["blockInfoChr7.csv"] + [os.path.join(CHR, n) for n in sorted(os.listdir(os.path.join(data, "out", CHR)))]
    plain_names = ["blockInfoChr7.csv"] + [os.path.join(CHR, n) for n in sorted(os.listdir(os.path.join(data, "out-plain", CHR)))]
    if names != plain_names:
        sys.exit("verify: the two programs wrote different sets of files")
    differ = [n for n in names if not filecmp.cmp(os.path.join(data, "out", n), os.path.join(data, "out-plain", n), shallow=False)]
    if differ:
        sys.exit("verify: %d output files differ, first %s" % (len(differ), differ[0]))
    if masked_stdout(os.path.join(data, "stdout-fast.txt")) != masked_stdout(os.path.join(data, "stdout-plain.txt")):
        sys.exit("verify: standard output differs (stdout-fast.txt, stdout-plain.txt)")
    return len(names), t


def multiply_adds(data, samples):
    """Products of the growth steps: every mean_cor:<n> line correlates the
    candidate with n rows over every sample."""
    rows = 0
    with open(os.path.join(data, "stdout-fast.txt")) as f:
        for line in f:
            if line.startswith("mean_cor:"):
                rows += int(line[9:].split()[0])
    return rows * samples


def block_summary(data):
    with open(os.path.join(data, "out", "blockInfoChr7.csv")) as f:
        rows = [line.rstrip("\n").split(",") for line in f][1:]
    sel = [int(r[4]) for r in rows]
    multi = [s for s in sel if s > 1]
    mean = statistics.mean(multi) if multi else 0.0
    return "%d blocks: %d one-site, %d multi-site of %.1f selected sites on average (largest %d)" % (
        len(sel), len(sel) - len(multi), len(multi), mean, max(sel) if sel else 0)


def machine_line():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%s, %d cores, Linux %s, load average %.2f at start" % (
        model, os.cpu_count() or 0, platform.release(), os.getloadavg()[0])


def main():
    name, data, rounds, fast = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    plain = sys.argv[5] if len(sys.argv) > 5 else None
    with open(os.path.join(data, "samples.txt")) as f:
        ids = f.read().split()
    samples = len(ids)
    with open(os.path.join(data, "sel", "chrom7.csv")) as f:
        sites = sum(1 for _ in f) - 1
    inputs = ["samples.txt", os.path.join("sel", "chrom7.csv")]
    inputs += [os.path.join("cov", CHR, s + ".csv") for s in ids]
    in_bytes = sum(os.path.getsize(os.path.join(data, p)) for p in inputs)
    mb = in_bytes / 1e6

    print("== %s: %d samples x %d sites, %d input files, %.1f MB; %d rounds" % (name, samples, sites, len(inputs), mb, rounds))
    print("   machine: %s; CPGBLOCKS_THREADS=%s" % (machine_line(), os.environ.get("CPGBLOCKS_THREADS", "(unset: every core)")))
    if not TIME:
        print("   no /usr/bin/time: peak RSS is wait4's figure, an upper bound that includes this script's memory")
    if plain:
        files, plain_first = verify(data, fast, plain)
        print("   verified: cpgblocks and plain_cpgblocks wrote the same bytes in all %d output files and on "
              "standard output (clock lines aside)" % files)
    else:
        fresh_out(data, "out/")
        with open(os.path.join(data, "stdout-fast.txt"), "w") as f:
            run_once(program_argv(fast, "out/"), data, f)
        print("   not verified against plain_cpgblocks (skipped on request)")
    print("   " + block_summary(data))

    # cpgblocks as asked (CPGBLOCKS_THREADS as set, else every core) and on one thread.
    commands = [("cat", ["cat"] + inputs, None)]
    commands.append(("cpgblocks", program_argv(fast, "out/"), None))
    commands.append(("1 thread", program_argv(fast, "out/"), 1))
    if plain and name == "cor":
        commands.append(("plain", program_argv(plain, "out-plain/"), None))
    options = OPTION_RUNS if name in OPTION_WORKLOADS else []
    if options:
        write_covariates(data, ids)
    for label, opts, _ in options:
        commands.append((label, program_argv(fast, "out/", opts), None))
    times = {c: [] for c, _, _ in commands}
    rss = {c: 0.0 for c, _, _ in commands}
    run_once(["cat"] + inputs, data)  # the page cache holds the input for every round
    for _ in range(rounds):
        for label, argv, threads in commands:
            # A fresh output folder each round, made outside the timing: the
            # run is measured, not the removal of the last round's files
            # (truncating them makes the file system flush them first).
            if label in ("cpgblocks", "1 thread") or label in dict((o[0], 1) for o in options):
                fresh_out(data, "out/")
            elif label == "plain":
                fresh_out(data, "out-plain/")
            t, m = run_once(argv, data, threads=threads)
            times[label].append(t)
            rss[label] = max(rss[label], m)

    med = {c: statistics.median(v) for c, v in times.items()}
    print("   %-10s %9s %9s %9s %14s %8s %12s" % ("", "median s", "min s", "MB/s", "sample-sites/s", "x cat", "peak RSS MB"))
    for label, _, _ in commands:
        t = med[label]
        print("   %-10s %9.3f %9.3f %9.1f %14.3g %8.2f %12.1f" % (
            label, t, min(times[label]), mb / t, samples * sites / t, t / med["cat"], rss[label]))
    if "plain" in med:
        print("   cpgblocks is %.1fx faster than plain_cpgblocks (median wall times)" % (med["plain"] / med["cpgblocks"]))
    elif plain:
        print("   plain_cpgblocks, timed once in the check: %.3f s, %.1fx cpgblocks' median" % (plain_first, plain_first / med["cpgblocks"]))

    for label, _, limit in options:
        r = med[label] / med["cpgblocks"]
        print("   %s: %.3f s, %.2fx the default's %.3f s (target <= %.2fx: %s)" % (
            label, med[label], r, med["cpgblocks"], limit, "met" if r <= limit else "NOT met"))

    two = med["1 thread"] / med["cpgblocks"]
    print("   two threads against one: %.2fx as fast (CPGBLOCKS_THREADS=%s)" % (two, os.environ.get("CPGBLOCKS_THREADS", "every core")))
    macs = multiply_adds(data, samples)
    if macs:
        print("   growth steps: %.3g multiply-adds; %.1f G/s on one thread, %.1f G/s as asked (whole run)" % (
            macs, macs / med["1 thread"] / 1e9, macs / med["cpgblocks"] / 1e9))

    target = TARGETS.get(name, {})
    checks = []
    if "two_threads" in target:
        checks.append("two threads >= %.1fx one: %s (%.2fx)" % (target["two_threads"], "met" if two >= target["two_threads"] else "NOT met", two))
    if "gmacs_one_core" in target:
        g = macs / med["1 thread"] / 1e9
        checks.append(">= %.0f G multiply-adds/s on one core: %s (%.1f)" % (target["gmacs_one_core"], "met" if g >= target["gmacs_one_core"] else "NOT met", g))
    if "cat_ratio" in target:
        r = med["cpgblocks"] / med["cat"]
        checks.append("within %gx cat: %s (%.2fx)" % (target["cat_ratio"], "met" if r <= target["cat_ratio"] else "NOT met", r))
    if "rss_mb" in target:
        m = rss["cpgblocks"]
        checks.append("peak RSS <= %.0f MB: %s (%.1f MB)" % (target["rss_mb"], "met" if m <= target["rss_mb"] else "NOT met", m))
    if "plain_speedup" in target and "plain" in med:
        s = med["plain"] / med["cpgblocks"]
        checks.append(">= %.0fx faster than plain: %s (%.1fx)" % (target["plain_speedup"], "met" if s >= target["plain_speedup"] else "NOT met", s))
    if checks:
        print("   targets: " + "; ".join(checks))
    print("   load average %.2f at end" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
