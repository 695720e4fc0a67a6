#!/usr/bin/env python3
"""Times cpgblocks-assoc --ebayes for run.sh next to limma in R on the same
block means, round by round in the same run, and checks that the two agree.

    time_limma.py <data dir> <rounds> <cpgblocks-assoc> <limma.R>

The data dir holds what gen_assoc.py writes. limma runs as bench/limma.R
does it (fread, lmFit, eBayes, topTable, fwrite). Its resident memory (R's
and its zcat's together) is watched, and held to 90% of what the machine
has available at the start (LIMMA_MEM_GB sets another limit): on a cohort
too big for the machine it is stopped there rather than pushing others'
work out of memory, and that is reported as limma running out of memory,
as is R's own "cannot allocate"; the rest of the run goes on. (An
address-space limit would not do: fread maps the whole text, which is
page cache, not R's memory.) Wall time is the median over the rounds; peak
resident memory the largest (as timing.py measures them).
"""
import gzip
import math
import os
import statistics
import subprocess
import signal
import sys
import threading
import time

from timing import RSS_FILE, TIME, cpu_pressure, print_machine, run_once, thread_setting

TRAIT = "group"
COVARIATES = "age,sex,bmi,batch,cells"
# The targets: limma's time and peak memory over ours.
FASTER = 5.0
LESS_MEMORY = 20.0
# Agreement with limma: the tests hold 1e-9 on small fixtures; past this
# the timing is of a different result and the run stops.
AGREE = 1e-9
STOP = 1e-6


def available_bytes():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return None


def memory_limit():
    """The resident memory limma may use, in bytes, or None for no limit."""
    chosen = os.environ.get("LIMMA_MEM_GB")
    if chosen:
        return int(float(chosen) * 1024 ** 3)
    available = available_bytes()
    return int(0.9 * available) if available else None


def group_rss(group):
    """Resident bytes of every process of the process group."""
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[2]) == group:  # pgrp, after state and ppid
                total += int(fields[21]) * os.sysconf("SC_PAGE_SIZE")  # rss in pages
        except (OSError, IndexError, ValueError):
            pass
    return total


def watch(p, limit, seen):
    """Stops p's process group when its resident memory passes limit;
    seen["peak"] is the most it saw, seen["stopped"] whether it stopped it."""
    while p.poll() is None:
        rss = group_rss(p.pid)
        seen["peak"] = max(seen["peak"], rss)
        if rss > limit:
            seen["stopped"] = True
            os.killpg(p.pid, signal.SIGKILL)
            return
        time.sleep(0.25)


def run_limited(argv, cwd, limit):
    """Like timing.run_once, with limma's resident memory held to limit,
    and without stopping on a failure: (wall s, peak RSS MB, CPU s, exit
    status, standard error)."""
    full = [TIME, "-f", "%M %U %S", "-o", RSS_FILE] + argv if TIME else argv
    start = time.perf_counter()
    # A group of its own, so that the watch finds and stops R and its zcat and nothing else.
    p = subprocess.Popen(full, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
    seen = {"peak": 0, "stopped": False}
    watcher = threading.Thread(target=watch, args=(p, limit, seen), daemon=True) if limit else None
    if watcher:
        watcher.start()
    _, err = p.communicate()
    wall = time.perf_counter() - start
    if watcher:
        watcher.join()
    err = err.decode(errors="replace")
    if seen["stopped"]:
        err += "\nstopped past %.2f GB resident" % (limit / 1024 ** 3)
    kb = user = system = 0.0
    if TIME and os.path.exists(RSS_FILE):
        with open(RSS_FILE) as f:
            words = f.read().split()
        os.remove(RSS_FILE)
        try:
            kb, user, system = (float(x) for x in words[-3:])
        except ValueError:
            pass
    # Stopped, /usr/bin/time went with it: the watch's figure instead.
    mb = kb / 1024.0 if kb else seen["peak"] / 1024.0 ** 2
    return wall, mb, user + system, p.returncode, err


def out_of_memory(status, err):
    return "cannot allocate" in err or "stopped past" in err or status in (-9, 137) or "signal 9" in err


def r_versions():
    code = ('cat(R.version$major, ".", R.version$minor, " ", as.character(packageVersion("limma")), " ", '
            'as.character(packageVersion("data.table")), " ", La_library(), sep = "")')
    out = subprocess.run(["Rscript", "-e", code], capture_output=True, text=True)
    words = out.stdout.split()
    if out.returncode != 0 or len(words) < 3:
        return "R versions unknown"
    blas = os.path.basename(words[3]) if len(words) > 3 else "?"
    return "R %s, limma %s, data.table %s, LAPACK %s" % (words[0], words[1], words[2], blas)


def ours_by_block(path):
    rows = {}
    with gzip.open(path, "rt") as f:
        header = f.readline().rstrip("\n").split("\t")
        at = {k: i for i, k in enumerate(header)}
        for line in f:
            v = line.rstrip("\n").split("\t")
            key = "%s:%s-%s" % (v[at["chrom"]], v[at["begin"]], v[at["end"]])
            rows[key] = tuple(float(v[at[k]]) for k in ("estimate", "t", "p", "fdr"))
    return rows


def limma_by_block(path):
    rows = {}
    with gzip.open(path, "rt") as f:
        header = f.readline().rstrip("\n").split("\t")
        at = {k: i for i, k in enumerate(header)}
        for line in f:
            v = line.rstrip("\n").split("\t")
            rows[v[0]] = tuple(float(v[at[k]]) for k in ("logFC", "t", "P.Value", "adj.P.Val"))
    return rows


def relative(a, b):
    if a == b:
        return 0.0
    return abs(a - b) / max(abs(b), 1e-300)


def prior_of(err, prefix):
    """(d0, s0^2) from a line "<prefix>d0 <x>, s0^2 <y>" of standard error."""
    for line in err.splitlines():
        if line.startswith(prefix):
            d0, s02 = line[len(prefix):].split(", s0^2 ")
            return float(d0.replace("d0 ", "")), float(s02)
    return None


def agreement(data, ours_err, limma_err):
    """The largest relative differences between our table and limma's, per
    column, and the priors; stops past STOP."""
    ours = ours_by_block(os.path.join(data, "assoc-ebayes.tsv.gz"))
    theirs = limma_by_block(os.path.join(data, "limma.tsv.gz"))
    if set(ours) != set(theirs):
        sys.exit("verify: cpgblocks-assoc tested %d blocks, limma %d; %d in one only" % (
            len(ours), len(theirs), len(set(ours) ^ set(theirs))))
    names = ("estimate", "t", "p", "fdr")
    worst = [0.0] * 4
    for key, a in ours.items():
        b = theirs[key]
        for k in range(4):
            worst[k] = max(worst[k], relative(a[k], b[k]))
    p_ours = prior_of(ours_err, "cpgblocks-assoc: empirical Bayes prior: ")
    p_limma = prior_of(limma_err, "limma: ")
    if p_ours is None or p_limma is None:
        sys.exit("verify: no prior on standard error of %s" % ("cpgblocks-assoc" if p_ours is None else "limma"))
    prior = [0.0 if (math.isinf(a) and math.isinf(b)) else relative(a, b) for a, b in zip(p_ours, p_limma)]
    print("   verified against limma on %d blocks: largest relative difference %s; prior d0 %s (limma %s, %.1e), "
          "s0^2 %.6g (%.1e)" % (len(ours), ", ".join("%s %.1e" % (n, w) for n, w in zip(names, worst)),
                                "%.6g" % p_ours[0], "%.6g" % p_limma[0], prior[0], p_ours[1], prior[1]))
    off = max(worst + prior)
    if off > STOP:
        sys.exit("verify: cpgblocks-assoc --ebayes and limma differ by %.1e relative (more than %.0e)" % (off, STOP))
    if off > AGREE:
        print("   note: above the tests' tolerance of %.0e" % AGREE)


def main():
    data, rounds, assoc, script = os.path.abspath(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    threads, env = thread_setting()
    means = os.path.join(data, "block_means.tsv.gz")
    info = os.path.join(data, "sample_info.tsv")
    with open(os.path.join(data, "blocks.csv")) as f:
        blocks = sum(1 for _ in f) - 1
    with open(info) as f:
        samples = sum(1 for _ in f) - 1
    limit = memory_limit()

    ours = [assoc, "--means", means, "--blocks", os.path.join(data, "blocks.csv"), "--phenotypes", info,
            "--trait", TRAIT, "--covariates", COVARIATES, "--ebayes",
            "--out", os.path.join(data, "assoc-ebayes.tsv.gz")]
    limma = ["Rscript", script, means, info, os.path.join(data, "limma.tsv.gz"), TRAIT, COVARIATES]

    print("== limma: %d blocks x %d samples, %.1f MB gzip, trait and 5 covariates; %d rounds" % (
        blocks, samples, os.path.getsize(means) / 1e6, rounds))
    print_machine(threads)
    print("   %s; limma's resident memory held to %s" % (
        r_versions(), "%.2f GB" % (limit / 1024 ** 3) if limit else "no limit"))

    # Once untimed: the means into the page cache, and the prior from standard error.
    warm = subprocess.run(ours, cwd=data, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    ours_err = warm.stderr.decode(errors="replace")
    if warm.returncode != 0:
        sys.exit("cpgblocks-assoc exited with status %d: %s" % (warm.returncode, ours_err))
    times = {"assoc": [], "limma": []}
    cpu = {"assoc": [], "limma": []}
    rss = {"assoc": 0.0, "limma": 0.0}
    failed = None
    for _ in range(rounds):
        t, m, u = run_once(ours, data, env)
        times["assoc"].append(t)
        cpu["assoc"].append(u)
        rss["assoc"] = max(rss["assoc"], m)
        if failed:
            continue
        t, m, u, status, err = run_limited(limma, data, limit)
        rss["limma"] = max(rss["limma"], m)
        if status != 0:
            last = err.strip().splitlines()[-3:] if err.strip() else ["(nothing on standard error)"]
            failed = ("ran out of memory" if out_of_memory(status, err) else "failed with status %d" % status,
                      t, m, " / ".join(last))
            continue
        if not times["limma"]:
            agreement(data, ours_err, err)
        times["limma"].append(t)
        cpu["limma"].append(u)

    print("   %-16s %9s %9s %9s %12s" % ("", "median s", "min s", "CPU s", "peak RSS MB"))
    for name, label in (("assoc", "assoc --ebayes"), ("limma", "limma (R)")):
        if times[name]:
            print("   %-16s %9.3f %9.3f %9.3f %12.1f" % (label, statistics.median(times[name]), min(times[name]),
                                                     statistics.median(cpu[name]), rss[name]))
    if failed:
        what, t, m, last = failed
        print("   limma %s after %.1f s, peak RSS %.1f MB: %s" % (what, t, m, last))
    else:
        speed = statistics.median(times["limma"]) / statistics.median(times["assoc"])
        memory = rss["limma"] / rss["assoc"] if rss["assoc"] else float("nan")
        print("   limma / cpgblocks-assoc --ebayes: %.1fx the time, %.1fx the peak memory" % (speed, memory))
        print("   targets: at least %.0fx faster: %s (%.1fx); at least %.0fx less memory: %s (%.1fx)" % (
            FASTER, "met" if speed >= FASTER else "NOT met", speed,
            LESS_MEMORY, "met" if memory >= LESS_MEMORY else "NOT met", memory))
    print("   load average %.2f at end; %s" % (os.getloadavg()[0], cpu_pressure()))


if __name__ == "__main__":
    main()
