# The callers' per-sample files, or an array study's matrix, into the layout
# cpgblocks reads. A checkpoint: the chromosomes, and so the blocks jobs, are
# known once it has run.
checkpoint prepare:
    input:
        **study_inputs(),
    output:
        directory(PREPARED),
    params:
        bin=BIN,
        options=prepare_options(),
        study=lambda wildcards, input: study_arguments(input),
    threads: THREADS.get("prepare", 2)
    log:
        f"{LOGS}/prepare.log",
    conda:
        "../envs/base.yaml"
    shell:
        "CPGBLOCKS_THREADS={threads} {params.bin}/cpgblocks-prepare {params.options} --force "
        "{params.study} {output} >{log} 2>&1"
