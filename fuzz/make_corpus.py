#!/usr/bin/env python3
"""Writes the seed corpora under corpus/<target>/ (run once; the files are committed)."""
import os
import random
import struct

here = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(here, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


for i, t in enumerate(["  -2147483649", "+2147483647,x", "12abc,  -0.0e-5,3", "1e400,-1e-400,NA,,0x1p3",
                       " \t.5e+1,5.,-.e1,inf,nan", "0.1234567890123456789,1234567890123456e-310",
                       "4.9406564584124654e-324,2.4703282292062327e-324"]):
    put("fuzz_lenient", f"seed{i}", t)

doubles = [0.0, -0.0, 1.0, 0.1, 1e-5, 9.9999995e-5, 123456.5, 999999.5, 1e16, 5e-324, 1.7976931348623157e308,
           float("inf"), float("-inf"), float("nan"), -float("nan"), 0.5, 2.5e-7, 1e100, 9.5e-10]
for i in range(0, len(doubles), 4):
    put("fuzz_format", f"seed{i // 4}", b"".join(struct.pack("<d", x) for x in doubles[i:i + 4]))
put("fuzz_format", "tail", struct.pack("<d", 0.25) + b"\x12\x34\x56")

for i, t in enumerate([b"a\nb\r\nc", b"\n\n\r\n\r\r\n", b"x\x00y\nlast\r", b"coord,value\n100,0.5\n200,1\n",
                       b"", b"\r"]):
    put("fuzz_line_reader", f"seed{i}", bytes([i * 40 % 256, 0x55, 0xAA, 0x0F, 0xF0, 0]) + t)
put("fuzz_line_reader", "long", bytes([0x80, 0, 0xFF, 0, 0xFF, 250]) + b"0123456789abcdef\r")

for i, t in enumerate(["coord,select\n100,1\n200,0\n300,2\n", "h\n-5,x\n 7 ,\t1\r\n,,\n2147483648,-2147483649",
                       "only a header", "", "h\r\n1\r\n2,1,3\n\n"]):
    put("fuzz_site_lists", f"seed{i}", t)

rng = random.Random(6)
for i in range(8):
    put("fuzz_block_pass", f"seed{i}", bytes(rng.randrange(256) for _ in range(64 + 64 * i)))

for target, seed in (("fuzz_cpg_files", 7), ("fuzz_whole_run", 8)):
    rng = random.Random(seed)
    for i in range(8):
        put(target, f"seed{i}", bytes(rng.randrange(256) for _ in range(48 + 96 * i)))

# Caller lines: one seed per format, with lines each parser passes over.
for i, t in enumerate(["chr7\t10469\t10469\t66.6667\t2\t1\nchrX\t1\t1\t0\t0\t0\n",
                       "track type=bedGraph\nchr1\t10468\t10469\t67\t2\t1\nchr1\t10\t11\t33.5\n",
                       "chr2\t999\t1000\tm\t12\t+\t999\t1000\t255,0,0\t12 33.33 4 8 0 0 1 0 0\n"
                       "chr2\t999\t1000\th\t12\t-\t999\t1000\t255,0,0\t12\t8.33\t1\t8\t3\t0\t1\t0\t0\n",
                       "chr3\t5001\t-\t3\t1\tCG\tCGA\r\nchr3\t5003\t+\t0\t4\tCHH\tCTT"]):
    put("fuzz_call_lines", f"seed{i}", t)

# Matrices: three option bytes, the matrix, then NUL and a manifest when the
# rows are probes.
for i, t in enumerate([b"\x00\x00\x00chrom,pos,S1,S2\n1,10,0.5,NA\n1,10,0.25,0.75\nchrX,5,,1\n",
                       b"\x03\x01\x02\"\",\"A\",\"B\",\"C\"\n\"cg2\",0.1,0.2,NaN\n\"cg1\",1,0,.\n\"cg9\",1,1,1\n\x00"
                       b"[Heading]\n[Assay]\nIlmnID,Name,CHR,MAPINFO\ncg1_TC11,cg1,1,100\ncg2,cg2,2,7\n[Controls]\n",
                       b"\x81\x00\x01!Series_title\t\"x\"\nID_REF\tS1\tS2\ncg1\t-3.5\t2\ncg2\t\t0\n\x00"
                       b"CpG_chrm\tCpG_beg\tProbe_ID\nchr1\t99\tcg1\nNA\tNA\tcg2\n"]):
    put("fuzz_matrix", f"seed{i}", t)

# Phenotype and covariate tables: tabs and commas, quotes, missing spellings,
# a byte-order mark, a column of numbers with one text, a name twice.
for i, t in enumerate(["id\tage\tsex\nS1\t40\tF\r\nS2\tNaN\tM\n\nS3\t.\tNULL\n",
                       "\xef\xbb\xbf\"id\",\"age\",\"note\"\n\"S1\", 52 ,\"a, \"\"b\"\"\"\nS2,>89,\nS3,61,na\nS4,33,x\n",
                       "id,plate,dose\nA,p1,1\nB,p2,2\nC,p3,1e-3\nD,p1,unknown\nE,p4,2\n",
                       "id,a,a\nS1,1,2\n", "id,x\nS1,\"open\nS1,2\n", "  \t \nid\nS1\nS2\nS1\n"]):
    put("fuzz_sample_table", f"seed{i}", t.encode("latin-1") if "\xef" in t else t)
