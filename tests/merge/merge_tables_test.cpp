#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string_view>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "merge/merge_tables.h"
#include "text/failure.h"
#include "output/block_data.h"
#include "platform/gzip.h"
#include "text/out_file.h"
#include "test_support.h"

namespace cpg::test {
namespace {

using merge::chromosome_file_name;
using merge::merge_paths;

// The run as the program's main sees it: false with the message of its failure.
bool merge_tables(const merge_paths& p, std::string& error) {
  try {
    merge::merge_tables(p);
    return true;
  } catch (const failure& e) {
    error = e.what();
    return false;
  }
}

namespace fs = std::filesystem;

// Two chromosomes as cpgblocks leaves them, listed as "7" and "chrX", with
// meanCor values on both sides of every rounding and clamping edge.
struct study {
  scratch_dir dir;
  merge_paths paths;
  study() {
    make_dir(dir / "out/chr7");
    make_dir(dir / "out/chrX");
    make_dir(dir / "res");
    write_file(dir / "chromosomes.txt", "7\n\nchrX\n");
    write_file(dir / "samples.txt", "S1\nsample two\n");
    write_file(dir / "out/blockInfoChr7.csv",
               "blocknr,begin,end,all_size,sel_size,meanCor\n"
               "1,100,100,1,1,-1\n"
               "2,150,420,6,5,0.546215\n"
               "3,500,530,2,2,0.9996\n"
               "4,600,610,2,2,0.0004\n"
               "5,700,720,3,2,5e-005\n"
               "6,800,820,2,2,nan\n");
    write_file(dir / "out/chr7/S1.csv",
               "coord,coverage\n1,1.000000000000000e-001\n2,2.000000000000000e-001\n3,3.0e-001\n"
               "4,nan\n5,5.000000000000000e-001\n6,-6.000000000000000e-001\n");
    write_file(dir / "out/chr7/sample two.csv",
               "coord,coverage\r\n1,7e-001\r\n2,8e-001\r\n3,9e-001\r\n4,1\r\n5,0\r\n6,inf\r\n");
    write_file(dir / "out/blockInfoChrX.csv",
               "blocknr,begin,end,all_size,sel_size,meanCor\n1,1,9,4,4,1\n2,20,30,2,2,0.4995\n");
    write_file(dir / "out/chrX/S1.csv", "coord,coverage\n1,0.25\n2,0.5\n");
    write_file(dir / "out/chrX/sample two.csv", "coord,coverage\n1,0.75\n2,1.0\n");
    paths = {dir / "chromosomes.txt", dir / "samples.txt", dir / "out/", dir / "res/"};
  }
};

// The study's earlier results, left by a good run, which a failed run must
// leave as they are.
void merge_once(study& s) {
  std::string error;
  ASSERT_TRUE(merge_tables(s.paths, error)) << error;
}

TEST(MergeTables, GenomeWideTablesInListOrder) {
  study s;
  std::string error;
  ASSERT_TRUE(merge_tables(s.paths, error)) << error;
  EXPECT_EQ(read_file(s.dir / "res/blocks.csv"),
            "chrom,blocknr,begin,end,all_size,sel_size,meanCor\n"
            "7,1,100,100,1,1,-1\n"
            "7,2,150,420,6,5,0.546215\n"
            "7,3,500,530,2,2,0.9996\n"
            "7,4,600,610,2,2,0.0004\n"
            "7,5,700,720,3,2,5e-005\n"
            "7,6,800,820,2,2,nan\n"
            "X,1,1,9,4,4,1\n"
            "X,2,20,30,2,2,0.4995\n");
  // BED starts count from 0; a one-site block and an undefined correlation score 0.
  EXPECT_EQ(read_file(s.dir / "res/blocks.bed"),
            "chr7\t99\t100\t7:1\t0\t.\n"
            "chr7\t149\t420\t7:2\t546\t.\n"
            "chr7\t499\t530\t7:3\t1000\t.\n"
            "chr7\t599\t610\t7:4\t0\t.\n"
            "chr7\t699\t720\t7:5\t0\t.\n"
            "chr7\t799\t820\t7:6\t0\t.\n"
            "chrX\t0\t9\tX:1\t1000\t.\n"
            "chrX\t19\t30\tX:2\t500\t.\n");
  // Means verbatim, whatever their form, and no carriage return carried over.
  EXPECT_EQ(read_gunzipped(s.dir / "res/block_means.tsv.gz"),
            "block\tS1\tsample two\n"
            "chr7:100-100\t1.000000000000000e-001\t7e-001\n"
            "chr7:150-420\t2.000000000000000e-001\t8e-001\n"
            "chr7:500-530\t3.0e-001\t9e-001\n"
            "chr7:600-610\tnan\t1\n"
            "chr7:700-720\t5.000000000000000e-001\t0\n"
            "chr7:800-820\t-6.000000000000000e-001\tinf\n"
            "chrX:1-9\t0.25\t0.75\n"
            "chrX:20-30\t0.5\t1.0\n");
}

TEST(MergeTables, FailsOnMissingOrInconsistentInputAndLeavesNoTable) {
  struct fault {
    const char* what;
    std::function<void(study&)> damage;
    const char* named;  // the message names this
  };
  const fault faults[] = {
      {"chromosome without block info", [](study& s) { std::remove((s.dir / "out/blockInfoChrX.csv").c_str()); },
       "blockInfoChrX.csv"},
      {"sample file missing", [](study& s) { std::remove((s.dir / "out/chrX/sample two.csv").c_str()); },
       "chrX/sample two.csv"},
      {"sample file short", [](study& s) { write_file(s.dir / "out/chr7/S1.csv", "coord,coverage\n1,0.1\n2,0.2\n"); },
       "chr7/S1.csv\" ends before block 3"},
      {"sample file long", [](study& s) { write_file(s.dir / "out/chrX/S1.csv", "coord,coverage\n1,0\n2,0\n3,0\n"); },
       "chrX/S1.csv\" has more blocks"},
      {"block numbers differ",
       [](study& s) { write_file(s.dir / "out/chrX/S1.csv", "coord,coverage\n1,0.25\n3,0.5\n"); },
       "chrX/S1.csv\" line 3 is not block 2"},
      {"sample file empty", [](study& s) { write_file(s.dir / "out/chrX/S1.csv", ""); }, "chrX/S1.csv\" is empty"},
      {"not a block info file",
       [](study& s) { write_file(s.dir / "out/blockInfoChrX.csv", "coord,coverage\n1,0.25\n2,0.5\n"); },
       "blockInfoChrX.csv\" does not begin with the header"},
      {"begin not a number",
       [](study& s) {
         write_file(s.dir / "out/blockInfoChrX.csv", "blocknr,begin,end,all_size,sel_size,meanCor\n1,a,9,4,4,1\n2,20,30,2,2,1\n");
       },
       "blockInfoChrX.csv\" line 2"},
      {"no samples", [](study& s) { write_file(s.dir / "samples.txt", ""); }, "names no sample"},
      {"no chromosome list", [](study& s) { std::remove((s.dir / "chromosomes.txt").c_str()); }, "chromosomes.txt\" is not open"},
  };
  for (const auto& f : faults) {
    study s;
    merge_once(s);
    f.damage(s);
    const auto before = tree_of(s.dir.path);
    std::string error;
    EXPECT_FALSE(merge_tables(s.paths, error)) << f.what;
    EXPECT_NE(error.find(f.named), std::string::npos) << f.what << ": " << error;
    EXPECT_TRUE(tree_of(s.dir.path) == before) << f.what;
  }
}

// Block data files of cpgblocks --gzip-output read as the plain ones; a
// broken one is a read failure that names it.
TEST(MergeTables, CompressedBlockDataFilesReadAsPlainOnes) {
  study plain;
  std::string error;
  ASSERT_TRUE(merge_tables(plain.paths, error)) << error;
  study s;
  for (const char* name : {"out/chr7/S1.csv", "out/chrX/sample two.csv"}) {
    const std::string path = s.dir / name, text = read_file(path);
    out_file f;
    ASSERT_TRUE(open_gz_out_file(f, path + ".gz", 1 << 12, 3));
    put_text(f, text);
    ASSERT_TRUE(close_out_file(f));
    std::remove(path.c_str());
  }
  ASSERT_TRUE(merge_tables(s.paths, error)) << error;
  for (const char* table : {"res/blocks.csv", "res/blocks.bed"})
    EXPECT_EQ(read_file(s.dir / table), read_file(plain.dir / table)) << table;
  EXPECT_EQ(read_gunzipped(s.dir / "res/block_means.tsv.gz"), read_gunzipped(plain.dir / "res/block_means.tsv.gz"));

  const std::string packed = read_file(s.dir / "out/chrX/sample two.csv.gz");
  write_file(s.dir / "out/chrX/sample two.csv.gz", packed.substr(0, packed.size() - 6));
  const auto before = tree_of(s.dir.path);
  EXPECT_FALSE(merge_tables(s.paths, error));
  EXPECT_NE(error.find("chrX/sample two.csv.gz\" could not be read"), std::string::npos) << error;
  EXPECT_TRUE(tree_of(s.dir.path) == before);
}

// A chromosome's table of block means as cpgblocks --block-means writes it:
// the header in a member of its own, then the rows, here in members of one
// or two rows so that several are copied, then the member that ends it with
// the row count and the CRC-32 of the rows' members; or, as earlier
// versions wrote it, the row count alone.
enum class table_end { with_crc, rows_only };
void write_means_table(const std::string& path, const std::string& header, const std::vector<std::string>& rows,
                       table_end end = table_end::with_crc) {
  std::vector<std::uint8_t> bytes;
  gz_compress_member(header.data(), header.size(), bytes);
  const std::size_t rows_from = bytes.size();
  std::size_t count = 0;
  for (const std::string& row : rows) {
    gz_compress_member(row.data(), row.size(), bytes);
    count += static_cast<std::size_t>(std::count(row.begin(), row.end(), '\n'));
  }
  const std::uint32_t crc = gz_crc32(0, bytes.data() + rows_from, bytes.size() - rows_from);
  gz_comment_member(end == table_end::with_crc ? block_means_end_comment(static_cast<std::int64_t>(count), crc)
                                               : block_means_end + std::to_string(count),
                    bytes);
  write_file(path, std::string(bytes.begin(), bytes.end()));
}

// --block-means: the tables joined under one header give the table made
// from the block data files, whether their ends record the rows' CRC-32 or
// not; no block data file is read. A table missing, not gzip, made for
// other samples or ended otherwise than cpgblocks ends one fails and
// leaves no table.
TEST(MergeTables, BlockMeansTablesJoinedAsTheyAre) {
  study from_files;
  std::string error;
  ASSERT_TRUE(merge_tables(from_files.paths, error)) << error;
  const std::string header = "block\tS1\tsample two\n";
  auto make = [&](study& s) {
    s.paths.block_means_tables = true;
    write_means_table(s.dir / "out/blockMeansChr7.tsv.gz", header,
                      {"chr7:100-100\t1.000000000000000e-001\t7e-001\n", "chr7:150-420\t2.000000000000000e-001\t8e-001\n",
                       "chr7:500-530\t3.0e-001\t9e-001\nchr7:600-610\tnan\t1\n",
                       "chr7:700-720\t5.000000000000000e-001\t0\nchr7:800-820\t-6.000000000000000e-001\tinf\n"});
    // X's table from an earlier version, whose end records no CRC-32.
    write_means_table(s.dir / "out/blockMeansChrX.tsv.gz", header, {"chrX:1-9\t0.25\t0.75\nchrX:20-30\t0.5\t1.0\n"},
                      table_end::rows_only);
    fs::remove_all(s.dir / "out/chr7");
    fs::remove_all(s.dir / "out/chrX");
  };
  study s;
  make(s);
  ASSERT_TRUE(merge_tables(s.paths, error)) << error;
  for (const char* table : {"res/blocks.csv", "res/blocks.bed"})
    EXPECT_EQ(read_file(s.dir / table), read_file(from_files.dir / table)) << table;
  EXPECT_EQ(read_gunzipped(s.dir / "res/block_means.tsv.gz"), read_gunzipped(from_files.dir / "res/block_means.tsv.gz"));

  struct fault {
    const char* what;
    std::function<void(study&)> damage;
    const char* named;
  };
  const fault faults[] = {
      {"table missing", [](study& t) { std::remove((t.dir / "out/blockMeansChrX.tsv.gz").c_str()); },
       "blockMeansChrX.tsv.gz\" of chromosome \"chrX\" is not open"},
      {"other samples",
       [](study& t) {
         write_means_table(t.dir / "out/blockMeansChrX.tsv.gz", "block\tS1\tS2\n", {"chrX:1-9\t1\t2\nchrX:20-30\t1\t2\n"});
       },
       "blockMeansChrX.tsv.gz\" of chromosome \"chrX\" is not for the samples of the sample ID file"},
      {"not gzip", [](study& t) { write_file(t.dir / "out/blockMeansChrX.tsv.gz", "block\tS1\tsample two\n"); },
       "blockMeansChrX.tsv.gz\" of chromosome \"chrX\" does not end as cpgblocks ends a table"},
      {"header member cut short",
       [](study& t) {
         const std::string head = "block\tS1\tsample two\n", rows = "chrX:1-9\t0.25\t0.75\nchrX:20-30\t0.5\t1.0\n";
         std::vector<std::uint8_t> bytes;
         gz_compress_member(head.data(), head.size(), bytes);
         bytes.resize(bytes.size() - 5);
         gz_compress_member(rows.data(), rows.size(), bytes);
         gz_comment_member(std::string(block_means_end) + "2", bytes);
         write_file(t.dir / "out/blockMeansChrX.tsv.gz", std::string(bytes.begin(), bytes.end()));
       },
       "blockMeansChrX.tsv.gz\" of chromosome \"chrX\" does not begin with a gzip header line"},
      {"cut short",
       [](study& t) {
         std::string bytes = read_file(t.dir / "out/blockMeansChr7.tsv.gz");
         write_file(t.dir / "out/blockMeansChr7.tsv.gz", bytes.substr(0, bytes.size() - 40));
       },
       "blockMeansChr7.tsv.gz\" of chromosome \"7\" does not end as cpgblocks ends a table"},
      {"the end's CRC-32 not in hex",
       [](study& t) {
         std::string bytes = read_file(t.dir / "out/blockMeansChr7.tsv.gz");
         const std::size_t at = bytes.rfind(block_means_end_crc) + std::string_view(block_means_end_crc).size();
         bytes[at] = 'g';
         write_file(t.dir / "out/blockMeansChr7.tsv.gz", bytes);
       },
       "blockMeansChr7.tsv.gz\" of chromosome \"7\" does not end as cpgblocks ends a table"},
      {"rows of another run",
       [](study& t) {
         write_means_table(t.dir / "out/blockMeansChrX.tsv.gz", "block\tS1\tsample two\n", {"chrX:1-9\t1\t2\n"});
       },
       "blockMeansChrX.tsv.gz\" of chromosome \"chrX\" has 1 rows, its block info file 2 blocks"},
  };
  for (const auto& f : faults) {
    study t;
    make(t);
    merge_once(t);
    f.damage(t);
    const auto before = tree_of(t.dir.path);
    EXPECT_FALSE(merge_tables(t.paths, error)) << f.what;
    EXPECT_NE(error.find(f.named), std::string::npos) << f.what << ": " << error;
    EXPECT_TRUE(tree_of(t.dir.path) == before) << f.what;
  }
}

// Lists that would make a wrong table, and outputs that cannot be written
// or would replace an input, are refused before any table is begun; the
// earlier results stay as they are and nothing else is left.
TEST(MergeTables, RefusesDuplicatesAndUnwritableOutputsFirst) {
  struct fault {
    const char* what;
    std::function<void(study&)> damage;
    std::string said;  // the whole message, the scratch folder written as {dir}
  };
  const fault faults[] = {
      {"sample twice", [](study& s) { write_file(s.dir / "samples.txt", "S1\nsample two\nS1\n"); },
       "sample ID file \"{dir}/samples.txt\" names sample \"S1\" twice (lines 1 and 3)"},
      {"chromosome twice", [](study& s) { write_file(s.dir / "chromosomes.txt", "7\nchrX\n\nchrX\n"); },
       "chromosome list \"{dir}/chromosomes.txt\" names chromosome \"chrX\" twice (lines 2 and 4)"},
      {"chromosome twice, spelt two ways", [](study& s) { write_file(s.dir / "chromosomes.txt", "chr7\nX\n7\n"); },
       "chromosome list \"{dir}/chromosomes.txt\" names chromosome \"chr7\" twice "
       "(lines 1 and 3, as \"chr7\" and \"7\")"},
      {"results folder missing", [](study& s) { s.paths.results_prefix = s.dir / "gone/"; },
       "cannot create \"{dir}/gone/blocks.csv\": No such file or directory"},
      {"an output is a folder",
       [](study& s) {
         make_dir(s.dir / "res/x/blocks.bed");
         s.paths.results_prefix = s.dir / "res/x/";
       },
       "cannot create \"{dir}/res/x/blocks.bed\": Is a directory"},
      {"an output is a FIFO",
       [](study& s) {
         ASSERT_EQ(mkfifo((s.dir / "res/p_block_means.tsv.gz").c_str(), 0600), 0);
         s.paths.results_prefix = s.dir / "res/p_";
       },
       "cannot create \"{dir}/res/p_block_means.tsv.gz\": is a FIFO, not a file"},
      {"an output is the chromosome list",
       [](study& s) {
         ASSERT_EQ(symlink("../chromosomes.txt", (s.dir / "res/l_blocks.bed").c_str()), 0);
         s.paths.results_prefix = s.dir / "res/l_";
       },
       "output \"{dir}/res/l_blocks.bed\" is also an input: chromosome list \"{dir}/chromosomes.txt\""},
      {"an output is a block data file",
       [](study& s) {
         ASSERT_EQ(link((s.dir / "out/chrX/S1.csv").c_str(), (s.dir / "res/h_blocks.csv").c_str()), 0);
         s.paths.results_prefix = s.dir / "res/h_";
       },
       "output \"{dir}/res/h_blocks.csv\" is also an input: "
       "block data file \"{dir}/out/chrX/S1.csv\" of sample \"S1\""},
  };
  for (const auto& f : faults) {
    study s;
    merge_once(s);
    f.damage(s);
    const auto before = tree_of(s.dir.path);
    std::string error;
    EXPECT_FALSE(merge_tables(s.paths, error)) << f.what;
    std::string said = f.said;
    for (std::size_t at = 0; (at = said.find("{dir}", at)) != std::string::npos; at += s.dir.path.size())
      said.replace(at, 5, s.dir.path);
    EXPECT_EQ(error, said) << f.what;
    EXPECT_TRUE(tree_of(s.dir.path) == before) << f.what;
  }
}

// A byte-order mark before the first name of either list is no part of it.
TEST(MergeTables, ByteOrderMarksBeforeTheListsAreSkipped) {
  study plain, marked;
  merge_once(plain);
  write_file(marked.dir / "chromosomes.txt", "\xEF\xBB\xBF" "7\n\nchrX\n");
  write_file(marked.dir / "samples.txt", "\xEF\xBB\xBF" "S1\r\nsample two\r\n");
  merge_once(marked);
  for (const char* table : {"res/blocks.csv", "res/blocks.bed", "res/block_means.tsv.gz"})
    EXPECT_EQ(read_file(marked.dir / table), read_file(plain.dir / table)) << table;
}

// An output that is a symlink is written through: the link stays, the file
// it names gets the table.
TEST(MergeTables, ASymlinkOutputIsWrittenThrough) {
  study plain, s;
  merge_once(plain);
  make_dir(s.dir / "elsewhere");
  write_file(s.dir / "elsewhere/old.csv", "an earlier table\n");
  ASSERT_EQ(symlink("../elsewhere/old.csv", (s.dir / "res/blocks.csv").c_str()), 0);
  ASSERT_EQ(symlink("../elsewhere/new.bed", (s.dir / "res/blocks.bed").c_str()), 0);  // dangling
  merge_once(s);
  EXPECT_TRUE(fs::is_symlink(s.dir / "res/blocks.csv"));
  EXPECT_TRUE(fs::is_symlink(s.dir / "res/blocks.bed"));
  EXPECT_EQ(read_file(s.dir / "elsewhere/old.csv"), read_file(plain.dir / "res/blocks.csv"));
  EXPECT_EQ(read_file(s.dir / "elsewhere/new.bed"), read_file(plain.dir / "res/blocks.bed"));
  std::vector<std::string> there;
  for (const auto& e : fs::directory_iterator(s.dir / "elsewhere")) there.push_back(e.path().filename().string());
  std::sort(there.begin(), there.end());
  EXPECT_EQ(there, (std::vector<std::string>{"new.bed", "old.csv"}));
}

// Tables of block means in many members, as cpgblocks writes them, for the
// checks of what is copied: chromosome 7's rows in four members, X's in one.
struct joined_study : study {
  std::vector<std::uint64_t> member_at;  // where chromosome 7's row members begin
  explicit joined_study(table_end end) {
    paths.block_means_tables = true;
    const std::string header = "block\tS1\tsample two\n";
    const std::vector<std::string> rows7 = {
        "chr7:100-100\t1.000000000000000e-001\t7e-001\n", "chr7:150-420\t2.000000000000000e-001\t8e-001\n",
        "chr7:500-530\t3.0e-001\t9e-001\nchr7:600-610\tnan\t1\n",
        "chr7:700-720\t5.000000000000000e-001\t0\nchr7:800-820\t-6.000000000000000e-001\tinf\n"};
    write_means_table(dir / "out/blockMeansChr7.tsv.gz", header, rows7, end);
    std::vector<std::uint8_t> bytes;
    gz_compress_member(header.data(), header.size(), bytes);
    for (const std::string& r : rows7) {
      member_at.push_back(bytes.size());
      gz_compress_member(r.data(), r.size(), bytes);
    }
    member_at.push_back(bytes.size());  // the end member
    write_means_table(dir / "out/blockMeansChrX.tsv.gz", header, {"chrX:1-9\t0.25\t0.75\nchrX:20-30\t0.5\t1.0\n"},
                      end);
  }
};

// A member damaged in the middle of a table, however, is found as it is
// copied: by the CRC-32 of the rows' bytes that the table's end records,
// or, in a table of an earlier version, by decompressing every member. The
// run fails naming the table and the chromosome (and, decompressed, the
// member), and leaves the earlier results as they were.
TEST(MergeTables, DamagedMembersOfBlockMeansTablesAreFound) {
  const std::string crc_said = "is corrupt: its rows' gzip members do not match the CRC-32 its end member records";
  struct damage {
    const char* what;
    std::function<void(std::string&, const std::vector<std::uint64_t>&)> apply;
    std::string said_old;  // of an earlier version's table, after `block means table "<7's table>" of chromosome "7" `
  };
  const damage cases[] = {
      {"a bit of a middle member's data",
       [](std::string& b, const std::vector<std::uint64_t>& at) { b[at[2] + 12] ^= 4; },
       "is corrupt: its gzip member at byte @2 does not decompress to the text its CRC-32 and length describe"},
      {"a middle member's CRC-32",
       [](std::string& b, const std::vector<std::uint64_t>& at) { b[at[2] - 8] ^= 1; },
       "is corrupt: its gzip member at byte @1 does not decompress to the text its CRC-32 and length describe"},
      {"a middle member's length",
       [](std::string& b, const std::vector<std::uint64_t>& at) { b[at[3] - 4] ^= 1; },
       "is corrupt: its gzip member at byte @2 does not decompress to the text its CRC-32 and length describe"},
      {"bytes gone from a middle member",
       [](std::string& b, const std::vector<std::uint64_t>& at) { b.erase(at[1] + 15, 3); },
       "is corrupt: its gzip member at byte @1 does not decompress to the text its CRC-32 and length describe"},
      {"the last rows' member cut short",
       [](std::string& b, const std::vector<std::uint64_t>& at) { b.erase(at[4] - 5, 5); },
       "is cut short: its gzip member at byte @3 is incomplete"},
      {"a whole middle member gone",
       [](std::string& b, const std::vector<std::uint64_t>& at) { b.erase(at[1], at[2] - at[1]); }, ""},
      {"the CRC-32 the end records",
       [](std::string& b, const std::vector<std::uint64_t>&) {
         char& digit = b[b.rfind(block_means_end_crc) + std::string_view(block_means_end_crc).size()];
         digit = digit == '0' ? '1' : '0';
       },
       ""},
  };
  for (const table_end end : {table_end::with_crc, table_end::rows_only})
    for (const damage& d : cases) {
      const bool crc = end == table_end::with_crc;
      const std::string what = std::string(d.what) + (crc ? ", the end with the CRC-32" : ", an earlier version's table");
      // Lost with the members or found by the CRC-32 alone: tables of earlier versions cannot tell.
      if (!crc && d.said_old.empty()) continue;
      joined_study s(end);
      merge_once(s);
      const std::string path = s.dir / "out/blockMeansChr7.tsv.gz";
      std::string bytes = read_file(path);
      d.apply(bytes, s.member_at);
      ASSERT_NE(bytes, read_file(path)) << what;
      write_file(path, bytes);
      // And chromosome X's table is missing: the first failure in list order is told.
      std::remove((s.dir / "out/blockMeansChrX.tsv.gz").c_str());
      const auto before = tree_of(s.dir.path);
      std::string error;
      EXPECT_FALSE(merge_tables(s.paths, error)) << what;
      std::string said = "block means table \"" + path + "\" of chromosome \"7\" " + (crc ? crc_said : d.said_old);
      const std::size_t at = said.find('@');
      if (at != std::string::npos)
        said.replace(at, 2, std::to_string(s.member_at[static_cast<std::size_t>(said[at + 1] - '0')]));
      EXPECT_EQ(error, said) << what;
      EXPECT_TRUE(tree_of(s.dir.path) == before) << what;
    }
}

TEST(MergeTables, ChromosomeNamesInFileNames) {
  EXPECT_EQ(chromosome_file_name("chr7"), "7");
  EXPECT_EQ(chromosome_file_name("X"), "X");
  EXPECT_EQ(chromosome_file_name("chr"), "chr");
}

}  // namespace
}  // namespace cpg::test
