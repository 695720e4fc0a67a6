#!/usr/bin/python3
"""Checks the report's sentence on the method for every kind of fit the
association step runs: ols or ebayes, samples independent or grouped by
block_by with the correlation given or estimated, a t or an F test. Grouped
samples are fitted by generalised least squares whatever the method, and the
report must not call that fit ordinary.

    check_method_words.py SCRATCH_DIR
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import report  # noqa: E402

# What cpgblocks-assoc tells on standard error, as the associate job's log holds it.
PRIOR = "cpgblocks-assoc: empirical Bayes prior: d0 4.5, s0^2 0.0123\n"
CONSENSUS = "cpgblocks-assoc: consensus correlation within subject: 0.25 over 12 blocks\n"

# method, block_by, correlation, log, F test; words the sentence must hold.
CASES = [
    ("ols", "", None, "", False, ["Method: ordinary least squares t test (<code>association.method: ols</code>)."]),
    ("ols", "", None, "", True, ["Method: ordinary least squares F test"]),
    ("ols", "subject", 0.3, "", False,
     ["Method: generalised least squares t test (<code>association.method: ols</code>).",
      "fitted by generalised least squares with the correlation within subject given as 0.3"]),
    ("ols", "subject", None, CONSENSUS, True,
     ["Method: generalised least squares F test",
      "the consensus correlation within subject of 0.25, estimated over 12 blocks"]),
    ("ebayes", "", None, PRIOR, False,
     ["Method: limma's empirical Bayes moderated t test of ordinary least squares fits",
      "prior degrees of freedom d0 = 4.5 and prior variance s0&sup2; = 0.0123"]),
    ("ebayes", "", None, PRIOR, True, ["Method: limma's empirical Bayes moderated F test of ordinary least squares"]),
    ("ebayes", "subject", 0.3, PRIOR, False,
     ["Method: limma's empirical Bayes moderated t test of generalised least squares fits",
      "given as 0.3", "d0 = 4.5"]),
    ("ebayes", "subject", None, PRIOR + CONSENSUS, True,
     ["Method: limma's empirical Bayes moderated F test of generalised least squares fits",
      "the consensus correlation within subject of 0.25", "d0 = 4.5"]),
]


def main():
    log = os.path.join(sys.argv[1], "associate.log")
    problems = []
    for method, block_by, correlation, told, f_test, want in CASES:
        with open(log, "w") as f:
            f.write(told)
        words = (report.method_words(method, block_by, log, f_test) +
                 report.grouping_words(block_by, correlation, log))
        missing = [w for w in want if w not in words]
        if block_by and "ordinary" in words:
            missing.append("no word 'ordinary' for correlated samples")
        if missing:
            problems.append(f"{method}, block_by {block_by!r}, correlation {correlation}, "
                            f"{'F' if f_test else 't'}: {missing} not in: {words}")
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
