#!/usr/bin/python3
"""Snakemake cluster-status command for SLURM without an accounting database.

    status.py JOBID     prints success, running or failed

The controller knows a job while it runs and for a while after (MinJobAge);
after that the job completion log (JobCompType=jobcomp/filetxt) or sacct,
where the cluster has them, tell how it ended.
"""
import re
import subprocess
import sys

FAILED = {"BOOT_FAIL", "CANCELLED", "DEADLINE", "FAILED", "NODE_FAIL", "OUT_OF_MEMORY", "PREEMPTED", "TIMEOUT"}


def verdict(state):
    state = state.split()[0].rstrip("+") if state else ""
    if state == "COMPLETED":
        return "success"
    if state in FAILED:
        return "failed"
    return "running"


def run(argv):
    try:
        p = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.SubprocessError):
        return None
    return p.stdout if p.returncode == 0 else None


def from_controller(job):
    out = run(["scontrol", "-o", "show", "job", job])
    m = re.search(r"\bJobState=(\S+)", out or "")
    return m.group(1) if m else None


def from_jobcomp(job):
    config = run(["scontrol", "show", "config"]) or ""
    if not re.search(r"^JobCompType\s*=\s*jobcomp/filetxt", config, re.M):
        return None
    m = re.search(r"^JobCompLoc\s*=\s*(\S+)", config, re.M)
    if not m:
        return None
    state = None
    try:
        with open(m.group(1)) as f:
            for line in f:
                if re.search(r"\bJobId=%s\b" % re.escape(job), line):
                    s = re.search(r"\bJobState=(\S+)", line)
                    state = s.group(1) if s else state
    except OSError:
        return None
    return state


def from_sacct(job):
    out = run(["sacct", "-X", "-n", "-P", "-j", job, "-o", "State"])
    lines = [line.strip() for line in (out or "").splitlines() if line.strip()]
    return lines[0] if lines else None


def main():
    job = sys.argv[1].split(";")[0].strip()
    for source in (from_controller, from_jobcomp, from_sacct):
        state = source(job)
        if state:
            print(verdict(state))
            return
    # Known nowhere: still being registered, or the controller is busy.
    print("running")


if __name__ == "__main__":
    main()
