# One self-contained HTML page: figures embedded, readable offline.
rule report:
    input:
        blocks=f"{RESULTS}/blocks.csv",
        summary=lambda wildcards: os.path.join(prepared_dir(), "prepare_summary.tsv"),
        chromosomes=lambda wildcards: os.path.join(prepared_dir(), "chromosomes.txt"),
    output:
        f"{RESULTS}/report.html",
    params:
        bin=BIN,
        config=config,
        options=" ".join(BLOCKS_OPTIONS),
    threads: 1
    log:
        f"{LOGS}/report.log",
    conda:
        "../envs/report.yaml"
    script:
        "../scripts/report.py"
