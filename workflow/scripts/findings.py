"""The report's findings: what cpgblocks-assoc found, as the figures people
look at (Manhattan, QQ, volcano), a table of the top blocks and, for the first
few, the correlations of their sites and their block means against the trait.
Used by report.py; figures are matplotlib figures for it to embed.

cpgblocks-assoc writes one of two tables: a t test of one coefficient
(estimate, se, t) or, for a trait of several levels, an F test of them
together (estimate_<level> per level but the reference, F). Whichever it
is, p and fdr are there.
"""
import csv
import gzip
import math
import os
import statistics
import sys
import warnings

import numpy as np
import matplotlib
import matplotlib.pyplot as plt
import matplotlib.ticker
from matplotlib.patches import Rectangle

EVEN = "#2f6c8f"
ODD = "#8fb3c9"
HIT = "#c0392b"
FDR = 0.05


def open_text(path):
    with open(path, "rb") as f:
        magic = f.read(2)
    return gzip.open(path, "rt", newline="") if magic == b"\x1f\x8b" else open(path, newline="")


def read_associations(path):
    """The rows of cpgblocks-assoc's table (annotated or not), numbers as
    floats, and the levels of an F test's estimates (empty for a t test)."""
    rows = []
    with open_text(path) as f:
        table = csv.DictReader(f, delimiter="\t")
        header = table.fieldnames or []
        levels = [k[len("estimate_"):] for k in header if k.startswith("estimate_")] if "F" in header else []
        floats = [k for k in ("estimate", "se", "t", "F", "p", "fdr", "p_perm", "p_fwer") if k in header]
        floats += ["estimate_" + lv for lv in levels]
        for r in table:
            for k in ("begin", "end", "blocknr", "sel_size", "n"):
                r[k] = int(r[k])
            for k in floats:
                r[k] = float(r[k])
            rows.append(r)
    return rows, levels


def minus_log10(p):
    return -math.log10(max(p, 1e-300))


def genomic_lambda(ps):
    """Median chi-square(1) statistic of the p-values over 0.454936, as cpgblocks-assoc computes it."""
    z = statistics.NormalDist()
    chi = [z.inv_cdf(1 - p / 2) ** 2 if 0 < p < 1 else (0.0 if p >= 1 else math.inf) for p in ps
           if not math.isnan(p)]
    return statistics.median(chi) / 0.454936 if chi else math.nan


def fdr_line(rows):
    """The p below which blocks pass FDR 0.05, or None when none does."""
    passing = [r["p"] for r in rows if r["fdr"] < FDR]
    return max(passing) if passing else None


def manhattan(rows):
    fig, ax = plt.subplots(figsize=(9, 3.8))
    offset, ticks, labels, chrom_order = 0, [], [], []
    by_chrom = {}
    for r in rows:
        by_chrom.setdefault(r["chrom"], []).append(r)
        if r["chrom"] not in chrom_order:
            chrom_order.append(r["chrom"])
    for k, c in enumerate(chrom_order):
        blocks = by_chrom[c]
        lo = min(b["begin"] for b in blocks)
        hi = max(b["end"] for b in blocks)
        xs = [offset + (b["begin"] + b["end"]) / 2 - lo for b in blocks]
        ax.scatter(xs, [minus_log10(b["p"]) for b in blocks], s=8, color=EVEN if k % 2 == 0 else ODD, linewidths=0)
        ticks.append(offset + (hi - lo) / 2)
        labels.append(c[3:] if c.startswith("chr") else c)
        offset += hi - lo + max(1, (hi - lo) // 20)
    line = fdr_line(rows)
    if line is not None:
        ax.axhline(minus_log10(line), color=HIT, linestyle="--", linewidth=1, label="FDR 0.05")
        ax.legend(frameon=False, loc="upper right")
    ax.set_xticks(ticks)
    ax.set_xticklabels(labels)
    ax.set_xlabel("chromosome")
    ax.set_ylabel("-log10 p")
    return fig


def qq(rows):
    ps = sorted(r["p"] for r in rows)
    m = len(ps)
    expected = [minus_log10((i + 0.5) / m) for i in range(m)]
    fig, ax = plt.subplots(figsize=(4.5, 4.5))
    ax.scatter(expected, [minus_log10(p) for p in ps], s=8, color=EVEN, linewidths=0)
    top = max(expected + [minus_log10(p) for p in ps] + [1.0])
    ax.plot([0, top], [0, top], color="#888", linewidth=1)
    ax.set_xlabel("expected -log10 p")
    ax.set_ylabel("observed -log10 p")
    ax.set_title("lambda = %.3f" % genomic_lambda(ps))
    return fig


def volcano(rows):
    fig, ax = plt.subplots(figsize=(6, 4.5))
    hit = [r for r in rows if r["fdr"] < FDR]
    rest = [r for r in rows if r["fdr"] >= FDR]
    ax.scatter([r["estimate"] for r in rest], [minus_log10(r["p"]) for r in rest], s=8, color=ODD, linewidths=0,
               label="FDR >= 0.05")
    if hit:
        ax.scatter([r["estimate"] for r in hit], [minus_log10(r["p"]) for r in hit], s=12, color=HIT, linewidths=0,
                   label="FDR < 0.05")
    ax.axvline(0, color="#888", linewidth=1)
    ax.set_xlabel("estimate (difference in block mean per unit of the trait)")
    ax.set_ylabel("-log10 p")
    ax.legend(frameon=False)
    return fig


def f_plot(rows):
    """The volcano plot's place for an F test: F has no sign, so F itself
    against -log10 p."""
    fig, ax = plt.subplots(figsize=(6, 4.5))
    hit = [r for r in rows if r["fdr"] < FDR]
    rest = [r for r in rows if r["fdr"] >= FDR]
    ax.scatter([r["F"] for r in rest], [minus_log10(r["p"]) for r in rest], s=8, color=ODD, linewidths=0,
               label="FDR >= 0.05")
    if hit:
        ax.scatter([r["F"] for r in hit], [minus_log10(r["p"]) for r in hit], s=12, color=HIT, linewidths=0,
                   label="FDR < 0.05")
    # Most blocks have F near 1 and a finding hundreds: on a log scale both show.
    if rows and all(r["F"] > 0 for r in rows):
        ax.set_xscale("log")
    ax.set_xlabel("F (the levels' differences together)")
    ax.set_ylabel("-log10 p")
    ax.legend(frameon=False)
    return fig


def top_rows(rows, k):
    return sorted(rows, key=lambda r: (r["p"], r["chrom"], r["begin"]))[:k]


def nearest_words(r):
    near = r.get("nearest_feature")
    return "-" if near is None else near if near == "NA" else f"{near} ({r['distance']} bp)"


def top_table_rows(top, levels=()):
    """Rank, block, sites, then the estimate (a t test) or F and each level's
    estimate (an F test of `levels`), p, fdr, p_fwer (with permutations) and the
    nearest feature."""
    out = []
    for i, r in enumerate(top, 1):
        if levels:
            stats = ["%.4g" % r["F"]] + ["%.4g" % r["estimate_" + lv] for lv in levels]
        else:
            stats = ["%.4g" % r["estimate"]]
        fwer = ["%.3g" % r["p_fwer"]] if "p_fwer" in r else []
        out.append(tuple([i, f"{r['chrom']}:{r['begin']}-{r['end']}", r["sel_size"]] + stats +
                         ["%.3g" % r["p"], "%.3g" % r["fdr"]] + fwer + [nearest_words(r)]))
    return out


def read_sample_info(path):
    """Per sample ID: its row as a dict; the separator told from the header as cpgblocks-assoc does."""
    with open_text(path) as f:
        first = f.readline()
        sep = "\t" if "\t" in first else ","
        header = next(csv.reader([first.rstrip("\r\n")], delimiter=sep))
        header = [h.strip() for h in header]
        rows = {}
        for r in csv.reader(f, delimiter=sep):
            if r and any(x.strip() for x in r):
                r = [x.strip() for x in r]
                rows[r[0]] = dict(zip(header, r))
    return rows


def is_missing(v):
    """The spellings cpgblocks-assoc and cpgblocks-prepare read as missing: empty, ., NA, NaN, NULL."""
    return v is None or v.lower() in ("", ".", "na", "nan", "null")


def number(v):
    try:
        x = float(v)
        return x if math.isfinite(x) else None
    except ValueError:
        return None


def block_means(path, keys):
    """Per block key chr:begin-end asked for: {sample: mean}, from one pass over the means."""
    found = {}
    with gzip.open(path, "rt") as f:
        ids = f.readline().rstrip("\n").split("\t")[1:]
        for line in f:
            key = line[:line.index("\t")]
            if key in keys:
                found[key] = dict(zip(ids, (float(v) for v in line.rstrip("\n").split("\t")[1:])))
                if len(found) == len(keys):
                    break
    return found


def level_key(levels):
    """How a sample's value is matched to a level: by number when every level
    is one (a code written 2 or 2.0 is the same level), else by its text."""
    if levels and all(number(lv) is not None for lv in levels):
        return number
    return lambda v: v


def reference_level(values, levels):
    """The F test's reference: the one value among the samples' `values`
    that has no estimate of its own, or None when that is not one value."""
    key = level_key(levels)
    named = {key(lv) for lv in levels}
    others = sorted({v for v in values if not is_missing(v) and key(v) not in named})
    if len({key(v) for v in others}) != 1:
        return None
    return others[0]


def box_plots(ax, xs, ys, levels):
    """One box per level, in the order given, with the samples over it."""
    key = level_key(levels)
    groups = [[y for x, y in zip(xs, ys) if key(x) == key(lv)] for lv in levels]
    ax.boxplot(groups, widths=0.5, showfliers=False)
    rng = np.random.default_rng(0)
    for k, g in enumerate(groups, 1):
        ax.scatter(k + rng.uniform(-0.12, 0.12, len(g)), g, s=12, color=EVEN, alpha=0.8, linewidths=0)
    ax.set_xticks(range(1, len(levels) + 1))
    ax.set_xticklabels(levels, rotation=90 if len(levels) > 6 else 0)


def mean_vs_trait(means, info, trait, levels=None):
    """Each sample's block mean against its trait: box plots per level (the
    given levels, in their order, for an F test; the two levels of a
    two-level trait), else a scatter with the least-squares line."""
    xs, ys = [], []
    for s, v in means.items():
        t = info.get(s, {}).get(trait)
        if not is_missing(t) and not math.isnan(v):
            xs.append(t)
            ys.append(v)
    fig, ax = plt.subplots(figsize=(max(4.5, 0.5 * len(levels or ()) + 1.5), 3.8))
    if not levels:
        levels = sorted(set(xs))
        if len(levels) != 2:
            levels = None
        elif all(number(x) is not None for x in levels):
            levels.sort(key=number)
    if levels:
        box_plots(ax, xs, ys, levels)
    else:
        nx = np.array([number(x) for x in xs], dtype=float)
        ny = np.array(ys)
        ax.scatter(nx, ny, s=12, color=EVEN, linewidths=0)
        if len(nx) > 2 and np.ptp(nx) > 0:
            slope, icept = np.polyfit(nx, ny, 1)
            grid = np.linspace(nx.min(), nx.max(), 2)
            ax.plot(grid, icept + slope * grid, color=HIT, linewidth=1.5)
    ax.set_xlabel(trait)
    ax.set_ylabel("block mean")
    return fig


def _first_existing(paths):
    for p in paths:
        if os.path.exists(p):
            return p
    return None


def site_window(prepared, chrom, begin, end, flank=10, most=80):
    """The prepared files of the block's chromosome and the site indices
    (into the site list) of the block and `flank` sites on either side."""
    short = chrom[3:] if chrom.startswith("chr") else chrom
    sel = _first_existing([os.path.join(prepared, "sel", f"chrom{n}.csv") for n in (short, chrom)])
    cov = _first_existing([os.path.join(prepared, "cov", f"chr{n}") for n in (short, chrom)])
    if sel is None or cov is None:
        return None
    coords, inside = [], []
    with open(sel) as f:
        next(f)
        for line in f:
            c = int(line.split(",", 1)[0])
            coords.append(c)
            if begin <= c <= end:
                inside.append(len(coords) - 1)
            elif c > end and (not inside or len(coords) - 1 - inside[-1] >= flank):
                break
    if not inside:
        return None
    lo = max(0, inside[0] - flank)
    hi = min(len(coords), inside[-1] + flank + 1)
    if hi - lo > most:  # a long block: its own sites, thinned to at most `most`
        lo, hi = inside[0], inside[-1] + 1
    return cov, coords, lo, hi, inside[0], inside[-1]


def site_values(cov, ids, lo, hi):
    """sites x samples values of site lines lo..hi-1 of every sample's prepared file."""
    m = np.full((hi - lo, len(ids)), np.nan)
    for k, sample in enumerate(ids):
        path = _first_existing([os.path.join(cov, f"{sample}.csv"), os.path.join(cov, f"{sample}.csv.gz")])
        if path is None:
            continue
        with open_text(path) as f:
            next(f)
            for i, line in enumerate(f):
                if i >= hi:
                    break
                if i >= lo:
                    v = number(line.rstrip("\r\n").split(",")[1])
                    m[i - lo, k] = np.nan if v is None else v
    return m


def union_reader(cov, ids, lo, hi):
    """site_values for any lines within lo..hi-1 of cov, from one read of every sample's
    file: a block's heatmap and region plot take their windows from it."""
    values = site_values(cov, ids, lo, hi)

    def read(cov_, ids_, a, b):
        if cov_ == cov and list(ids_) == list(ids) and lo <= a and b <= hi:
            return values[a - lo:b - lo]
        return site_values(cov_, ids_, a, b)
    return read


def correlation_heatmap(prepared, ids, r, read=site_values, window=False):
    """The heatmap of a block's sites and its neighbours'; window: site_window's answer
    when the caller has it already."""
    w = site_window(prepared, r["chrom"], r["begin"], r["end"]) if window is False else window
    fig, ax = plt.subplots(figsize=(5, 4.3))
    if w is None:
        sys.stderr.write(f"report: the sites of block {r['chrom']}:{r['begin']}-{r['end']} are not in the "
                         f"prepared files under {prepared}\n")
        ax.text(0.5, 0.5, "the block's sites are not in the prepared files", ha="center", va="center",
                transform=ax.transAxes)
        ax.set_axis_off()
        return fig
    cov, coords, lo, hi, first, last = w
    values = read(cov, ids, lo, hi)
    with np.errstate(invalid="ignore", divide="ignore"):
        cor = np.corrcoef(values)
    cor = np.atleast_2d(cor)
    image = ax.imshow(np.ma.masked_invalid(cor), cmap="RdBu_r", vmin=-1, vmax=1, interpolation="nearest")
    ax.add_patch(Rectangle((first - lo - 0.5, first - lo - 0.5), last - first + 1, last - first + 1, fill=False,
                           edgecolor="black", linewidth=2))
    step = max(1, (hi - lo) // 6)
    ticks = list(range(0, hi - lo, step))
    ax.set_xticks(ticks)
    ax.set_xticklabels([str(coords[lo + t]) for t in ticks], rotation=90, fontsize=7)
    ax.set_yticks(ticks)
    ax.set_yticklabels([str(coords[lo + t]) for t in ticks], fontsize=7)
    ax.set_xlabel(f"{r['chrom']} sites")
    fig.colorbar(image, ax=ax, label="Pearson correlation", shrink=0.8)
    return fig


# The region plots: a top block and this many base pairs on either side.
REGION_FLANK = 2000
# More faint points than this and each sample is no longer drawn (the means are still of all).
MOST_POINTS = 60000
PALETTE = ["#2f6c8f", "#c0392b", "#4d8b31", "#8e44ad", "#d68910", "#17a589", "#7f8c8d", "#a04000"]


def chromosome_files(prepared, chrom):
    """The site selection file and the CpG data folder of a chromosome of the table
    (chr7, or 7 as prepare may name it), or None."""
    short = chrom[3:] if chrom.startswith("chr") else chrom
    sel = _first_existing([os.path.join(prepared, "sel", f"chrom{n}.csv") for n in (short, chrom)])
    cov = _first_existing([os.path.join(prepared, "cov", f"chr{n}") for n in (short, chrom)])
    return None if sel is None or cov is None else (sel, cov)


def region_window(prepared, r, flank=REGION_FLANK):
    """The CpG data folder, the coordinates and the site lines lo..hi-1 of the sites within
    flank bp of the block, or None."""
    files = chromosome_files(prepared, r["chrom"])
    if files is None:
        return None
    sel, cov = files
    first, last = r["begin"] - flank, r["end"] + flank
    coords, lo = [], None
    with open(sel) as f:
        next(f)
        for i, line in enumerate(f):
            c = int(line.split(",", 1)[0])
            if c > last:
                break
            if c >= first:
                if lo is None:
                    lo = i
                coords.append(c)
    if not coords:
        return None
    return cov, coords, lo, lo + len(coords)


def blocks_near(path, windows):
    """Per window (chrom of the table, first, last): the (begin, end) of the multi-site
    blocks of blocks.csv that overlap it, in one pass over the table."""
    wanted = {}
    for w in windows:
        short = w[0][3:] if w[0].startswith("chr") else w[0]
        for name in {short, w[0]}:
            wanted.setdefault(name.encode(), []).append(w)
    found = {w: [] for w in windows}
    with open(path, "rb") as f:
        f.readline()
        for line in f:
            near = wanted.get(line[:line.find(b",")])
            if near is None:
                continue
            _c, _nr, begin, end, _all, sel, _cor = line.rstrip(b"\r\n").split(b",")
            if int(sel) < 2:
                continue
            for w in near:
                if int(begin) <= w[2] and int(end) >= w[1]:
                    found[w].append((int(begin), int(end)))
    return found


def trait_levels(info, trait, levels=None):
    """The levels a region plot draws a mean for: the given ones (an F test), the two of a
    two-level trait, else None (a numeric trait)."""
    if levels:
        return list(levels)
    seen = sorted({v.get(trait) for v in info.values() if not is_missing(v.get(trait))})
    if len(seen) != 2:
        return None
    if all(number(x) is not None for x in seen):
        seen.sort(key=number)
    return seen


def site_correlations(values, xs):
    """Each site's Pearson correlation over the samples with the trait xs (NaN: left out)."""
    out = np.full(values.shape[0], np.nan)
    for i, row in enumerate(values):
        ok = ~np.isnan(row) & ~np.isnan(xs)
        if ok.sum() > 2 and np.ptp(row[ok]) > 0 and np.ptp(xs[ok]) > 0:
            out[i] = np.corrcoef(row[ok], xs[ok])[0, 1]
    return out


def feature_track(ax, features, r, first, last):
    """The annotation's features over the window as bars with their names, stacked where
    they overlap; the block's nearest feature, when outside, as an arrow at the edge."""
    inside = sorted((max(a + 1, first), min(b, last), name, a + 1, b) for _c, a, b, name in features
                    if a + 1 <= last and b >= first)
    rows_end = []
    for x0, x1, name, a, b in inside:
        row = next((k for k, e in enumerate(rows_end) if e < x0 - (last - first) * 0.12), len(rows_end))
        if row == len(rows_end):
            rows_end.append(x1)
        rows_end[row] = max(x1, x0 + (last - first) * 0.12)
        ax.add_patch(Rectangle((x0, -row - 0.35), max(x1 - x0, 1), 0.3, color="#555"))
        ax.text((x0 + x1) / 2, -row - 0.45, name, ha="center", va="top", fontsize=7, clip_on=True)
    near = r.get("nearest_feature")
    shown = {name for _x0, _x1, name, _a, _b in inside}
    if near not in (None, "NA") and near not in shown:
        after = [f for f in features if f[3] == near and f[1] + 1 > last]
        left = not after
        ax.annotate(f"{near} ({r['distance']} bp)", xy=(first if left else last, -0.2),
                    xytext=(0.12 if left else 0.88, 0.5), textcoords="axes fraction", fontsize=7,
                    ha="left" if left else "right", va="center", arrowprops=dict(arrowstyle="->", color="#555"))
    if not inside and near in (None, "NA"):
        ax.text(0.5, 0.5, "no feature on this chromosome", ha="center", va="center", fontsize=7,
                transform=ax.transAxes)
    ax.set_ylim(-max(1, len(rows_end)) - 0.2, 0.3)
    ax.set_yticks([])
    ax.set_ylabel("features", fontsize=8)


def region_plot(coords, values, ids, info, trait, levels, r, neighbours, features, title):
    """A block and its flanks along the genome: every sample's value at each site as faint
    points; per level, the mean per site as a line (a numeric trait: each site's correlation
    with it, in a panel below); the block shaded, other multi-site blocks' borders dashed;
    the annotation's features as a track when there is an annotation (features not None)."""
    first, last = r["begin"] - REGION_FLANK, r["end"] + REGION_FLANK
    x = np.asarray(coords, dtype=float)
    panels = ["values"] + (["correlation"] if levels is None else []) + (["features"] if features is not None else [])
    heights = {"values": 3.0, "correlation": 1.3, "features": 0.9}
    fig, axes = plt.subplots(len(panels), 1, sharex=True, figsize=(9, 1.2 + sum(heights[p] for p in panels)),
                             gridspec_kw={"height_ratios": [heights[p] for p in panels]}, squeeze=False)
    axes = dict(zip(panels, axes[:, 0]))
    ax = axes["values"]
    trait_of = [info.get(s, {}).get(trait) for s in ids]
    step = max(1, values.size // MOST_POINTS)
    if levels is not None:
        key = level_key(levels)
        for k, lv in enumerate(levels):
            cols = [j for j, t in enumerate(trait_of) if not is_missing(t) and key(t) == key(lv)]
            colour = PALETTE[k % len(PALETTE)]
            shown = cols[::step]
            if shown:
                ax.scatter(np.repeat(x, len(shown)), values[:, shown].ravel(), s=8, color=colour, alpha=0.3,
                           linewidths=0)
            with warnings.catch_warnings():
                # A site no sample of the level has a value at: its mean is NaN, which the line leaves out.
                warnings.simplefilter("ignore", category=RuntimeWarning)
                mean = np.nanmean(values[:, cols], axis=1) if cols else np.full(len(x), np.nan)
            ax.plot(x, mean, color=colour, linewidth=1.6, marker="o", markersize=2.5,
                    label=f"{lv} (n = {len(cols)})")
        ax.legend(frameon=False, fontsize=8, loc="upper left", bbox_to_anchor=(1.0, 1.0))
    else:
        xs = np.array([number(t) if not is_missing(t) else np.nan for t in trait_of], dtype=float)
        cols = [j for j in range(len(ids)) if not np.isnan(xs[j])][::step]
        if cols:
            ax.scatter(np.repeat(x, len(cols)), values[:, cols].ravel(), s=8, color="#777", alpha=0.3,
                       linewidths=0)
        cor = site_correlations(values, xs)
        cax = axes["correlation"]
        cax.axhline(0, color="#888", linewidth=0.8)
        cax.plot(x, cor, color=EVEN, linewidth=1.4, marker="o", markersize=2.5)
        cax.set_ylim(-1.05, 1.05)
        cax.set_ylabel(f"correlation\nwith {trait}", fontsize=8)
    ax.set_ylabel("value (prepared)")
    for name, a in axes.items():
        if name == "features":
            a.axvspan(r["begin"], r["end"], color="#f3d9a4", alpha=0.5, zorder=0, linewidth=0)
            continue
        a.axvspan(r["begin"], r["end"], color="#f3d9a4", alpha=0.6, zorder=0, linewidth=0,
                  label="the block" if name == "values" else None)
        for b, e in neighbours:
            if (b, e) == (r["begin"], r["end"]):
                continue
            a.axvspan(b, e, color="#ddd", alpha=0.5, zorder=0, linewidth=0)
            for edge in (b, e):
                if first <= edge <= last:
                    a.axvline(edge, color="#555", linestyle="--", linewidth=0.9, zorder=1)
    if features is not None:
        feature_track(axes["features"], features, r, first, last)
    axes[panels[-1]].set_xlim(first, last)
    axes[panels[-1]].set_xlabel(f"{r['chrom']} position (bp)")
    axes[panels[-1]].ticklabel_format(axis="x", style="plain", useOffset=False)
    ax.set_title(title, fontsize=10)
    return fig



# The calibration section: what cpgblocks-assoc --permutation-summary wrote.

def read_permutation_summary(path):
    """The two tables of the permutations' summary: per permutation (lambda, fdr_blocks,
    min_p, lambda_at_most, fdr_at_least), and the histogram of -log10 p of the pooled
    permuted p-values as (from, to, count), to inf for the last bin. A permutation that
    kept too few statistics to know its lambda or count has a bound in their place, written
    "<=" or ">=" before it; the flags say so. NA (no block tested) reads as nan."""
    with open(path) as f:
        text = f.read()
    parts = [p for p in text.replace("\r\n", "\n").split("\n\n") if p.strip()]
    if len(parts) != 2:
        raise ValueError(f"{path}: not two tables separated by an empty line")
    perms, bins = [], []
    lines = parts[0].strip("\n").split("\n")
    if lines[0].split("\t") != ["permutation", "lambda", "fdr_blocks", "min_p"]:
        raise ValueError(f"{path}: the first table's header is {lines[0]!r}")
    for line in lines[1:]:
        _k, lam, blocks, min_p = line.split("\t")
        lam_bound, blocks_bound = lam.startswith("<="), blocks.startswith(">=")
        lam, blocks = lam[2:] if lam_bound else lam, blocks[2:] if blocks_bound else blocks
        perms.append((float(lam), int(blocks), float(min_p), lam_bound, blocks_bound))
    lines = parts[1].strip("\n").split("\n")
    if lines[0].split("\t") != ["neg_log10_p_from", "neg_log10_p_to", "count"]:
        raise ValueError(f"{path}: the second table's header is {lines[0]!r}")
    for line in lines[1:]:
        a, b, c = line.split("\t")
        bins.append((float(a), float(b), int(c)))
    return perms, bins


def null_quantiles(bins, qs):
    """The -log10 p exceeded by a share q of the pooled permuted p-values, for each q of
    qs, from their histogram: linear within a bin (the last, open bin as wide as the
    others)."""
    bins = sorted(b for b in bins if b[2] > 0)
    if not bins:
        return np.full(len(qs), np.nan)
    a = np.array([b[0] for b in bins])
    widths = [b[1] - b[0] for b in bins if math.isfinite(b[1])]
    width = min(widths) if widths else 0.05
    b = np.array([x[1] if math.isfinite(x[1]) else x[0] + width for x in bins])
    c = np.array([x[2] for x in bins], dtype=float)
    share = c / c.sum()
    above = np.cumsum(share[::-1])[::-1]  # the share at or above each bin's start
    out = np.empty(len(qs))
    for i, q in enumerate(qs):
        k = int(np.searchsorted(-above, -q, side="right")) - 1  # the last bin whose start has >= q above
        k = min(max(k, 0), len(bins) - 1)
        inside = (above[k] - q) / share[k]
        out[i] = a[k] + min(max(inside, 0.0), 1.0) * (b[k] - a[k])
    return out


def permutation_qq(rows, bins):
    """Observed -log10 p against the quantiles of the pooled permuted p-values; the diagonal,
    and where the uniform distribution of textbook p-values would put each rank."""
    ps = sorted(r["p"] for r in rows)
    m = len(ps)
    qs = [(i + 0.5) / m for i in range(m)]
    null = null_quantiles(bins, qs)
    observed = np.array([minus_log10(p) for p in ps])
    uniform = np.array([minus_log10(q) for q in qs])
    fig, ax = plt.subplots(figsize=(4.8, 4.8))
    ax.plot(null, uniform, color="#aaa", linewidth=1.5, label="uniform p (no permutation)")
    ax.scatter(null, observed, s=8, color=EVEN, linewidths=0, label="observed p")
    finite = [v for v in np.concatenate([null, observed, uniform]) if math.isfinite(v)]
    top = max(finite + [1.0])
    ax.plot([0, top], [0, top], color="#333", linewidth=1, linestyle="--", label="diagonal")
    ax.set_xlabel("-log10 p under permutation (pooled)")
    ax.set_ylabel("-log10 p")
    ax.legend(frameon=False, fontsize=8, loc="lower right")
    return fig


def fdr_blocks_plot(perms, observed):
    """How many permutations had each number of blocks at FDR < 0.05 (or at least that
    many, where a permutation could only bound it), and the observed number."""
    counts = [p[1] for p in perms]
    most = max(counts + [observed, 1])
    fig, ax = plt.subplots(figsize=(6, 3.5))
    if most <= 40:
        values = list(range(most + 1))
        ax.bar(values, [counts.count(v) for v in values], color=EVEN, width=0.8)
        ax.xaxis.set_major_locator(matplotlib.ticker.MaxNLocator(integer=True))
    else:
        ax.hist(counts, bins=40, range=(0, most), color=EVEN)
    ax.axvline(observed, color=HIT, linewidth=2, zorder=0, label=f"observed: {observed}")
    ax.set_xlabel("blocks at FDR < 0.05")
    ax.set_ylabel("permutations")
    ax.legend(frameon=False)
    return fig

