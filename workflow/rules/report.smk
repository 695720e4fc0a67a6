# One self-contained HTML page: figures embedded, readable offline. With an
# association step, its findings too, whose heatmaps read the prepared files.
rule report:
    input:
        unpack(report_association_inputs),
        blocks=f"{RESULTS}/blocks.csv",
        summary=lambda wildcards: os.path.join(prepared_dir(), "prepare_summary.tsv"),
        chromosomes=lambda wildcards: os.path.join(prepared_dir(), "chromosomes.txt"),
    output:
        f"{RESULTS}/report.html",
    params:
        bin=BIN,
        config=config,
        trait=association_trait(),
        covariates=association_covariates(),
        min_sites=ASSOCIATION.get("min_sites", 2),
        m_values=bool(ASSOCIATION.get("m_values", False)),
        method=ASSOCIATION_METHOD,
        categorical=ASSOCIATION_CATEGORICAL,
        block_by=ASSOCIATION_BLOCK_BY,
        correlation=ASSOCIATION_CORRELATION,
        permutations=PERMUTATIONS,
        seed=PERMUTATION_SEED,
        # Not an input: a log is no rule's output. The report runs after the
        # associate job, whose standard error (the prior's and the consensus
        # correlation's lines) it holds.
        associate_log=f"{LOGS}/associate.log",
        annotated=bool(ANNOTATION),
        prepared=PREPARED,
        options=" ".join(BLOCKS_OPTIONS),
        adjust_for=adjust_for(),
    threads: 1
    log:
        f"{LOGS}/report.log",
    benchmark:
        f"{LOGS}/benchmarks/report.tsv",
    conda:
        "../envs/report.yaml"
    script:
        "../scripts/report.py"
