"""The study's report: one self-contained HTML page, every figure embedded as
a PNG data URI, so that it reads offline and travels as a single file.

Run by Snakemake's script: directive (the `snakemake` object gives inputs,
output, params and log).
"""
import base64
import collections
import csv
import datetime
import html
import io
import math
import os
import platform
import re
import statistics
import subprocess
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import annotate  # noqa: E402
import findings  # noqa: E402

ONE = "#c7a252"
MULTI = "#2f6c8f"


def read_blocks(path):
    """Per chromosome: its blocks, its one-site blocks and the (sel_size, width_bp,
    meanCor) of its multi-site blocks. Most blocks of a study have one site and
    end their row with ",1,-1": those are only counted."""
    with open(path, "rb") as f:
        f.readline()
        rows = f.read().split(b"\n")
    if rows and rows[-1] == b"":
        rows.pop()
    per = collections.OrderedDict()
    start = 0
    while start < len(rows):
        chrom = rows[start][: rows[start].index(b",")]
        prefix = chrom + b","
        # A chromosome's rows are one run: its end by bisection.
        lo, hi = start + 1, len(rows)
        while lo < hi:
            mid = (lo + hi) // 2
            if rows[mid].startswith(prefix):
                lo = mid + 1
            else:
                hi = mid
        multi = []
        for row in rows[start:lo]:
            if row.endswith(b",1,-1"):
                continue
            _c, _nr, begin, end, _all, sel, cor = row.split(b",")
            if int(sel) > 1:
                multi.append((int(sel), int(end) - int(begin) + 1, float(cor)))
        per[chrom.decode()] = (lo - start, lo - start - len(multi), multi)
        start = lo
    return per
def read_summary(path):
    """Per sample of the study: (covered, imputed) summed over the chromosomes;
    and the samples prepare left out for having no value (nothing covered and
    nothing imputed anywhere)."""
    per = collections.OrderedDict()
    with open(path, newline="") as f:
        rows = csv.DictReader(f, delimiter="\t")
        for r in rows:
            c, i = per.get(r["sample"], (0, 0))
            per[r["sample"]] = (c + int(r["sites_covered"]), i + int(r["sites_imputed"]))
    left_out = [s for s, (c, i) in per.items() if c + i == 0]
    for s in left_out:
        del per[s]
    return per, left_out


def left_out_note(samples):
    if not samples:
        return ""
    return (f"<p>Left out by prepare, with no value at any site: {len(samples)} "
            f"sample{'s' if len(samples) > 1 else ''} ({html.escape(', '.join(samples))}).</p>")


def png(fig):
    buf = io.BytesIO()
    fig.savefig(buf, format="png", dpi=100, bbox_inches="tight")
    plt.close(fig)
    return base64.b64encode(buf.getvalue()).decode("ascii")


def figure(title, caption, fig):
    return (
        f'<figure><h3>{html.escape(title)}</h3>'
        f'<img alt="{html.escape(title)}" src="data:image/png;base64,{png(fig)}">'
        f"<figcaption>{html.escape(caption)}</figcaption></figure>"
    )


def blocks_per_chromosome(per):
    names = list(per)
    multi = [len(per[c][2]) for c in names]
    one = [per[c][1] for c in names]
    fig, ax = plt.subplots(figsize=(max(6, 0.4 * len(names) + 2), 3.5))
    ax.bar(names, multi, color=MULTI, label="multi-site blocks")
    ax.bar(names, one, bottom=multi, color=ONE, label="one-site blocks")
    ax.set_xlabel("chromosome")
    ax.set_ylabel("blocks")
    ax.legend(frameon=False)
    return fig


def histogram(values, xlabel, log_x=False, bins=40):
    fig, ax = plt.subplots(figsize=(6, 3.5))
    values = numpy.asarray(values, dtype=float)
    if len(values):
        if log_x:
            lo, hi = max(min(values), 1), max(max(values), 2)
            edges = [lo * (hi / lo) ** (k / bins) for k in range(bins + 1)]
            ax.hist(values, bins=edges, color=MULTI)
            ax.set_xscale("log")
        else:
            ax.hist(values, bins=bins, color=MULTI)
    else:
        ax.text(0.5, 0.5, "no multi-site block", ha="center", va="center", transform=ax.transAxes)
    ax.set_xlabel(xlabel)
    ax.set_ylabel("blocks")
    return fig


def selected_share(per):
    names = list(per)
    share = []
    for c in names:
        _n, one, multi = per[c]
        in_multi = sum(b[0] for b in multi)
        share.append(100.0 * in_multi / (one + in_multi) if one + in_multi else 0.0)
    fig, ax = plt.subplots(figsize=(max(6, 0.4 * len(names) + 2), 3.5))
    ax.bar(names, share, color=MULTI)
    ax.set_ylim(0, 100)
    ax.set_xlabel("chromosome")
    ax.set_ylabel("% of selected sites in multi-site blocks")
    return fig


def imputed_share(summary):
    names = list(summary)
    share = [100.0 * i / (c + i) if c + i else 0.0 for c, i in summary.values()]
    fig, ax = plt.subplots(figsize=(max(6, min(0.3 * len(names) + 2, 16)), 3.5))
    ax.bar(range(len(names)), share, color=MULTI)
    if len(names) <= 60:
        ax.set_xticks(range(len(names)))
        ax.set_xticklabels(names, rotation=90, fontsize=7)
    else:
        ax.set_xlabel(f"{len(names)} samples, in sample sheet order")
    ax.set_ylabel("% of values imputed")
    return fig


def version_of(program):
    try:
        out = subprocess.run([program, "--version"], capture_output=True, text=True, timeout=30)
        return (out.stdout.strip() or out.stderr.strip()).splitlines()[0]
    except (OSError, IndexError, subprocess.SubprocessError):
        return "not found"


def snakemake_version():
    """The running Snakemake's version: its module is loaded already (a second
    Snakemake started for --version would take half a second)."""
    module = sys.modules.get("snakemake")
    version = getattr(module, "__version__", None)
    return str(version) if version else version_of("snakemake")


def table(rows, header=None):
    out = ["<table>"]
    if header:
        out.append("<tr>" + "".join(f"<th>{html.escape(str(h))}</th>" for h in header) + "</tr>")
    for r in rows:
        out.append("<tr>" + "".join(f"<td>{html.escape(str(v))}</td>" for v in r) + "</tr>")
    out.append("</table>")
    return "\n".join(out)


def flatten(config, prefix=""):
    for key, value in config.items():
        if isinstance(value, dict):
            yield from flatten(value, f"{prefix}{key}.")
        elif isinstance(value, (list, tuple)):
            yield f"{prefix}{key}", ", ".join(str(v) for v in value)
        else:
            yield f"{prefix}{key}", "" if value is None else value


PRIOR_LINE = re.compile(r"^cpgblocks-assoc: empirical Bayes prior: d0 (\S+), s0\^2 (\S+)$")


def first_match(log, pattern):
    """The first line of the log that the pattern matches, as a match, or
    None (also for a log that cannot be read)."""
    try:
        with open(log, errors="replace") as f:
            for line in f:
                m = pattern.match(line.rstrip("\r\n"))
                if m:
                    return m
    except OSError:
        pass
    return None


def read_prior(log):
    """d0 and s0^2 as cpgblocks-assoc --ebayes told them on standard error,
    or None when the log holds no such line."""
    m = first_match(log, PRIOR_LINE)
    return (float(m.group(1)), float(m.group(2))) if m else None


CONSENSUS_LINE = re.compile(r"^cpgblocks-assoc: consensus correlation within (.*): (\S+) over (\d+) blocks$")


def read_consensus(log):
    """The consensus correlation within the groups and the number of blocks it was
    estimated over, as cpgblocks-assoc --block-by told them, or None."""
    m = first_match(log, CONSENSUS_LINE)
    return (float(m.group(2)), int(m.group(3))) if m else None


def grouping_words(block_by, correlation, log):
    """The sentence on correlated samples: their grouping and the correlation within it,
    estimated or given; "" when the samples are independent."""
    if not block_by:
        return ""
    words = (f" Samples sharing a value of <b>{html.escape(block_by)}</b> are taken as correlated "
             f"(<code>association.block_by: {html.escape(block_by)}</code>): each block is fitted by generalised "
             "least squares with ")
    if correlation is not None:
        return words + (f"the correlation within {html.escape(block_by)} given as {correlation:.4g} "
                        "(<code>association.correlation</code>).")
    consensus = read_consensus(log)
    if consensus is None:
        sys.stderr.write(f"report: no line of the consensus correlation in {log}\n")
        return words + (f"the consensus correlation within {html.escape(block_by)}, whose value is not in "
                        f"<code>{html.escape(log)}</code>.")
    rho, blocks = consensus
    return words + (f"the consensus correlation within {html.escape(block_by)} of {rho:.4g}, estimated over "
                    f"{blocks} block{'' if blocks == 1 else 's'} as limma's duplicateCorrelation does.")


PERMUTATION_LINE = re.compile(
    r"^cpgblocks-assoc: (\d+) permutations \((?:seed (\d+)|from (.*))\): (\d+) blocks? at p_fwer < 0\.05; "
    r"under permutation, median genomic inflation lambda ((?:at most )?\S+), median blocks at FDR < 0\.05: "
    r"((?:at least )?[^ ]+)(?: \(bounds: .*\))?$")


def read_permutation_line(log):
    """What cpgblocks-assoc told of its permutations on standard error: {n, seed, file,
    fwer_blocks, lambda, fdr_blocks} (numbers as it wrote them), or None."""
    m = first_match(log, PERMUTATION_LINE)
    return dict(zip(("n", "seed", "file", "fwer_blocks", "lambda", "fdr_blocks"), m.groups())) if m else None


def calibration_section(sm, rows, levels, hits, lam):
    """The permutations' verdict on the fit's p-values, or "" without permutations."""
    if not sm.params.permutations or not rows:
        return ""
    perms, bins = findings.read_permutation_summary(sm.input.permutations)
    told = read_permutation_line(sm.params.associate_log)
    fwer = [r for r in rows if r.get("p_fwer", 1.0) < findings.FDR]
    if told is None:
        sys.stderr.write(f"report: no line of the permutations in {sm.params.associate_log}; "
                         f"their numbers are taken from {sm.input.permutations}\n")
        told = {"n": str(len(perms)), "seed": str(sm.params.seed), "file": None, "fwer_blocks": str(len(fwer)),
                "lambda": ("at most " if any(p[3] for p in perms) else "") +
                "%.4f" % statistics.median(p[0] for p in perms),
                "fdr_blocks": ("at least " if any(p[4] for p in perms) else "") +
                "%g" % statistics.median(p[1] for p in perms)}
    drawn = (f"seed {html.escape(told['seed'])}" if told["file"] is None else
             f"from <code>{html.escape(told['file'])}</code>")
    trait = html.escape(sm.params.trait)
    bounded = sum(1 for p in perms if p[3] or p[4])
    bounds_said = "" if not bounded else (
        f" For {bounded} of the permutations these are bounds, not values: a permutation keeps only its largest "
        "statistics (memory stays small however many permutations), too few here to place its median or its count "
        "exactly; its &lambda; is at most, its count at least the number given, and the figure below counts it so.")
    min_ps = sorted(p[2] for p in perms)
    fifth = min_ps[max(0, math.ceil(0.05 * len(min_ps)) - 1)] if min_ps else math.nan
    parts = [
        "<h2>Calibration</h2>",
        f"<p>{html.escape(told['n'])} permutations of <b>{trait}</b> ({drawn}; Freedman-Lane: the residuals of the "
        "fit on the covariates alone permuted over the samples), every block refitted in each. Each block's "
        "<code>p_perm</code> is the share of permutations in which its own statistic was at least as extreme; its "
        "<code>p_fwer</code> the share whose smallest p over every block was at most its p, a family-wise error "
        f"rate. <b>{html.escape(told['fwer_blocks'])}</b> block{'' if told['fwer_blocks'] == '1' else 's'} at "
        f"p_fwer &lt; 0.05 (one permutation in twenty had a smallest p of {fifth:.3g} or less: blocks with p below "
        "about that reach p_fwer &lt; 0.05).</p>",
        f"<p>Under permutation the median genomic inflation &lambda; is <b>{html.escape(told['lambda'])}</b> "
        f"(observed: {lam:.3f}), and the median number of blocks at FDR &lt; 0.05 is "
        f"<b>{html.escape(told['fdr_blocks'])}</b> (observed: {hits}). A calibrated test has &lambda; near 1 and no "
        "block at FDR &lt; 0.05 in most permutations: its p-values and FDR mean what they say. A &lambda; under "
        "permutation well away from 1, or permutations that routinely pass blocks, say that the fit's assumptions "
        "fail for these data (skewed or bounded means, outlying samples, too few samples for the design): then "
        f"trust p_perm and p_fwer over p and fdr.{bounds_said}</p>",
        figure("QQ plot against the permutations", "Observed -log10 p of every block against the same quantile of "
               "the p-values of every block in every permutation (the null these data give). Calibrated and with "
               "findings: the points lie on the dashed diagonal and leave it upwards only at the top. Points above "
               "the diagonal all along: the observed p-values are smaller than chance would give these data "
               "everywhere (a missing covariate, a batch confounded with the trait). The grey line is where the "
               "textbook uniform p-values would lie on the same axis: on the diagonal when the test's own p-values "
               "are right under permutation; below it when they are too small.",
               findings.permutation_qq(rows, bins)),
        figure("Blocks at FDR < 0.05 under permutation", "How many permutations passed how many blocks at FDR "
               "< 0.05 (Benjamini-Hochberg), and the observed number (red). Calibrated: nearly every permutation "
               "passes none (at most one in twenty passes any), and real findings put the observed count to the "
               "right of them all.", findings.fdr_blocks_plot(perms, hits)),
    ]
    if fwer:
        fwer.sort(key=lambda r: (r["p_fwer"], r["p"], r["chrom"], r["begin"]))
        stats = ["F"] if levels else ["estimate"]
        shown = [(i, f"{r['chrom']}:{r['begin']}-{r['end']}", r["sel_size"],
                  "%.4g" % (r["F"] if levels else r["estimate"]), "%.3g" % r["p"], "%.3g" % r["p_perm"],
                  "%.3g" % r["p_fwer"], "%.3g" % r["fdr"], findings.nearest_words(r))
                 for i, r in enumerate(fwer[:20], 1)]
        parts.append("<h3>Blocks at p_fwer &lt; 0.05</h3>")
        parts.append(table(shown, ["rank", "block", "sites"] + stats + ["p", "p_perm", "p_fwer", "fdr",
                                                                        "nearest feature"]))
        if len(fwer) > 20:
            parts.append(f"<p>And {len(fwer) - 20} more, in <code>associations.tsv.gz</code>.</p>")
    else:
        parts.append("<p>No block reaches p_fwer &lt; 0.05.</p>")
    return "".join(parts)


def method_words(method, block_by, log, f_test):
    """The sentence naming the test and the fit it rests on, with the prior of an empirical
    Bayes run. Correlated samples (block_by) make every fit generalised least squares,
    whichever the method."""
    test = "F" if f_test else "t"
    fit = "generalised least squares" if block_by else "ordinary least squares"
    if method != "ebayes":
        return f"Method: {fit} {test} test (<code>association.method: ols</code>)."
    words = (f"Method: limma's empirical Bayes moderated {test} test of {fit} fits "
             "(<code>association.method: ebayes</code>), each block's residual variance shrunk towards a prior "
             "estimated from every block tested: ")
    prior = read_prior(log)
    if prior is None:
        sys.stderr.write(f"report: no line of the empirical Bayes prior in {log}\n")
        return words + f"its values are not in <code>{html.escape(log)}</code>."
    d0, s02 = prior
    if d0 == float("inf"):
        return words + (f"prior degrees of freedom d0 = &infin; and prior variance s0&sup2; = {s02:.4g} "
                        "(the blocks' variances vary no more than chance would: every block's variance is "
                        "the prior's).")
    return words + f"prior degrees of freedom d0 = {d0:.4g} and prior variance s0&sup2; = {s02:.4g}."


def fit_samples(sm, info, ids):
    """The trait's values of the samples a fit can use: those of the means
    with the trait, every covariate and, with correlated samples, a group."""
    columns = [sm.params.trait] + list(sm.params.covariates) + ([sm.params.block_by] if sm.params.block_by else [])
    values = []
    for s in ids:
        row = info.get(s, {})
        if not any(findings.is_missing(row.get(c)) for c in columns):
            values.append(row[sm.params.trait])
    return values


def levels_shown(values, levels):
    """The F test's levels in the per-block box plots: the reference, then
    the levels of the estimates; the reference found from the samples."""
    reference = findings.reference_level(values, levels)
    if reference is not None:
        return reference, [reference] + list(levels)
    seen = sorted({v for v in values if not findings.is_missing(v)})
    if seen and all(findings.number(v) is not None for v in seen):
        seen.sort(key=findings.number)
    return None, seen


def means_header(path):
    with findings.open_text(path) as f:
        return f.readline().rstrip("\r\n").split("\t")[1:]


def findings_section(sm):
    """The findings of the association step, or "" when the study has none."""
    if not sm.params.trait:
        return ""
    rows, levels = findings.read_associations(sm.input.associations)
    f_test = bool(levels)
    trait = sm.params.trait
    method = (method_words(sm.params.method, sm.params.block_by, sm.params.associate_log, f_test) +
              grouping_words(sm.params.block_by, sm.params.correlation, sm.params.associate_log))
    if not rows:
        return f"<h2>Findings</h2><p>No block was tested against {html.escape(trait)}.</p><p>{method}</p>"
    info = findings.read_sample_info(sm.input.sample_info)
    reference, box_levels = (levels_shown(fit_samples(sm, info, means_header(sm.input.means)), levels)
                             if f_test else (None, None))
    ps = [r["p"] for r in rows]
    hits = sum(1 for r in rows if r["fdr"] < findings.FDR)
    lam = findings.genomic_lambda(ps)
    covariates = ", ".join(sm.params.covariates) or "none"
    parts = [
        f"<h2>Findings</h2><p>{len(rows)} blocks tested against <b>{html.escape(trait)}</b> "
        f"(covariates: {html.escape(covariates)}; blocks with at least {sm.params.min_sites} selected sites"
        f"{'; M-values' if sm.params.m_values else ''}): <b>{hits}</b> at FDR &lt; 0.05; genomic inflation "
        f"&lambda; = {lam:.3f}. The table is <code>associations.tsv.gz</code>"
        f"{' (with each block&#39;s nearest feature: <code>associations.annotated.tsv.gz</code>)' if sm.params.annotated else ''}.</p>",
        f"<p>{method}</p>",
    ]
    if f_test:
        plural = "s" if len(levels) > 1 else ""
        parts.append(f"<p><b>{html.escape(trait)}</b> is tested as {len(levels) + 1} levels: per block, one F test "
                     f"of the difference{plural} of {others_words(levels)} from the reference level "
                     f"{level_words(reference)}, together. Each level's estimate is its mean difference from the "
                     "reference, adjusted for the covariates.</p>")
    parts += [
        figure("Manhattan plot", "Every block tested: -log10 p at its middle along the genome, chromosomes "
               "alternating in colour; the dashed line is the p below which blocks pass FDR 0.05 "
               "(Benjamini-Hochberg)" + ("" if findings.fdr_line(rows) else "; no block passes it") + ".",
               findings.manhattan(rows)),
        figure("QQ plot", "Observed against expected -log10 p under no association. Points on the diagonal "
               "with a few above it at the top are what a study with some findings looks like; a whole curve "
               "above it (lambda well over 1) points to inflation, e.g. a missing covariate.",
               findings.qq(rows)),
    ]
    if f_test:
        parts.append(figure("F against p", "The F statistic of each block (its levels' differences together; F "
                            "has no sign, the top table gives each level's estimate) against -log10 p; blocks at "
                            "FDR < 0.05 in red.", findings.f_plot(rows)))
    else:
        parts.append(figure("Volcano plot", "Estimate (the trait's coefficient: for a two-level trait the second "
                            "level's block mean minus the first's, adjusted for the covariates) against -log10 p; "
                            "blocks at FDR < 0.05 in red.", findings.volcano(rows)))
    top = findings.top_rows(rows, 20)
    parts.append("<h3>Top blocks</h3>")
    stats = ["F"] + [f"estimate {lv}" for lv in levels] if f_test else ["estimate"]
    parts.append(table(findings.top_table_rows(top, levels),
                       ["rank", "block", "sites"] + stats + ["p", "fdr"] + (["p_fwer"] if "p_fwer" in rows[0] else []) +
                       ["nearest feature"]))
    five = top[:5]
    keys = {f"{r['chrom']}:{r['begin']}-{r['end']}" for r in five}
    means = findings.block_means(sm.input.means, keys)
    ids = list(next(iter(means.values())).keys()) if means else []
    if f_test:
        shown = "by level, as box plots (not adjusted for the covariates)"
    else:
        two = {v.get(trait) for v in info.values() if not findings.is_missing(v.get(trait))}
        shown = ("by level, as box plots" if len(two) == 2 else
                 "with the least-squares line (not adjusted for the covariates)")
    region_levels = findings.trait_levels(info, trait, box_levels)
    windows = {id(r): (r["chrom"], r["begin"] - findings.REGION_FLANK, r["end"] + findings.REGION_FLANK)
               for r in five}
    neighbours = findings.blocks_near(sm.input.blocks, list(windows.values()))
    features = (annotate.features(sm.input.annotation, {r["chrom"] for r in five})
                if sm.params.annotated else None)
    for i, r in enumerate(five, 1):
        key = f"{r['chrom']}:{r['begin']}-{r['end']}"
        where = f"{key}, {r['sel_size']} sites, p = {r['p']:.3g}"
        heat, region, read = block_sites(sm.params.prepared, ids, r)
        parts.append(figure(f"Block {i}: correlations of its sites", f"{where}. Pearson correlations over the "
                            "samples between its sites and up to 10 sites on either side (prepared values); the "
                            "block is outlined.",
                            findings.correlation_heatmap(sm.params.prepared, ids, r, read, heat)))
        parts.append(figure(f"Block {i}: block mean against {trait}", f"{where}. Each sample's block mean "
                            f"{shown}.", findings.mean_vs_trait(means.get(key, {}), info, trait, box_levels)))
        parts.append(region_figure(sm, i, r, ids, info, region_levels, neighbours[windows[id(r)]],
                                   None if features is None else [f for f in features if f[0] == r["chrom"]],
                                   region, read))
    parts.append(calibration_section(sm, rows, levels, hits, lam))
    return "".join(parts)


def block_sites(prepared, ids, r):
    """The sites of a top block's heatmap and of its region plot (site_window's and
    region_window's answers), and a reader of their prepared values that reads every
    sample's file once for both."""
    heat = findings.site_window(prepared, r["chrom"], r["begin"], r["end"])
    region = findings.region_window(prepared, r)
    spans = [w for w in (heat, region) if w is not None]
    if not spans:
        return heat, region, findings.site_values
    return heat, region, findings.union_reader(spans[0][0], ids, min(w[2] for w in spans), max(w[3] for w in spans))


def region_figure(sm, i, r, ids, info, levels, neighbours, features, w, read):
    """The figure "Block i: region": the block and 2 kb on either side along the genome
    (w: region_window's answer)."""
    key = f"{r['chrom']}:{r['begin']}-{r['end']}"
    title = f"{key}: p = {r['p']:.3g}, fdr = {r['fdr']:.3g}"
    if "p_fwer" in r:
        title += f", p_fwer = {r['p_fwer']:.3g}"
    trait = sm.params.trait
    kb = findings.REGION_FLANK / 1000
    shown = ("coloured by level, and each level's mean per site as a line" if levels is not None else
             f"and below, each site's Pearson correlation with {trait} over the samples that have it")
    caption = (f"{key}, {r['sel_size']} sites, and {kb:g} kb on either side: each sample's prepared value at "
               f"every site as a faint point, {shown}. The block is shaded; the other multi-site blocks nearby "
               "are grey between dashed borders.")
    if features is not None:
        caption += (" Below, the annotation's features over the region with their names; the block's nearest "
                    "feature, when further away, at the edge with its distance.")
    if w is None:
        sys.stderr.write(f"report: the sites of block {key} are not in the prepared files under "
                         f"{sm.params.prepared}\n")
        fig, ax = plt.subplots(figsize=(9, 2))
        ax.text(0.5, 0.5, "the block's sites are not in the prepared files", ha="center", va="center",
                transform=ax.transAxes)
        ax.set_axis_off()
        return figure(f"Block {i}: region", caption, fig)
    cov, coords, lo, hi = w
    values = read(cov, ids, lo, hi)
    return figure(f"Block {i}: region", caption,
                  findings.region_plot(coords, values, ids, info, trait, levels, r, neighbours, features, title))


def others_words(levels):
    """The levels with an estimate, named when they are few."""
    if len(levels) > 6:
        return f"the {len(levels)} other levels"
    named = [f"<b>{html.escape(lv)}</b>" for lv in levels]
    return named[0] if len(named) == 1 else ", ".join(named[:-1]) + " and " + named[-1]


def level_words(reference):
    if reference is None:
        return "(not found among the samples' values)"
    return f"<b>{html.escape(reference)}</b>"


def correlation_words(config, adjust_for):
    """What meanCor is a mean of, after the config's blocks section."""
    blocks = config.get("blocks") or {}
    words = "Spearman (rank)" if str(blocks.get("correlation") or "pearson") == "spearman" else "Pearson"
    if adjust_for:
        return words + " correlation of the residuals after a fit on " + ", ".join(adjust_for)
    return words + " correlation"


def main(sm):
    config = dict(sm.params.config)
    per = read_blocks(sm.input.blocks)
    summary, left_out = read_summary(sm.input.summary)
    multi = [b for _n, _one, m in per.values() for b in m]
    n_blocks = sum(n for n, _one, _m in per.values())

    counts = []
    for c, (n, one, m) in per.items():
        counts.append((c, n, one, len(m), one + sum(b[0] for b in m),
                       f"{sum(b[2] for b in m) / len(m):.3f}" if m else "-"))

    cor_words = correlation_words(config, list(sm.params.adjust_for))
    figures = [
        figure("Blocks per chromosome", "Multi-site blocks and one-site blocks (a selected site that "
               "correlated with neither neighbour).", blocks_per_chromosome(per)),
        figure("Selected sites per block", "Multi-site blocks; the sites a block's means are taken over.",
               histogram([b[0] for b in multi], "selected sites per block (log scale)", log_x=True)),
        figure("Block width", "Multi-site blocks, first to last site in base pairs.",
               histogram([b[1] for b in multi], "block width in bp (log scale)", log_x=True)),
        figure("Mean correlation of the blocks", f"Multi-site blocks: mean {cor_words} over "
               "all pairs of their sites (meanCor).", histogram([b[2] for b in multi], "meanCor")),
        figure("Selected sites inside multi-site blocks", "Per chromosome, the share of the selected "
               "sites that lie in a block of two or more sites.", selected_share(per)),
        figure("Imputed values per sample", "Per sample, the share of its values over the study's sites "
               "that prepare imputed (site not covered in that sample), from prepare_summary.tsv.",
               imputed_share(summary)),
    ]

    bin_dir = sm.params.bin
    versions = [
        ("cpgblocks", version_of(os.path.join(bin_dir, "cpgblocks"))),
        ("cpgblocks-prepare", version_of(os.path.join(bin_dir, "cpgblocks-prepare"))),
        ("cpgblocks-merge", version_of(os.path.join(bin_dir, "cpgblocks-merge"))),
        ("cpgblocks-assoc", version_of(os.path.join(bin_dir, "cpgblocks-assoc"))),
        ("Snakemake", snakemake_version()),
        ("Python", platform.python_version()),
        ("matplotlib", matplotlib.__version__),
    ]
    params = [("cpgblocks options", sm.params.options or "none")] + list(flatten(config))
    found = findings_section(sm)

    page = f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<title>cpgblocks study report</title>
<style>
body {{ font-family: sans-serif; max-width: 60em; margin: 2em auto; color: #222; }}
table {{ border-collapse: collapse; margin: 1em 0; }}
td, th {{ border: 1px solid #bbb; padding: 0.2em 0.6em; text-align: left; }}
figure {{ margin: 2em 0; }} figcaption {{ color: #555; font-size: 0.9em; }}
img {{ max-width: 100%; }}
</style></head><body>
<h1>cpgblocks study report</h1>
<p>{n_blocks} blocks over {len(per)} chromosomes and {len(summary)} samples;
{len(multi)} multi-site blocks. Written {datetime.datetime.now().strftime("%Y-%m-%d %H:%M")}.</p>
{left_out_note(left_out)}
<h2>Blocks per chromosome</h2>
{table(counts, ["chromosome", "blocks", "one-site", "multi-site", "selected sites", "mean meanCor (multi-site)"])}
<h2>Figures</h2>
{"".join(figures)}
{found}
<h2>Parameters</h2>
{table(params, ["setting", "value"])}
<h2>Programs</h2>
{table(versions, ["program", "version"])}
</body></html>
"""
    with open(sm.output[0], "w") as f:
        f.write(page)


if __name__ == "__main__":
    # Under Snakemake's script: directive the `snakemake` object is a global.
    sys.stderr = open(snakemake.log[0], "w")  # noqa: F821
    main(snakemake)  # noqa: F821
