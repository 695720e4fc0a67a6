# The callers' per-sample files, or an array study's matrix, into the layout
# cpgblocks reads. A checkpoint: the chromosomes, and so the blocks jobs, are
# known once it has run. The CpG data files (cov/) are the bulk, and an
# intermediate; the rest is small and stays, so that the chromosomes, the
# samples and the blocks jobs' sizes are known without them.
checkpoint prepare:
    input:
        **study_inputs(),
    output:
        samples=f"{PREPARED}/samples.txt",
        chromosomes=f"{PREPARED}/chromosomes.txt",
        summary=f"{PREPARED}/prepare_summary.tsv",
        sel=directory(f"{PREPARED}/sel"),
        cov=intermediate(directory(f"{PREPARED}/cov")),
    params:
        bin=BIN,
        out=lambda wildcards, output: os.path.dirname(output.samples),
        options=prepare_options(),
        study=lambda wildcards, input: study_arguments(input),
    threads: THREADS.get("prepare", 2)
    log:
        f"{LOGS}/prepare.log",
    benchmark:
        f"{LOGS}/benchmarks/prepare.tsv",
    conda:
        "../envs/base.yaml"
    shell:
        "CPGBLOCKS_THREADS={threads} {params.bin}/cpgblocks-prepare {params.options} --force "
        "{params.study} {params.out} >{log} 2>&1"
