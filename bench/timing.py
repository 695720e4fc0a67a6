"""What the timing scripts of run.sh share: one command run under
/usr/bin/time, the check that one thread and more write the same files, and
the rounds of a program interleaved with zcat of its input, with their table
and targets."""
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from time_runs import machine_line  # the same machine line as the other workloads

TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
RSS_FILE = os.path.join(tempfile.gettempdir(), "cpgblocks-bench-rss.%d" % os.getpid())


def run_once(argv, cwd, env=None):
    """Wall seconds, peak RSS in MB and CPU seconds (user + system) of one
    run; fails on a non-zero exit. Every command runs under /usr/bin/time,
    zcat too, so the launch costs the same."""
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


def thread_setting():
    """The thread count timed (CPGBLOCKS_THREADS, default 2) and its environment."""
    threads = os.environ.get("CPGBLOCKS_THREADS", "2")
    return threads, dict(os.environ, CPGBLOCKS_THREADS=threads)


def print_machine(threads):
    print("   machine: %s, %s; CPGBLOCKS_THREADS=%s" % (machine_line(), cpu_pressure(), threads))


def same_trees(one, out, threads):
    """The files under `out` (CPGBLOCKS_THREADS) against those under `one` (1
    thread): the same names and bytes, or the run stops. Removes `one`;
    returns the names."""
    names = tree_files(out)
    if names != tree_files(one):
        sys.exit("verify: 1 thread and %s threads wrote different sets of files" % threads)
    differ = [n for n in names if not filecmp.cmp(os.path.join(out, n), os.path.join(one, n), shallow=False)]
    if differ:
        sys.exit("verify: %d files differ between 1 and %s threads, first %s" % (len(differ), threads, differ[0]))
    shutil.rmtree(one)
    return names


def against_zcat(data, rounds, zcat, label, argv, env, unit, count, target_ratio, target_rss_mb, fresh=None):
    """Times zcat and the program round by round (zcat once before, so the
    page cache holds the input for every round), then prints medians, rates
    of `count` `unit` per second, the ratio to zcat and peak RSS, against the
    targets. `fresh`, when given, is the output folder removed before each of
    the program's rounds, outside the timing."""
    commands = [("zcat", zcat, None), (label, argv, env)]
    times = {c: [] for c, _, _ in commands}
    cpu = {c: [] for c, _, _ in commands}
    rss = {c: 0.0 for c, _, _ in commands}
    run_once(zcat, data)
    for _ in range(rounds):
        for name, cmd, e in commands:
            if fresh is not None and name == label:
                shutil.rmtree(fresh, ignore_errors=True)
            t, m, u = run_once(cmd, data, e)
            times[name].append(t)
            cpu[name].append(u)
            rss[name] = max(rss[name], m)

    med = {c: statistics.median(v) for c, v in times.items()}
    print("   %-10s %9s %9s %9s %14s %8s %12s" % ("", "median s", "min s", "CPU s", unit + "/s", "x zcat",
                                                "peak RSS MB"))
    for name, _, _ in commands:
        t = med[name]
        print("   %-10s %9.3f %9.3f %9.3f %14.3g %8.2f %12.1f" % (
            name, t, min(times[name]), statistics.median(cpu[name]), count / t, t / med["zcat"], rss[name]))
    r = med[label] / med["zcat"]
    m = rss[label]
    print("   targets: within %.1fx zcat: %s (%.2fx); peak RSS <= %.0f MB: %s (%.1f MB)" % (
        target_ratio, "met" if r <= target_ratio else "NOT met", r,
        target_rss_mb, "met" if m <= target_rss_mb else "NOT met", m))
    print("   load average %.2f at end; %s" % (os.getloadavg()[0], cpu_pressure()))


def prepared_sites(out):
    """The chromosomes and the number of sites prepare wrote under out."""
    with open(os.path.join(out, "chromosomes.txt")) as f:
        chroms = f.read().split()
    sites = 0
    for c in chroms:
        with open(os.path.join(out, "sel", "chrom%s.csv" % c)) as f:
            sites += sum(1 for _ in f) - 1
    return chroms, sites
