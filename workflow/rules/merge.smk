# Genome-wide tables from every chromosome's outputs (the block means tables
# joined as they are compressed), and the BED file compressed and indexed for
# genome browsers.
rule merge:
    input:
        unpack(merge_inputs),
    output:
        csv=f"{RESULTS}/blocks.csv",
        bed=f"{RESULTS}/blocks.bed",
        means=f"{RESULTS}/block_means.tsv.gz",
    params:
        bin=BIN,
        # The same files as the inputs, by their fixed paths: the inputs stay
        # unknown to a dry run until prepare has run, and the command must
        # still format.
        chromosomes=lambda wildcards: os.path.join(PREPARED, "chromosomes.txt"),
        samples=lambda wildcards: os.path.join(PREPARED, "samples.txt"),
        out_root=lambda wildcards: PER_CHROM,
        prefix=lambda wildcards, output: os.path.join(os.path.dirname(output.csv), ""),
    threads: 1
    log:
        f"{LOGS}/merge.log",
    benchmark:
        f"{LOGS}/benchmarks/merge.tsv",
    conda:
        "../envs/base.yaml"
    shell:
        "{params.bin}/cpgblocks-merge --block-means {params.chromosomes} {params.samples} {params.out_root} {params.prefix} "
        ">{log} 2>&1"


rule index_bed:
    input:
        f"{RESULTS}/blocks.bed",
    output:
        bgz=f"{RESULTS}/blocks.bed.gz",
        tbi=f"{RESULTS}/blocks.bed.gz.tbi",
    threads: 1
    log:
        f"{LOGS}/index_bed.log",
    benchmark:
        f"{LOGS}/benchmarks/index_bed.tsv",
    conda:
        "../envs/htslib.yaml"
    shell:
        "( bgzip -c {input} >{output.bgz} && tabix -f -p bed {output.bgz} ) >{log} 2>&1"
