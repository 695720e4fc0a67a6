# One cpgblocks run per chromosome. Standard output (every mean_cor line) is
# kept gzip-compressed as the job's log, standard error beside it. The
# chromosome's block means are written as one compressed table (no block data
# file per sample), an intermediate that merge joins to the study's table.
# Unless the intermediates are kept or the report's heatmaps will read them,
# a finished job removes its chromosome's prepared files at once rather than
# when the last chromosome is done (Snakemake removes the rest of the folder
# after the last blocks job).
rule blocks:
    input:
        unpack(blocks_inputs),
    output:
        means=intermediate(f"{PER_CHROM}blockMeansChr{{chrom}}.tsv.gz"),
        info=f"{PER_CHROM}blockInfoChr{{chrom}}.csv",
    # Params and resources come from the wildcards alone: a cluster job
    # evaluates them once before it knows that prepare is done.
    params:
        bin=BIN,
        cov_root=lambda wildcards: os.path.join(PREPARED, "cov", ""),
        sel_prefix=lambda wildcards: os.path.join(PREPARED, "sel", "chrom"),
        out_root=lambda wildcards, output: os.path.join(os.path.dirname(output.info), ""),
        min_mean_block_cor=THRESHOLDS.get("min_mean_block_cor", 0.5),
        min_new_block_cor=THRESHOLDS.get("min_new_block_cor", 0.3),
        min_n_new_block_cor=THRESHOLDS.get("min_n_new_block_cor", 2),
        options=" ".join(shlex.quote(o) for o in BLOCKS_OPTIONS),
        release=lambda wildcards: release_prepared(wildcards.chrom),
    threads: THREADS.get("blocks", 1)
    resources:
        mem_mb=blocks_mem_mb,
        runtime=blocks_runtime,
    log:
        stdout=f"{LOGS}/blocks/chr{{chrom}}.stdout.gz",
        stderr=f"{LOGS}/blocks/chr{{chrom}}.stderr.log",
    benchmark:
        f"{LOGS}/benchmarks/blocks/chr{{chrom}}.tsv"
    conda:
        "../envs/base.yaml"
    shell:
        "[ -d {params.cov_root}chr{wildcards.chrom} ] || {{ echo 'the prepared files of chromosome {wildcards.chrom} "
        "are gone (removed after an interrupted run?); remove {params.cov_root} to have prepare make them again' >&2; "
        "exit 1; }}; "
        "( CPGBLOCKS_THREADS={threads} {params.bin}/cpgblocks --block-means {output.means} {params.options} {params.cov_root} {input.samples} yes "
        "{params.sel_prefix} {params.out_root} {params.min_mean_block_cor} {params.min_new_block_cor} "
        "{params.min_n_new_block_cor} {wildcards.chrom} 2>{log.stderr} | gzip -1 >{log.stdout} ) || "
        "{{ echo 'cpgblocks failed on chromosome {wildcards.chrom}; its log {log.stdout} ends with:' >&2; "
        "gzip -dc {log.stdout} | tail -n 3 >&2; cat {log.stderr} >&2; exit 1; }}; {params.release}"
