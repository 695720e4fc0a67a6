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
import os
import shutil
import sys

from timing import against_zcat, prepared_sites, print_machine, run_once, same_trees, thread_setting


def main():
    data, rounds, prepare = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    threads, env = thread_setting()
    with open(os.path.join(data, "samples.tsv")) as f:
        inputs = [line.rstrip("\n").split("\t")[1] for line in f if line.strip()]
    gz_mb = sum(os.path.getsize(os.path.join(data, p)) for p in inputs) / 1e6
    out = os.path.join(data, "out")
    argv = [prepare, "samples.tsv", "out"]

    print("== prepare: %d Bismark .cov.gz files, %.1f MB compressed; %d rounds" % (len(inputs), gz_mb, rounds))
    print_machine(threads)

    one = os.path.join(data, "out-1thread")
    shutil.rmtree(one, ignore_errors=True)
    shutil.rmtree(out, ignore_errors=True)
    run_once([prepare, "samples.tsv", "out-1thread"], data, dict(os.environ, CPGBLOCKS_THREADS="1"))
    run_once(argv, data, env)
    names = same_trees(one, out, threads)
    out_mb = sum(os.path.getsize(os.path.join(out, n)) for n in names) / 1e6
    chroms, sites = prepared_sites(out)
    print("   verified: 1 thread and %s threads wrote the same bytes in all %d output files (%.1f MB); "
          "%d chromosomes, %d sites in all" % (threads, len(names), out_mb, len(chroms), sites))

    # The last round's output is removed outside the timing: the run is
    # measured, not the freeing of 1 GB of files.
    zcat = ["sh", "-c", "exec zcat \"$@\" > /dev/null", "zcat"] + inputs
    against_zcat(data, rounds, zcat, "prepare", argv, env, "sample-sites", len(inputs) * sites, 0.5, 256.0, fresh=out)


if __name__ == "__main__":
    main()
