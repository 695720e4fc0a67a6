# Settings read once from the config, and the functions the rules call.
import gzip
import math
import os
import re
import shlex
import shutil


def _setting(key, default):
    value = config.get(key, default)
    return default if value is None else value


RESULTS = str(_setting("results", "results")).rstrip("/")
LOGS = str(_setting("logs", "logs")).rstrip("/")
# prepare's output folder: samples.txt, cov/, sel/, chromosomes.txt, prepare_summary.tsv
PREPARED = f"{RESULTS}/prepared"
# cpgblocks' output root shared by every chromosome: chr<name>/ and blockInfoChr<name>.csv
PER_CHROM = f"{RESULTS}/chromosomes/"

def _programs_dir():
    """bin_dir when set; else the repository's release build when there is one (a
    clone); else the folder of the cpgblocks found on PATH (an installed copy)."""
    chosen = str(_setting("bin_dir", ""))
    if chosen:
        return os.path.abspath(chosen)
    build = os.path.join(workflow.basedir, "..", "build", "release")
    if os.path.exists(os.path.join(build, "cpgblocks")):
        return os.path.abspath(build)
    found = shutil.which("cpgblocks")
    if found:
        return os.path.dirname(os.path.abspath(found))
    # Neither: the jobs say which program is missing.
    return os.path.abspath(build)


BIN = _programs_dir()

PREPARE = _setting("prepare", {})
# The prepared CpG data files and the chromosomes' block means tables are intermediates:
# removed once every job that reads them is done, unless kept.
KEEP_INTERMEDIATES = bool(_setting("keep_intermediates", False))
THRESHOLDS = _setting("thresholds", {})
THREADS = _setting("threads", {})
BLOCK_RESOURCES = _setting("blocks_resources", {})
SAMPLE_INFO = str(_setting("sample_info", ""))
ASSOCIATION = _setting("association", {})
ANNOTATION = str(_setting("annotation", ""))


# An array study: a beta-value matrix (and the manifest placing its probes)
# instead of a sample sheet.
MATRIX = str(_setting("matrix", ""))
MANIFEST = str(_setting("manifest", ""))
if MATRIX and _setting("samples", ""):
    raise ValueError("config: give either samples (a sample sheet) or matrix (an array study), not both")


def study_inputs():
    """prepare's inputs: the sample sheet and its files, or the matrix and its manifest."""
    if MATRIX:
        return {"matrix": MATRIX, "manifest": [MANIFEST] if MANIFEST else []}
    return {"sheet": config["samples"], "calls": [path for _, path in sample_sheet_rows()]}


def study_arguments(input):
    """prepare's input arguments before OUT_DIR, from the rule's input."""
    if MATRIX:
        return f"--matrix {input.matrix}" + (f" --manifest {input.manifest[0]}" if MANIFEST else "")
    return input.sheet

BLOCKS = _setting("blocks", {})


def intermediate(path):
    """An intermediate output: temporary unless keep_intermediates is set."""
    return path if KEEP_INTERMEDIATES else temp(path)


def column_list(value):
    """Columns of sample_info named in the config, as a list or a comma-separated text."""
    if isinstance(value, str):
        value = value.split(",")
    return [str(c).strip() for c in value or [] if str(c).strip()]


def adjust_for():
    """The columns the blocks' correlations are adjusted for."""
    return column_list(BLOCKS.get("adjust_for"))


def blocks_options():
    """cpgblocks' options from the config's blocks section, checked before any job runs."""
    opts = []
    gap = BLOCKS.get("max_gap")
    if gap is not None and gap != "":
        if isinstance(gap, bool) or not str(gap).isdigit() or int(gap) > 2147483647:
            raise ValueError(f"blocks.max_gap: {gap!r} is not a whole number of bases from 0 to 2147483647")
        opts += ["--max-gap", str(int(gap))]
    correlation = str(BLOCKS.get("correlation") or "pearson")
    if correlation not in ("pearson", "spearman"):
        raise ValueError(f"blocks.correlation: {correlation!r} is neither pearson nor spearman")
    if correlation != "pearson":
        opts += ["--cor", correlation]
    columns = adjust_for()
    if columns:
        if not SAMPLE_INFO:
            raise ValueError("blocks.adjust_for names columns, but no sample_info table is set")
        opts += ["--covariates", SAMPLE_INFO, "--covariate-columns", ",".join(columns)]
    return opts


BLOCKS_OPTIONS = blocks_options()


def sample_sheet_rows():
    """(ID, path) per sample of the sheet; a relative path is taken from the sheet's folder."""
    sheet = config["samples"]
    rows = []
    with open(sheet) as f:
        for line in f:
            line = line.rstrip("\r\n")
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) < 2:
                raise ValueError(f"sample sheet {sheet}: '{line}' is not ID<TAB>PATH")
            path = fields[1]
            if not os.path.isabs(path):
                path = os.path.join(os.path.dirname(sheet), path)
            rows.append((fields[0], os.path.normpath(path)))
    if not rows:
        raise ValueError(f"sample sheet {sheet} lists no sample")
    return rows


def prepare_options():
    """cpgblocks-prepare's options from the config's prepare section and chromosomes."""
    opts = []
    # A matrix holds values, not reads: the callers' options do not apply.
    if not MATRIX:
        if PREPARE.get("format"):
            opts += ["--format", str(PREPARE["format"])]
        if PREPARE.get("min_coverage") is not None:
            opts += ["--min-coverage", str(PREPARE["min_coverage"])]
        if PREPARE.get("merge_strands", False):
            opts.append("--merge-strands")
    elif PREPARE.get("m_values", False):
        opts.append("--m-values")
    if PREPARE.get("min_samples") is not None:
        opts += ["--min-samples", str(PREPARE["min_samples"])]
    if PREPARE.get("gzip", True):
        opts.append("--gzip")
    chromosomes = config.get("chromosomes")
    if chromosomes:
        if isinstance(chromosomes, (list, tuple)):
            chromosomes = ",".join(str(c) for c in chromosomes)
        opts += ["--chromosomes", str(chromosomes)]
    return " ".join(opts)


def prepared_dir():
    """prepare's output folder, once the checkpoint has run (its CpG data files
    may since have gone as intermediates)."""
    checkpoints.prepare.get()
    return PREPARED


def read_list(path):
    with open(path) as f:
        return [line.rstrip("\r\n") for line in f if line.strip()]


def chromosomes():
    """The chromosomes prepare wrote, in its (genome) order."""
    return read_list(os.path.join(prepared_dir(), "chromosomes.txt"))


def sample_ids():
    return read_list(os.path.join(prepared_dir(), "samples.txt"))


def cpg_data_file(stem):
    """A sample's CpG data file as cpgblocks finds it: <stem>.csv, else <stem>.csv.gz."""
    plain, packed = f"{stem}.csv", f"{stem}.csv.gz"
    return plain if os.path.exists(plain) or not os.path.exists(packed) else packed


def blocks_inputs(wildcards):
    """One chromosome's prepared files: the CpG data folder and the site selection (and the
    sample table when the correlations are adjusted for its columns). With the intermediates
    kept, every sample's CpG data file too, so that a changed file reruns its own chromosome
    only; without, the files come and go with the folder, and listing them would change the
    job's set of inputs, which makes Snakemake rerun it."""
    prepared = prepared_dir()
    c = wildcards.chrom
    cov = os.path.join(prepared, "cov")
    inputs = {
        "samples": os.path.join(prepared, "samples.txt"),
        "sel": os.path.join(prepared, "sel", f"chrom{c}.csv"),
        "cov_dir": cov,
        "cov": [cpg_data_file(os.path.join(cov, f"chr{c}", i)) for i in sample_ids()] if KEEP_INTERMEDIATES else [],
    }
    if adjust_for():
        inputs["sample_info"] = SAMPLE_INFO
    return inputs


def merge_inputs(wildcards):
    prepared = prepared_dir()
    names = chromosomes()
    return {
        "chromosomes": os.path.join(prepared, "chromosomes.txt"),
        "samples": os.path.join(prepared, "samples.txt"),
        "info": [f"{PER_CHROM}blockInfoChr{c}.csv" for c in names],
        "means": [f"{PER_CHROM}blockMeansChr{c}.tsv.gz" for c in names],
    }


def count_lines(path):
    opener = gzip.open if path.endswith(".gz") else open
    n = 0
    with opener(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            n += chunk.count(b"\n")
    return n


def chromosome_size(chrom):
    """Samples and sites of one blocks job: the sites are the selection file's lines."""
    samples = len(read_list(os.path.join(PREPARED, "samples.txt")))
    sites = count_lines(os.path.join(PREPARED, "sel", f"chrom{chrom}.csv")) - 1
    return samples, max(sites, 0)


# Memory of one blocks job in MB. cpgblocks keeps per site a few numbers
# (coordinate, flag, block bookkeeping: under 100 bytes), per sample two open
# files with their buffers and gzip states (under 350 KB), read-ahead batches of at most 8 MB
# and the rows of the block it grows; 256 MB covers the program and the
# longest blocks seen. A retry after running out of memory asks for twice as
# much, then three times.
def blocks_mem_mb(wildcards, attempt):
    if BLOCK_RESOURCES.get("mem_mb"):
        return int(BLOCK_RESOURCES["mem_mb"]) * attempt
    samples, sites = chromosome_size(wildcards.chrom)
    mb = 256 + sites * 100 / 1e6 + samples * 0.35
    return int(math.ceil(mb)) * attempt


# Run time of one blocks job in minutes: cpgblocks handles some 30 million
# sample-sites per second on one core of a 2026 server; the formula assumes a
# thirtieth of that, plus 10 minutes for queueing and start-up.
def blocks_runtime(wildcards, attempt):
    if BLOCK_RESOURCES.get("runtime"):
        return int(BLOCK_RESOURCES["runtime"]) * attempt
    samples, sites = chromosome_size(wildcards.chrom)
    return (10 + int(math.ceil(samples * sites / 1e6 / 60))) * attempt


def association_trait():
    """The trait tested, or "" when the study has no association step."""
    trait = ASSOCIATION.get("trait")
    return "" if trait is None else str(trait)


def association_covariates():
    """The covariates the association adjusts for."""
    return column_list(ASSOCIATION.get("covariates"))


def association_results():
    """What the association step adds to the results: nothing without a trait."""
    if not association_trait():
        return []
    if not SAMPLE_INFO:
        raise ValueError("association.trait is set but sample_info names no table")
    return (["associations.tsv.gz"] + (["associations.annotated.tsv.gz"] if ANNOTATION else []) +
            ([os.path.basename(PERMUTATION_SUMMARY)] if PERMUTATIONS else []))


def association_outputs():
    """The associate job's outputs besides the table: the permutations' summary when there
    are permutations."""
    return {"permutations": PERMUTATION_SUMMARY} if PERMUTATIONS else {}


def association_method():
    """ols (least squares: ordinary, or generalised with block_by) or ebayes (limma's empirical
    Bayes moderation of those fits), checked before any job runs."""
    method = ASSOCIATION.get("method")
    method = "ols" if method is None or method == "" else method
    if method not in ("ols", "ebayes"):
        raise ValueError(f"association.method: {method!r} is neither ols nor ebayes")
    return method


# YAML's spellings of true and false: --config hands nested values over as text.
_TRUE = ("true", "yes", "on")
_FALSE = ("false", "no", "off")


def association_categorical():
    """Whether the trait's values are levels even when they are numbers. Only true or false:
    bool() would take any other text, "false" too, for true."""
    value = ASSOCIATION.get("categorical_trait")
    if value is None or value == "" or isinstance(value, bool):
        return bool(value)
    if str(value).lower() in _TRUE + _FALSE:
        return str(value).lower() in _TRUE
    raise ValueError(f"association.categorical_trait: {value!r} is neither true nor false")


def association_block_by():
    """The column of sample_info whose value the correlated samples share (a subject), or ""
    when the samples are independent."""
    value = ASSOCIATION.get("block_by")
    if value is None:
        return ""
    if isinstance(value, (list, tuple, dict, bool)):
        raise ValueError(f"association.block_by: {value!r} is not one column of sample_info")
    return str(value).strip()


def association_correlation():
    """The correlation within block_by's groups as given, or None when it is to be estimated
    (or there are no groups). A float, passed on in Python's shortest spelling, which
    cpgblocks-assoc reads back to the same number; text such as "0.3_0" that Python takes
    and C does not never reaches it."""
    value = ASSOCIATION.get("correlation")
    if value is None or value == "":
        return None
    rho = math.nan
    if not isinstance(value, bool):
        try:
            rho = float(value)
        except (TypeError, ValueError):
            pass
    if not -1 < rho < 1:
        raise ValueError(f"association.correlation: {value!r} is not a number between -1 and 1 (both left out)")
    if not ASSOCIATION_BLOCK_BY:
        raise ValueError(f"association.correlation: {value!r} is given, but association.block_by names no column "
                         "whose samples it would be the correlation of")
    return rho


def association_whole_number(key, default, most):
    """A whole number from 0 to most of the association section, checked before any job runs
    rather than by cpgblocks-assoc after every blocks job. Digits only: int() would take
    "1_000", " 7 " and, from YAML's 2.5, 2."""
    value = ASSOCIATION.get(key)
    if value is None or value == "":
        return default
    if isinstance(value, bool) or not re.fullmatch(r"[0-9]+", str(value)) or int(value) > most:
        raise ValueError(f"association.{key}: {value!r} is not a whole number from 0 to {most}")
    return int(value)


ASSOCIATION_METHOD = association_method()
ASSOCIATION_CATEGORICAL = association_categorical()
ASSOCIATION_BLOCK_BY = association_block_by()
ASSOCIATION_CORRELATION = association_correlation()
# Permutations of the trait (0: none), and the seed that draws them, within what
# cpgblocks-assoc takes: --permutations 1 to 1000000, --seed any 64-bit unsigned number.
PERMUTATIONS = association_whole_number("permutations", 0, 1_000_000)
PERMUTATION_SEED = association_whole_number("seed", 1, 2**64 - 1)
# What cpgblocks-assoc does not permute yet, refused now rather than when the associate job
# starts after every blocks job.
if PERMUTATIONS and ASSOCIATION_METHOD == "ebayes":
    raise ValueError(f"association.permutations: {PERMUTATIONS} with association.method: ebayes: cpgblocks-assoc "
                     "cannot permute the moderated statistics yet (their prior comes from every block); use method: ols")
if PERMUTATIONS and ASSOCIATION_BLOCK_BY:
    raise ValueError(f"association.permutations: {PERMUTATIONS} with association.block_by: {ASSOCIATION_BLOCK_BY}: "
                     "cpgblocks-assoc cannot permute correlated samples yet (samples of one group are not exchangeable)")
# cpgblocks-assoc's summary of the permutations, for the report's calibration.
PERMUTATION_SUMMARY = f"{RESULTS}/permutations.tsv"


def association_options():
    """cpgblocks-assoc's options besides the files, from the config's association section."""
    opts = ["--trait", association_trait()]
    covariates = association_covariates()
    if covariates:
        opts += ["--covariates", ",".join(covariates)]
    opts += ["--min-sites", str(ASSOCIATION.get("min_sites", 2))]
    if ASSOCIATION.get("m_values", False):
        opts.append("--m-values")
    if ASSOCIATION_METHOD == "ebayes":
        opts.append("--ebayes")
    if ASSOCIATION_CATEGORICAL:
        opts.append("--categorical-trait")
    if ASSOCIATION_BLOCK_BY:
        opts += ["--block-by", ASSOCIATION_BLOCK_BY]
    if ASSOCIATION_CORRELATION is not None:
        opts += ["--correlation", repr(ASSOCIATION_CORRELATION)]
    if PERMUTATIONS:
        opts += ["--permutations", str(PERMUTATIONS), "--seed", str(PERMUTATION_SEED),
                 "--permutation-summary", PERMUTATION_SUMMARY]
    return " ".join(shlex.quote(o) for o in opts)


def release_prepared(chrom):
    """The command a finished blocks job ends with: removing its chromosome's prepared files
    when nothing else will read them, else nothing."""
    if KEEP_INTERMEDIATES or association_trait():
        return "true"
    folder = shlex.quote(os.path.join(PREPARED, "cov", f"chr{chrom}"))
    return f"rm -rf {folder}"


def report_association_inputs(wildcards):
    """The findings' inputs of the report: none without an association step."""
    if not association_trait():
        return {}
    table = "associations.annotated.tsv.gz" if ANNOTATION else "associations.tsv.gz"
    return {
        "associations": f"{RESULTS}/{table}",
        "means": f"{RESULTS}/block_means.tsv.gz",
        "sample_info": SAMPLE_INFO,
        # The top blocks' correlation heatmaps and region plots read the prepared values.
        "prepared_cov": os.path.join(prepared_dir(), "cov"),
        # The region plots' feature track.
        **({"annotation": ANNOTATION} if ANNOTATION else {}),
        # The calibration section.
        **association_outputs(),
    }
