# Every block's mean tested against the trait of sample_info (with permutations,
# their summary too), and each block's nearest feature of the annotation.
rule associate:
    input:
        means=f"{RESULTS}/block_means.tsv.gz",
        blocks=f"{RESULTS}/blocks.csv",
        sample_info=SAMPLE_INFO or [],
    output:
        table=f"{RESULTS}/associations.tsv.gz",
        **association_outputs(),
    params:
        bin=BIN,
        options=lambda wildcards: association_options(),
    threads: THREADS.get("associate", 2)
    log:
        f"{LOGS}/associate.log",
    benchmark:
        f"{LOGS}/benchmarks/associate.tsv",
    conda:
        "../envs/base.yaml"
    shell:
        "CPGBLOCKS_THREADS={threads} {params.bin}/cpgblocks-assoc --means {input.means} --blocks {input.blocks} "
        "--phenotypes {input.sample_info} {params.options} --out {output.table} 2>{log} || "
        "{{ cat {log} >&2; exit 1; }}"


# bedtools closest on the blocks tested and the annotation's features.
rule annotate:
    input:
        associations=f"{RESULTS}/associations.tsv.gz",
        annotation=ANNOTATION or [],
    output:
        f"{RESULTS}/associations.annotated.tsv.gz",
    threads: 1
    log:
        f"{LOGS}/annotate.log",
    benchmark:
        f"{LOGS}/benchmarks/annotate.tsv",
    conda:
        "../envs/annotate.yaml"
    script:
        "../scripts/annotate.py"
