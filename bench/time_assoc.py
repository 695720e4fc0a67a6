#!/usr/bin/env python3
"""Times cpgblocks-assoc for run.sh next to zcat of the same block means,
interleaved round by round in the same run.

    time_assoc.py <data dir> <rounds> <cpgblocks-assoc>

The data dir holds what gen_assoc.py writes. Before timing, the output of one
thread and of CPGBLOCKS_THREADS (default 2) is checked to be byte for byte
the same. Wall time is the median over the rounds; peak resident memory the
largest over the rounds (as timing.py measures them).
"""
import filecmp
import os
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

    def argv(out):
        return [assoc, "--means", means, "--blocks", os.path.join(data, "blocks.csv"), "--phenotypes",
                os.path.join(data, "sample_info.tsv"), "--trait", "group", "--covariates",
                "age,sex,bmi,batch,cells", "--out", os.path.join(data, out)]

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


if __name__ == "__main__":
    main()
