"""The command line every data generator of run.sh shares, and its jobs."""
import multiprocessing
import os
import shutil
import sys


def generator_main(program, workloads, write_data):
    """`program <workload> <directory>`: write_data(workload, folder) into a
    folder beside the directory, then moved into place, so that an
    interrupted run never leaves a data set that looks complete."""
    if len(sys.argv) != 3 or sys.argv[1] not in workloads:
        sys.stdout.write("usage: %s <%s> <directory>\n" % (program, "|".join(workloads)))
        return 2
    name, root = sys.argv[1], sys.argv[2]
    tmp = root.rstrip("/") + ".tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    write_data(name, tmp)
    shutil.rmtree(root, ignore_errors=True)
    os.rename(tmp, root)
    return 0


def run_jobs(fn, jobs, parallel_above, chunksize=1):
    """fn(job) for every job: on two processes when there are more than
    parallel_above jobs, else one after the other (each job writes its own
    file, so the data are the same either way)."""
    if len(jobs) > parallel_above:
        with multiprocessing.Pool(2) as pool:
            pool.map(fn, jobs, chunksize=chunksize)
    else:
        for j in jobs:
            fn(j)
