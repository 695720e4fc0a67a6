#!/usr/bin/env python3
"""Times cpgblocks-assoc for run.sh next to zcat of the same block means,
interleaved round by round in the same run.

    time_assoc.py <data dir> <rounds> <cpgblocks-assoc>

The data dir holds what gen_assoc.py writes. Before timing, the output of one
thread and of CPGBLOCKS_THREADS (default 2) is checked to be byte for byte
the same. Wall time is the median over the rounds; peak resident memory the
largest over the rounds (as timing.py measures them).

Then the other tests next to least squares, again interleaved, each as a
ratio to the least-squares run of the same round, with its target:
  --ebayes (limma's moderated t of group): at most 1.15;
  --ebayes on batch's three levels (a moderated F, group among the
    covariates): at most 1.15;
  --block-by subject, the samples taken as 250 subjects of 2 (the consensus
    correlation estimated, then every block by generalised least squares):
    at most 3;
  --permutations 1000 (ASSOC_PERMUTATIONS sets another number; the target
    scales with it): at most 25, and a peak RSS of at most 1 GB.
"""
import filecmp
import os
import statistics
import sys

from timing import against_zcat, print_machine, run_once, thread_setting


def main():
    data, rounds, assoc = os.path.abspath(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    threads, env = thread_setting()
    means = os.path.join(data, "block_means.tsv.gz")
    with open(os.path.join(data, "blocks.csv")) as f:
        blocks = sum(1 for _ in f) - 1
    with open(os.path.join(data, "sample_info.tsv")) as f:
        samples = sum(1 for _ in f) - 1

    def argv(out, trait="group", covariates="age,sex,bmi,batch,cells", extra=()):
        return [assoc, "--means", means, "--blocks", os.path.join(data, "blocks.csv"), "--phenotypes",
                os.path.join(data, "sample_info.tsv"), "--trait", trait, "--covariates",
                covariates, *extra, "--out", os.path.join(data, out)]

    print("== assoc: %d blocks x %d samples, %.1f MB gzip, trait and 5 covariates; %d rounds" % (
        blocks, samples, os.path.getsize(means) / 1e6, rounds))
    print_machine(threads)
    run_once(argv("assoc-1thread.tsv.gz"), data, dict(os.environ, CPGBLOCKS_THREADS="1"))
    run_once(argv("assoc.tsv.gz"), data, env)
    if not filecmp.cmp(os.path.join(data, "assoc.tsv.gz"), os.path.join(data, "assoc-1thread.tsv.gz"), shallow=False):
        sys.exit("verify: 1 thread and %s threads wrote different tables" % threads)
    os.remove(os.path.join(data, "assoc-1thread.tsv.gz"))
    print("   verified: 1 thread and %s threads wrote the same bytes" % threads)

    zcat = ["sh", "-c", "exec zcat \"$1\" > /dev/null", "zcat", means]
    against_zcat(data, rounds, zcat, "assoc", argv("assoc.tsv.gz"), env, "blocks", blocks, 1.5, 256.0)
    against_least_squares(data, rounds, env, argv)


def with_subjects(data):
    """sample_info.tsv with a subject column: samples in pairs, in file order."""
    path = os.path.join(data, "sample_info_subjects.tsv")
    with open(os.path.join(data, "sample_info.tsv")) as f, open(path, "w") as out:
        out.write(f.readline().rstrip("\n") + "\tsubject\n")
        for i, line in enumerate(f):
            out.write("%s\tP%04d\n" % (line.rstrip("\n"), i // 2))
    return path


def against_least_squares(data, rounds, env, argv):
    permutations = int(os.environ.get("ASSOC_PERMUTATIONS", "1000"))
    subjects = with_subjects(data)
    grouped = argv("assoc-grouped.tsv.gz", extra=["--block-by", "subject"])
    grouped[grouped.index("--phenotypes") + 1] = subjects
    # (label, argv, target ratio, target peak RSS in MB)
    runs = [("least squares", argv("assoc.tsv.gz"), None, None),
            ("--ebayes", argv("assoc-ebayes.tsv.gz", extra=["--ebayes"]), 1.15, None),
            ("--ebayes, F of 3 levels", argv("assoc-levels.tsv.gz", "batch", "age,sex,bmi,group,cells", ["--ebayes"]),
             1.15, None),
            ("--block-by, 250 pairs", grouped, 3.0, None),
            ("--permutations %d" % permutations,
             argv("assoc-perm.tsv.gz", extra=["--permutations", str(permutations)]), 25.0 * permutations / 1000, 1024.0)]
    walls = {r[0]: [] for r in runs}
    rss = {r[0]: 0.0 for r in runs}
    for _ in range(rounds):
        for label, a, _, _ in runs:
            w, mb, _ = run_once(a, data, env)
            walls[label].append(w)
            rss[label] = max(rss[label], mb)
    print("== the other tests next to least squares, the same rounds (median of %d)" % rounds)
    for label, _, target, target_rss in runs:
        ratios = [w / b for w, b in zip(walls[label], walls["least squares"])]
        ratio = statistics.median(ratios)
        verdict = ""
        if target is not None:
            verdict = "  within %.2fx: %s" % (target, "met" if ratio <= target else "NOT MET")
        if target_rss is not None:
            verdict += "; peak RSS <= %.0f MB: %s" % (target_rss, "met" if rss[label] <= target_rss else "NOT MET")
        print("   %-24s %7.2f s  %7.1f MB  %6.2fx%s" % (label, statistics.median(walls[label]), rss[label], ratio,
                                                        verdict))
    for name in ("assoc-ebayes.tsv.gz", "assoc-levels.tsv.gz", "assoc-grouped.tsv.gz", "assoc-perm.tsv.gz",
                 "sample_info_subjects.tsv"):
        os.remove(os.path.join(data, name))


if __name__ == "__main__":
    main()
