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
import os
import shutil
import sys

from timing import against_zcat, prepared_sites, print_machine, run_once, same_trees, thread_setting


def main():
    data, rounds, prepare = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    threads, env = thread_setting()
    gz_mb = os.path.getsize(os.path.join(data, "matrix.csv.gz")) / 1e6
    out = os.path.join(data, "out")
    args = ["--matrix", "matrix.csv.gz", "--manifest", "manifest.csv"]
    argv = [prepare] + args + ["out"]
    print("== matrix: matrix.csv.gz, %.1f MB compressed, with an Illumina-style manifest; %d rounds" % (gz_mb, rounds))
    print_machine(threads)

    one = os.path.join(data, "out-1thread")
    shutil.rmtree(one, ignore_errors=True)
    shutil.rmtree(out, ignore_errors=True)
    run_once([prepare] + args + ["out-1thread"], data, dict(os.environ, CPGBLOCKS_THREADS="1"))
    run_once(argv, data, env)
    names = same_trees(one, out, threads)
    out_mb = sum(os.path.getsize(os.path.join(out, n)) for n in names) / 1e6
    with open(os.path.join(out, "samples.txt")) as f:
        samples = len(f.read().split())
    chroms, sites = prepared_sites(out)
    print("   verified: 1 thread and %s threads wrote the same bytes in all %d output files (%.1f MB); "
          "%d samples, %d chromosomes, %d sites" % (threads, len(names), out_mb, samples, len(chroms), sites))

    zcat = ["sh", "-c", "exec zcat matrix.csv.gz > /dev/null"]
    against_zcat(data, rounds, zcat, "prepare", argv, env, "values", samples * sites, 1.2, 512.0, fresh=out)
    shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
