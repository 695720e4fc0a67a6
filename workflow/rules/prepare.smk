# The callers' per-sample files into the layout cpgblocks reads. A checkpoint:
# the chromosomes, and so the blocks jobs, are known once it has run.
checkpoint prepare:
    input:
        sheet=config["samples"],
        calls=[path for _, path in sample_sheet_rows()],
    output:
        directory(PREPARED),
    params:
        bin=BIN,
        options=prepare_options(),
    threads: THREADS.get("prepare", 2)
    log:
        f"{LOGS}/prepare.log",
    conda:
        "../envs/base.yaml"
    shell:
        "CPGBLOCKS_THREADS={threads} {params.bin}/cpgblocks-prepare {params.options} --force "
        "{input.sheet} {output} >{log} 2>&1"
