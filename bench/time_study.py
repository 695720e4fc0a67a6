#!/usr/bin/env python3
"""Times a whole study through the workflow for run.sh: zcat of the callers'
files, then the workflow with the local profile from a fresh study folder,
with the disk used under results/ sampled while it runs.

    time_study.py <calls_dir> <study_dir> <bin_dir> [zcat_rounds]

calls_dir holds samples.tsv and the .cov.gz files (gen_calls.py study);
study_dir is made afresh for every round (config.yaml, results/, logs/).
zcat and the study take turns, round after round, so that both see the same
machine; prints their wall and CPU times (medians of the rounds, every
round's study wall beside), each rule's time from the Snakemake benchmark
files of the median round, the peak disk under results/ (the largest of the
rounds) and what stays in results/ and logs/ at the end, each against the
targets.
"""
import csv
import glob
import os
import resource
import shutil
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGET_WALL, TARGET_PEAK, TARGET_FINAL = 1.5, 2.0, 0.6


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def timed(cmd, **kwargs):
    """(wall seconds, CPU seconds of the command and its children)."""
    cpu0, t0 = children_cpu(), time.monotonic()
    subprocess.run(cmd, check=True, **kwargs)
    return time.monotonic() - t0, children_cpu() - cpu0


def disk_used(path):
    """Bytes allocated to the files under path (what the disk gives them)."""
    total = 0
    for d, _dirs, files in os.walk(path):
        for f in files:
            try:
                total += os.lstat(os.path.join(d, f)).st_blocks * 512
            except FileNotFoundError:  # removed while counted
                pass
    return total


class Sampler(threading.Thread):
    """The largest disk_used(path) seen, every `every` seconds until stopped."""

    def __init__(self, path, every=0.2):
        super().__init__(daemon=True)
        self.path, self.every, self.peak, self.when = path, every, 0, 0.0
        self.done = threading.Event()

    def run(self):
        t0 = time.monotonic()
        while not self.done.is_set():
            used = disk_used(self.path)
            if used > self.peak:
                self.peak, self.when = used, time.monotonic() - t0
            self.done.wait(self.every)

    def stop(self):
        self.done.set()
        self.join()
        self.peak = max(self.peak, disk_used(self.path))


def rule_times(bench_dir):
    """rule -> (jobs, wall seconds, CPU seconds) from the benchmark files."""
    per = {}
    for path in sorted(glob.glob(os.path.join(bench_dir, "**", "*.tsv"), recursive=True)):
        rel = os.path.relpath(path, bench_dir)
        rule = rel.split(os.sep)[0] if os.sep in rel else rel[:-4]
        with open(path) as f:
            row = next(csv.DictReader(f, delimiter="\t"))
        jobs, wall, cpu = per.get(rule, (0, 0.0, 0.0))
        cpu_time = row.get("cpu_time", "")
        per[rule] = (jobs + 1, wall + float(row["s"]), cpu + (float(cpu_time) if cpu_time not in ("", "NA") else 0.0))
    return per


def mb(n):
    return f"{n / 1e6:,.0f} MB"


def verdict(ratio, target):
    return f"{ratio:.2f}x (target <= {target}x: {'met' if ratio <= target else 'NOT met'})"


def main():
    if len(sys.argv) not in (4, 5):
        sys.stdout.write(__doc__)
        return 2
    calls, study, bin_dir = (os.path.abspath(a) for a in sys.argv[1:4])
    rounds = int(sys.argv[4]) if len(sys.argv) == 5 else 3
    inputs = sorted(glob.glob(os.path.join(calls, "*.cov.gz")))
    input_bytes = sum(os.path.getsize(p) for p in inputs)

    cmd = ["/usr/bin/python3", "-m", "snakemake", "-s", os.path.join(ROOT, "workflow", "Snakefile"),
           "--directory", study, "--configfile", os.path.join(study, "config.yaml"),
           "--profile", os.path.join(ROOT, "profiles", "local")]
    zcat, runs = [], []
    for _ in range(rounds):
        with open(os.devnull, "wb") as null:
            zcat.append(timed(["zcat"] + inputs, stdout=null))
        shutil.rmtree(study, ignore_errors=True)
        os.makedirs(study)
        with open(os.path.join(study, "config.yaml"), "w") as f:
            f.write(f"samples: {calls}/samples.tsv\n"
                    "prepare:\n  format: bismark-cov\n  min_coverage: 5\n  min_samples: 0.8\n"
                    "chromosomes: \"\"\nsample_info: \"\"\nannotation: \"\"\nassociation:\n  trait: \"\"\n"
                    f"bin_dir: {bin_dir}\n")
        sampler = Sampler(os.path.join(study, "results"))
        sampler.start()
        with open(os.path.join(study, "snakemake.log"), "w") as log:
            try:
                wall, cpu = timed(cmd, stdout=log, stderr=subprocess.STDOUT)
            finally:
                sampler.stop()
        print(f"round: {wall:.2f} s, peak {mb(sampler.peak)} at {sampler.when:.1f} s", file=sys.stderr)
        runs.append({"wall": wall, "cpu": cpu, "peak": sampler.peak,
                     "rules": rule_times(os.path.join(study, "logs", "benchmarks")),
                     "results": disk_used(os.path.join(study, "results")),
                     "logs": disk_used(os.path.join(study, "logs"))})
    z_wall = statistics.median(w for w, _ in zcat)
    z_cpu = statistics.median(c for _, c in zcat)
    median_run = sorted(runs, key=lambda x: x["wall"])[(len(runs) - 1) // 2]
    wall, cpu = median_run["wall"], median_run["cpu"]
    peak = max(x["peak"] for x in runs)
    final_results, final_logs = median_run["results"], median_run["logs"]

    print(f"== study: {len(inputs)} samples, Bismark .cov.gz, {mb(input_bytes)} of inputs, workflow with the "
          f"local profile ({os.cpu_count()} cores)")
    print(f"zcat of the inputs   {z_wall:7.2f} s wall  {z_cpu:7.2f} s CPU   (median of {rounds})")
    print(f"whole study          {wall:7.2f} s wall  {cpu:7.2f} s CPU   wall {verdict(wall / z_wall, TARGET_WALL)}"
          f"   (median of {rounds}: " + ", ".join(f"{x['wall']:.2f}" for x in runs) + " s)")
    print("per rule (benchmark files of the median round; jobs side by side overlap):")
    for rule, (jobs, w, c) in sorted(median_run["rules"].items(), key=lambda kv: -kv[1][1]):
        print(f"  {rule:<12} {jobs:3d} job{'s' if jobs > 1 else ' '}  {w:7.2f} s wall  {c:7.2f} s CPU")
    print(f"peak disk under results/   {mb(peak):>10}   {verdict(peak / input_bytes, TARGET_PEAK)}"
          f"   (largest of " + ", ".join(mb(x["peak"]) for x in runs) + ")")
    print(f"stays (results and logs)   {mb(final_results + final_logs):>10}   "
          f"{verdict((final_results + final_logs) / input_bytes, TARGET_FINAL)}   "
          f"(results {mb(final_results)}, logs {mb(final_logs)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
