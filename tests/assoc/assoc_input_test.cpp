// cpgblocks-assoc run as users run it, on input that is wrong or looks
// wrong: every fault fails with its message and status and leaves every file
// as it was; doubtful input is fitted with a warning; the table is written
// whole or not at all, even by two runs at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "assoc/assoc_support.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace cpg::test {
namespace {

// A command line of the program, run in the study's folder.
struct assoc_cli {
  // The messages in faults() quote these names, so a change here changes every expected line.
  std::string means = "means.tsv", blocks = "blocks.csv", phenotypes = "pheno.csv", trait = "trait",
              covariates = "age", out = "out.tsv.gz";
  std::vector<std::string> extra;
  std::vector<std::string> args() const {
    std::vector<std::string> a{"--means", means, "--blocks", blocks, "--phenotypes", phenotypes, "--trait", trait};
    // An empty covariates value leaves the option out rather than passing it empty; faults that
    // clear it fit the trait alone.
    if (!covariates.empty()) a.insert(a.end(), {"--covariates", covariates});
    a.insert(a.end(), {"--out", out});
    // extra comes last, so a fault can give an option a second time (--covariates after the
    // default age) to get "given twice".
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
};

run_result run_assoc_program(const scratch_dir& dir, const assoc_cli& cli) {
  // The program runs in the study's folder, so every relative path in args resolves there; its
  // environment gets CPGBLOCKS_THREADS=2.
  return run_program(CPGBLOCKS_ASSOC_BINARY, cli.args(), dir.path, {"CPGBLOCKS_THREADS=2"});
}

// Every entry of dir by name: a file's bytes, a link's target and what it
// leads to, a FIFO or a folder by its kind (a FIFO is never opened).
std::map<std::string, std::string> entries_of(const std::string& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(dir)) {
    // Keyed by file name alone; operator[] makes the entry that the lines below fill in.
    std::string& what = m[e.path().filename().string()];
    if (e.is_symlink()) what = "link to " + fs::read_symlink(e.path()).string() + ": ";
    // status follows a link, so a link's text is followed by the bytes of what it leads to, and a
    // change made through the link shows.
    const fs::file_status st = fs::status(e.path());
    if (fs::is_regular_file(st)) what += read_file(e.path().string());
    else if (fs::is_fifo(st)) what += "(FIFO)";
    else if (fs::is_directory(st)) what += "(folder of " + std::to_string(entries_of(e.path().string()).size()) + ")";
  }
  return m;
}

// A failed ASSERT returns only from this helper; the calling test goes on.
void make_fifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

std::string base_name(const std::string& path) { return fs::path(path).filename().string(); }

// One row of the fault table: name shows in the trace, change edits the study or command line
// before it is written, after edits files once they are written.
struct fault {
  const char* name;
  // The study or the command line changed before the files are written.
  std::function<void(study_files&, assoc_cli&)> change;
  // The message, a whole line after "cpgblocks-assoc: "; "{dir}" stands for the study folder's name.
  std::string message;
  // Files added or edited after the study is written (links, FIFOs, folders).
  std::function<void(const scratch_dir&)> after = nullptr;
};

// For faults made only by the after step.
void no_change(study_files&, assoc_cli&) {}

std::vector<fault> faults() {
  return {
      // The phenotype table
      {"no trait column", [](study_files&, assoc_cli& c) { c.trait = "weight"; },
       "\"pheno.csv\": no column \"weight\" (the trait)"},
      {"no covariate column", [](study_files&, assoc_cli& c) { c.covariates = "age,height"; },
       "\"pheno.csv\": no column \"height\" (the covariate)"},
      {"one trait value",
       [](study_files& s, assoc_cli&) {
         // Replaces the five characters from the first ",c" with ",ctrl", so "P1,case,..." becomes
         // "P1,ctrl,..." and every sample has the same trait.
         for (auto& l : s.pheno_lines) l.replace(l.find(",c"), 5, ",ctrl");
       },
       "\"pheno.csv\": the trait \"trait\" has one value over the samples"},
      {"one level with --categorical-trait",
       [](study_files& s, assoc_cli& c) {
         for (auto& l : s.pheno_lines) l.replace(l.find(",c"), 5, ",ctrl");
         c.extra = {"--categorical-trait"};
       },
       "\"pheno.csv\": --categorical-trait: the trait \"trait\" has one level, \"ctrl\", over the samples; it needs "
       "at least 2"},
      {"a level of blanks",
       [](study_files& s, assoc_cli& c) {
         // Two blanks as the trait: with --categorical-trait this is a level name that is empty
         // once trimmed.
         s.pheno_lines[5] = "P5,  ,33,b2";
         c.extra = {"--categorical-trait"};
       },
       "\"pheno.csv\": the trait \"trait\" of sample \"P5\" is a level name that is empty after trimming its "
       "blanks; leave the cell empty if the sample has no value"},
      {"a level of \"\" among three",
       [](study_files& s, assoc_cli&) {
         s.pheno_lines[0].replace(s.pheno_lines[0].find(",c"), 5, ",xxxx");
         // A quoted empty string unquotes to nothing and gets the same message as blanks; the
         // first line's "xxxx" gives the trait a further level.
         s.pheno_lines[5] = "P5,\"\",33,b2";
       },
       "\"pheno.csv\": the trait \"trait\" of sample \"P5\" is a level name that is empty after trimming its "
       "blanks; leave the cell empty if the sample has no value"},
      {"too few samples",
       [](study_files& s, assoc_cli& c) {
         // From index 4 on the trait is NA, so only four samples are complete, fewer than the five
         // design columns the message counts.
         for (std::size_t i = 4; i < s.pheno_lines.size(); ++i) s.pheno_lines[i] = s.ids[i] + ",NA,30,b0";
         c.covariates = "age,batch";
       },
       "4 samples have every value, for 5 design columns (the intercept, \"trait\" and 3 for the covariates): a fit "
       "needs more samples than columns"},
      {"collinear",
       [](study_files& s, assoc_cli& c) {
         s.pheno_header += ",age2";
         // age2 is the two characters after the second comma with a 0 appended, so an age of 33
         // gives 330: ten times age, hence collinear.
         for (auto& l : s.pheno_lines) l += "," + l.substr(l.find(",", l.find(",") + 1) + 1, 2) + "0";
         c.covariates = "age,age2";
       },
       "the design column \"age2\" is collinear with the columns before it (the intercept, the trait, then the "
       "covariates in the order given)"},
      {"sample without phenotypes",
       [](study_files& s, assoc_cli&) { s.pheno_lines.erase(s.pheno_lines.begin() + 2); },
       "\"pheno.csv\": 1 sample of the means not listed, the first \"P2\""},
      {"column name twice",
       [](study_files& s, assoc_cli&) { s.pheno_header = "id,trait,age,age"; },
       "\"pheno.csv\": column \"age\" is named twice in the header (columns 3 and 4)"},
      {"one text in a number column",
       [](study_files& s, assoc_cli&) { s.pheno_lines[7] = "P7,case,>89,b1"; },
       "\"pheno.csv\": column \"age\" holds numbers, but sample \"P7\" holds \">89\": write a number, or leave the "
       "cell empty (or NA) where the value is missing"},
      {"one text in a number trait",
       [](study_files& s, assoc_cli& c) {
         // Every trait becomes a number 0 to 4; then two samples get "unknown", and the message
         // names the first and counts the other.
         for (std::size_t i = 0; i < s.pheno_lines.size(); ++i)
           s.pheno_lines[i] = s.ids[i] + "," + std::to_string(i % 5) + ",40,b0";
         s.pheno_lines[3] = "P3,unknown,40,b0";
         s.pheno_lines[9] = "P9,unknown,40,b0";
         // With no covariates, only the trait column is checked.
         c.covariates.clear();
       },
       "\"pheno.csv\": column \"trait\" holds numbers, but sample \"P3\" (and 1 more sample) holds \"unknown\": write "
       "a number, or leave the cell empty (or NA) where the value is missing"},
      {"sample twice in the table", [](study_files& s, assoc_cli&) { s.pheno_lines.push_back("P4,case,33,b0"); },
       "\"pheno.csv\": sample \"P4\" is listed twice (lines 6 and 14)"},
      // The means and the block table
      {"sample twice in the means",
       [](study_files& s, assoc_cli&) { s.ids[5] = "P2"; },
       "means \"means.tsv\": sample \"P2\" is in the header twice (columns 4 and 7)"},
      {"malformed mean", [](study_files& s, assoc_cli&) { s.means[4][7] = "0.5x"; },
       "means \"means.tsv\" line 6 (block \"chrX:401-450\"): the mean of sample \"P7\" is not a number: \"0.5x\""},
      {"short row", [](study_files& s, assoc_cli&) { s.means[2].pop_back(); },
       "means \"means.tsv\" line 4 (block \"chrX:201-250\"): 12 fields, the header has 13"},
      {"long row", [](study_files& s, assoc_cli&) { s.means[2].push_back("0.1"); },
       "means \"means.tsv\" line 4 (block \"chrX:201-250\"): more fields than the header's 13"},
      {"percentages with --m-values",
       [](study_files& s, assoc_cli& c) {
         // Without --m-values the same value is only a warning; see
         // PercentagesAreFittedWithOneWarning.
         s.means[1][3] = "45.2";
         c.extra = {"--m-values"};
       },
       "means \"means.tsv\" line 3 (block \"chr2:101-150\"): the mean of sample \"P3\" is \"45.2\", outside [0, 1]: "
       "--m-values takes fractions of methylated reads (a percent scale has values up to 100)"},
      {"a negative mean with --m-values",
       [](study_files& s, assoc_cli& c) {
         s.means[0][11] = "-0.02";
         c.extra = {"--m-values"};
       },
       "means \"means.tsv\" line 2 (block \"chr2:1-50\"): the mean of sample \"P11\" is \"-0.02\", outside [0, 1]: "
       "--m-values takes fractions of methylated reads (a percent scale has values up to 100)"},
      {"block table short", no_change, "block table \"blocks.csv\" ends before means \"means.tsv\" line 6",
       [](const scratch_dir& d) {
         std::string b = read_file(d / "blocks.csv");
         b.erase(b.rfind('\n', b.size() - 2) + 1);
         write_file(d / "blocks.csv", b);
       }},
      {"blocks differ", no_change,
       "means \"means.tsv\" line 5 is block \"chrX:301-350\", the block table has \"chrX:301-351\" there: the two "
       "must come from the same run of cpgblocks-merge",
       [](const scratch_dir& d) {
         std::string b = read_file(d / "blocks.csv");
         // Only one block's end moves, 350 to 351; the names must match block by block.
         b.replace(b.find("301,350"), 7, "301,351");
         write_file(d / "blocks.csv", b);
       }},
      {"block table from a pipe", [](study_files&, assoc_cli& c) { c.blocks = "blocks.fifo"; },
       "block table \"blocks.fifo\" is not a regular file: it is read twice, so a pipe cannot give it; write it to a "
       "file first",
       [](const scratch_dir& d) { make_fifo(d / "blocks.fifo"); }},
      // Samples in groups (--block-by)
      {"no grouping column", [](study_files&, assoc_cli& c) { c.extra = {"--block-by", "subject"}; },
       "\"pheno.csv\": no column \"subject\" (the grouping of --block-by)"},
      {"every group of one sample",
       [](study_files& s, assoc_cli& c) {
         s.pheno_header += ",subject";
         // Each sample gets a subject of its own, S0 to S11.
         for (std::size_t i = 0; i < s.pheno_lines.size(); ++i) s.pheno_lines[i] += ",S" + std::to_string(i);
         c.extra = {"--block-by", "subject"};
       },
       "\"pheno.csv\": --block-by \"subject\": each of the 12 samples is a group of its own: nothing is repeated"},
      {"groups the covariates tell apart",
       [](study_files& s, assoc_cli& c) {
         s.pheno_header += ",subject";
         // i % 3 makes three groups, which together with age and batch leave no variation within
         // groups.
         for (std::size_t i = 0; i < s.pheno_lines.size(); ++i) s.pheno_lines[i] += ",g" + std::to_string(i % 3);
         c.covariates = "age,batch";
         c.extra = {"--block-by", "subject"};
       },
       "\"pheno.csv\": --block-by \"subject\": the trait and covariates tell its groups apart already, leaving "
       "nothing for a correlation within them to explain"},
      {"a correlation that makes a group's covariance singular",
       [](study_files& s, assoc_cli& c) {
         s.pheno_header += ",subject";
         // i / 3 gives four groups of 3. With correlation r the 3 by 3 covariance is singular at
         // or below r = -1/(3-1) = -0.5, and -0.6 is below that.
         for (std::size_t i = 0; i < s.pheno_lines.size(); ++i) s.pheno_lines[i] += ",g" + std::to_string(i / 3);
         c.extra = {"--block-by", "subject", "--correlation", "-0.6"};
       },
       "a correlation of -0.6 within the groups of \"subject\" makes the covariance of a group of 3 samples singular: "
       "it must lie above -0.5"},
      {"means from a pipe, read twice for the correlation",
       [](study_files& s, assoc_cli& c) {
         s.pheno_header += ",subject";
         // Groups of two with no --correlation: the correlation must first be estimated from the
         // means, a second read.
         for (std::size_t i = 0; i < s.pheno_lines.size(); ++i) s.pheno_lines[i] += ",g" + std::to_string(i / 2);
         c.means = "means.fifo";
         c.extra = {"--block-by", "subject"};
       },
       "means \"means.fifo\" is not a regular file: with --block-by it is read twice (the correlation within groups, "
       "then the tests), so a pipe cannot give it; write it to a file first, or give --correlation",
       [](const scratch_dir& d) { make_fifo(d / "means.fifo"); }},
      // --out: one of the inputs, however spelled, and with another fault
      // that fails the run later (it used to remove the input then)
      {"out is the phenotype table", [](study_files&, assoc_cli& c) { c.out = "./pheno.csv", c.trait = "weight"; },
       "--out \"./pheno.csv\" is the phenotype table \"pheno.csv\": the table would replace an input; name another "
       "file"},
      {"out is the block table by ../", [](study_files&, assoc_cli& c) { c.out = "../{dir}/blocks.csv"; },
       "--out \"../{dir}/blocks.csv\" is the block table \"blocks.csv\": the table would replace an input; name "
       "another file"},
      {"out is a symlink to the means", [](study_files&, assoc_cli& c) { c.out = "link.tsv"; },
       "--out \"link.tsv\" is the means \"means.tsv\": the table would replace an input; name another file",
       [](const scratch_dir& d) { fs::create_symlink("means.tsv", d / "link.tsv"); }},
      {"out is a hard link to the block table", [](study_files&, assoc_cli& c) { c.out = "hard.csv"; },
       "--out \"hard.csv\" is the block table \"blocks.csv\": the table would replace an input; name another file",
       [](const scratch_dir& d) { fs::create_hard_link(d / "blocks.csv", d / "hard.csv"); }},
      // --out that cannot take a file, found before anything is read
      {"out in a missing folder",
       [](study_files&, assoc_cli& c) { c.out = "nowhere/out.tsv", c.trait = "weight"; },
       "cannot write --out \"nowhere/out.tsv\": No such file or directory"},
      {"out is a folder", [](study_files&, assoc_cli& c) { c.out = "sub"; },
       "cannot write --out \"sub\": Is a directory", [](const scratch_dir& d) { make_dir(d / "sub"); }},
      {"out is a FIFO", [](study_files&, assoc_cli& c) { c.out = "out.fifo"; },
       "cannot write --out \"out.fifo\": is a FIFO, not a file",
       [](const scratch_dir& d) { make_fifo(d / "out.fifo"); }},
      {"a column of IDs as the trait",
       [](study_files& s, assoc_cli& c) {
         // 1002 samples, each with its own ID as the trait, so there are 1002 levels, above the
         // limit of 1000.
         s.ids.clear(), s.pheno_lines.clear();
         for (int i = 0; i < 1002; ++i)
           s.ids.push_back("Q" + std::to_string(i)), s.pheno_lines.push_back(s.ids.back() + "," + s.ids.back() + ",40,b0");
         // Each means row is resized to match the 1002 samples.
         for (auto& row : s.means) row.assign(s.ids.size(), "0.5");
         c.covariates.clear();
       },
       "\"pheno.csv\": the trait \"trait\" has 1002 levels over 1002 samples, more than 1000 (a level per design "
       "column): is it a column of IDs?"},
      {"--ebayes without two blocks tested",
       [](study_files&, assoc_cli& c) { c.extra = {"--ebayes", "--min-sites", "3"}; },
       "--ebayes needs at least 2 blocks tested to estimate the prior of their variances; 0 were tested"},
      // The command line
      {"an option twice", [](study_files&, assoc_cli& c) { c.extra = {"--covariates", "batch"}; },
       "--covariates is given twice"},
      // The ID column named as a column of values
      {"the ID column as the trait", [](study_files&, assoc_cli& c) { c.trait = "id"; },
       "\"pheno.csv\": \"id\" is the sample ID column, which names the samples; the trait must be a column of values"},
      {"the ID column as a covariate", [](study_files&, assoc_cli& c) { c.covariates = "age,id"; },
       "\"pheno.csv\": \"id\" is the sample ID column, which names the samples; the covariate must be a column of "
       "values"},
      {"the ID column as --block-by", [](study_files&, assoc_cli& c) { c.extra = {"--block-by", "id"}; },
       "\"pheno.csv\": \"id\" is the sample ID column, which names the samples; the grouping of --block-by must be a "
       "column of values"},
      // Numbers a fit cannot take
      {"a mean too large to fit", [](study_files& s, assoc_cli&) { s.means[1][4] = "1e308"; },
       "means \"means.tsv\" line 3 (block \"chr2:101-150\"): the mean of sample \"P4\" is \"1e308\", too large to fit: "
       "the sums of squares of a fit overflow beyond 1e100"},
      {"a mean too small for a double", [](study_files& s, assoc_cli&) { s.means[3][0] = "1e-400"; },
       "means \"means.tsv\" line 5 (block \"chrX:301-350\"): the mean of sample \"P0\" is \"1e-400\", too small for a "
       "double (below about 2.2e-308): write 0"},
      {"a mean too large for a double", [](study_files& s, assoc_cli&) { s.means[3][0] = "-2e308"; },
       "means \"means.tsv\" line 5 (block \"chrX:301-350\"): the mean of sample \"P0\" is \"-2e308\", too large for a "
       "double (above about 1.8e308)"},
      {"gzip means through a pipe", [](study_files&, assoc_cli& c) { c.means = "means.fifo"; },
       "means \"means.fifo\" is gzip-compressed but comes through a pipe, which is read as it is: give the file "
       "itself, or decompress it on the way (zcat)",
       [](const scratch_dir& d) {
         // The run must recognise gzip data from a pipe, without reading it twice.
         make_fifo(d / "means.fifo");
         // The writer waits for the run to open the pipe, and ends with it.
         ASSERT_EQ(std::system(("(gzip -c '" + d / "means.tsv" + "' > '" + d / "means.fifo" + "') 2>/dev/null &").c_str()),
                   0);
       }},
      // A text covariate of a level per sample: refused before its columns are built
      {"a covariate of more levels than samples",
       [](study_files& s, assoc_cli& c) {
         s.pheno_header += ",tag";
         for (std::size_t i = 0; i < s.pheno_lines.size(); ++i) s.pheno_lines[i] += ",t" + std::to_string(i);
         // age is 1 column and tag's 12 levels give 11 more: 12 covariate columns, plus the
         // intercept and the trait, makes 14 for 12 samples.
         c.covariates = "age,tag";
       },
       "12 samples have every value, for 14 design columns (the intercept, \"trait\" and 12 for the covariates): a "
       "fit needs more samples than columns"},
      // Two outputs of one run that name one file, before it exists
      {"the summary is --out by ./",
       [](study_files&, assoc_cli& c) {
         c.out = "o.tsv";
         // "./o.tsv" and "o.tsv" name one file even though it does not exist yet.
         c.extra = {"--permutations", "5", "--permutation-summary", "./o.tsv"};
       },
       "--permutation-summary \"./o.tsv\" is --out \"o.tsv\" as well: the summary would replace the table; name "
       "another file"},
      {"the summary is --out by sub/../",
       [](study_files&, assoc_cli& c) {
         c.out = "res.tsv";
         // sub/../res.tsv resolves only if sub exists, so the after step makes it.
         c.extra = {"--permutations", "5", "--permutation-summary", "sub/../res.tsv"};
       },
       "--permutation-summary \"sub/../res.tsv\" is --out \"res.tsv\" as well: the summary would replace the table; "
       "name another file",
       [](const scratch_dir& d) { make_dir(d / "sub"); }},
      {"the summary is --out through a symlink",
       [](study_files&, assoc_cli& c) {
         c.out = "res.tsv";
         // link.tsv points to res.tsv, which the run has not yet made.
         c.extra = {"--permutations", "5", "--permutation-summary", "link.tsv"};
       },
       "--permutation-summary \"link.tsv\" is --out \"res.tsv\" as well: the summary would replace the table; name "
       "another file",
       [](const scratch_dir& d) { fs::create_symlink("res.tsv", d / "link.tsv"); }},
      {"a permutation file names a sample left out",
       [](study_files& s, assoc_cli& c) {
         // P3's missing age drops it from the model, while the permutation lists all 12 samples.
         s.pheno_lines[3] = "P3,case,NA,b0";
         c.extra = {"--permutation-file", "perms.txt"};
       },
       "permutation file \"perms.txt\" line 1: sample \"P3\" was left out of the model for a missing value (its trait, "
       "a covariate or its group); a permutation names only the samples of the model",
       [](const scratch_dir& d) { write_file(d / "perms.txt", "P0 P1 P2 P3 P4 P5 P6 P7 P8 P9 P10 P11\n"); }},
  };
}

// Only the first "{dir}" is replaced; each message here holds at most one.
std::string with_dir(std::string text, const scratch_dir& dir) {
  const std::size_t at = text.find("{dir}");
  if (at != std::string::npos) text.replace(at, 5, base_name(dir.path));
  return text;
}

// Each fault: status 1, its message on standard error, and every file of the
// folder as it was, an earlier run's table included; nothing added.
TEST(AssocFaults, EachFailsWithItsMessageAndLeavesEveryFileAsItWas) {
  for (const fault& f : faults()) {
    SCOPED_TRACE(f.name);
    scratch_dir dir;
    // Each fault starts from a fresh study and command line, so no change leaks into the next.
    study_files s = small_study();
    assoc_cli cli;
    f.change(s, cli);
    // The folder's name is known only now, so the "{dir}" in --out is filled in after the change.
    cli.out = with_dir(cli.out, dir);
    write_study(dir, s);
    // An earlier table at the default --out must survive a failed run.
    write_file(dir / "out.tsv.gz", "an earlier run's table");
    if (f.after) f.after(dir);
    // Taken after the after step, so the links, FIFOs and folders it makes are part of what must
    // stay.
    const auto before = entries_of(dir.path);
    const run_result r = run_assoc_program(dir, cli);
    EXPECT_EQ(r.status, 1);
    const std::string line = "cpgblocks-assoc: " + with_dir(f.message, dir) + "\n";
    // Searched for rather than compared whole: other lines, such as warnings, may come before it.
    EXPECT_NE(r.err.find(line), std::string::npos) << "want: " << line << "got:  " << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries_of(dir.path), before);
  }
}

// The missing spellings of prepare's matrices (any case) leave a sample out,
// as NA does: the same table, byte for byte, and the samples counted.
TEST(AssocInput, EveryMissingSpellingLeavesTheSampleOut) {
  // One spelling for each of the samples P1 to P7 below.
  const char* spellings[] = {"", ".", "NA", "NaN", "NULL", "null", "nan"};
  scratch_dir dir;
  study_files s = small_study();
  auto with_ages = [&](auto age_of) {
    study_files t = s;
    // The rows of P1 to P7 are rewritten with alternating traits and an age from age_of; the other
    // samples keep their rows.
    for (int k = 0; k < 7; ++k) t.pheno_lines[k + 1] = "P" + std::to_string(k + 1) + (k % 2 ? ",ctrl," : ",case,") +
                                                      age_of(k) + ",b0";
    return t;
  };
  assoc_cli cli;
  cli.out = "out.tsv";
  // The baseline: the same seven samples with NA as their age.
  write_study(dir, with_ages([](int) { return std::string("NA"); }));
  const run_result as_na = run_assoc_program(dir, cli);
  ASSERT_EQ(as_na.status, 0) << as_na.err;
  const std::string want = read_file(dir / "out.tsv");
  write_study(dir, with_ages([&](int k) { return std::string(spellings[k]); }));
  const run_result r = run_assoc_program(dir, cli);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "out.tsv"), want);
  EXPECT_NE(r.err.find("cpgblocks-assoc: 7 of 12 samples left out, without the trait or a covariate (a cell empty, "
                       "., NA, NaN or NULL; the first: \"P1\")\n"),
            std::string::npos)
      << r.err;
  // Standard error is equal as a whole, so no spelling adds a message of its own.
  EXPECT_EQ(r.err, as_na.err);
}

// A byte-order mark before either header (a spreadsheet's UTF-8) is skipped:
// the same table.
TEST(AssocInput, AByteOrderMarkBeforeAHeaderIsSkipped) {
  scratch_dir dir;
  write_study(dir, small_study());
  assoc_cli cli;
  cli.out = "out.tsv";
  ASSERT_EQ(run_assoc_program(dir, cli).status, 0);
  const std::string want = read_file(dir / "out.tsv");
  for (const char* file : {"means.tsv", "blocks.csv"})
    write_file(dir / file, "\xEF\xBB\xBF" + read_file(dir / file));
  const run_result r = run_assoc_program(dir, cli);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "out.tsv"), want);
}

// No block tested is no failure but is said, and the permutation summary
// holds NA where a permutation has no statistic, never nan.
TEST(AssocInput, NoBlockTestedIsAWarning) {
  scratch_dir dir;
  write_study(dir, small_study());
  assoc_cli cli;
  cli.out = "out.tsv";
  // --min-sites 3 leaves no block tested, and 4 permutations produce a summary with a row for
  // each.
  cli.extra = {"--min-sites", "3", "--permutations", "4", "--permutation-summary", "s.tsv"};
  const run_result r = run_assoc_program(dir, cli);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("cpgblocks-assoc: warning: no block was tested, so there is no p-value, genomic inflation or "
                       "false discovery rate; the table has its header only\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("nan"), std::string::npos) << r.err;
  const std::string summary = read_file(dir / "s.tsv");
  EXPECT_EQ(summary.find("nan"), std::string::npos) << summary;
  // rfind from position 0 matches only at the start: the summary begins with its header and first
  // row.
  EXPECT_EQ(summary.rfind("permutation\tlambda\tfdr_blocks\tmin_p\n1\tNA\t0\tNA\n", 0), 0u) << summary;
  // The header alone.
  EXPECT_EQ(split_lines(read_file(dir / "out.tsv")).size(), 1u);
}

// Without --m-values, means outside [0, 1] are fitted as they are, with one
// warning that counts them; the table is that of the same means as fractions,
// each number scaled.
TEST(AssocInput, PercentagesAreFittedWithOneWarning) {
  scratch_dir dir;
  study_files s = small_study();
  int outside = 0;
  std::string first;
  for (auto& row : s.means)
    for (auto& v : row) {
      // to_string writes six decimals, so a mean of 0.4629 becomes "46.290000".
      const double percent = std::atof(v.c_str()) * 100;
      v = std::to_string(percent);
      // Counts means above 1 and keeps the text of the first one for the warning.
      if (percent > 1.0 && outside++ == 0) first = v;
    }
  // The warning's first value must come from block chr2:1-50 and sample P0, that is means[0][0].
  ASSERT_EQ(first, s.means[0][0]);
  while (first.back() == '0') first.pop_back();  // as the shortest text of the number
  write_study(dir, s);
  assoc_cli cli;
  cli.out = "out.tsv";
  const run_result r = run_assoc_program(dir, cli);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string warning = "cpgblocks-assoc: warning: " + std::to_string(outside) +
                              " block means outside [0, 1] went into the fit as they are (the first: " + first +
                              " in block \"chr2:1-50\", sample \"P0\"); are they percentages? Fractions of "
                              "methylated reads lie in [0, 1], a percent scale has values up to 100\n";
  EXPECT_NE(r.err.find(warning), std::string::npos) << "want: " << warning << "got:  " << r.err;
  // The header and five blocks: scaled means are still fitted.
  EXPECT_EQ(split_lines(read_file(dir / "out.tsv")).size(), 6u);
}

TEST(AssocInput, ATextCovariateWithALevelPerFewSamplesIsWarnedOf) {
  scratch_dir dir;
  study_files s = small_study();
  s.pheno_header += ",plate";
  // i % 7 gives the 7 levels q0 to q6 over 12 samples, more than half, hence the warning.
  for (std::size_t i = 0; i < s.pheno_lines.size(); ++i) s.pheno_lines[i] += ",q" + std::to_string(i % 7);
  write_study(dir, s);
  assoc_cli cli;
  cli.covariates = "plate";
  const run_result r = run_assoc_program(dir, cli);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("cpgblocks-assoc: warning: \"pheno.csv\": column \"plate\" has 7 levels over 12 samples; is "
                       "it an ID, or a number column with text in it? Each level but the first is a design column "
                       "of its own\n"),
            std::string::npos)
      << r.err;
  // Half the samples or fewer: no warning.
  cli.covariates = "batch";
  // batch, asked for next, stays at or below half the samples.
  const run_result three = run_assoc_program(dir, cli);
  ASSERT_EQ(three.status, 0) << three.err;
  EXPECT_EQ(three.err.find("warning"), std::string::npos) << three.err;
}

// An --out that is a symlink is written through: the link stays, its target
// gets the table.
TEST(AssocOutput, ASymlinkIsWrittenThrough) {
  scratch_dir dir;
  write_study(dir, small_study());
  assoc_cli cli;
  cli.out = "plain.tsv";
  // plain.tsv is written straight, as the reference for the bytes.
  ASSERT_EQ(run_assoc_program(dir, cli).status, 0);
  make_dir(dir / "real");
  write_file(dir / "real/table.tsv", "an earlier run's table");
  // A relative link resolves from the folder that holds it, to real/table.tsv.
  fs::create_symlink("real/table.tsv", dir / "link.tsv");
  cli.out = "link.tsv";
  const run_result r = run_assoc_program(dir, cli);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir / "link.tsv"));
  EXPECT_EQ(read_file(dir / "real/table.tsv"), read_file(dir / "plain.tsv"));
  // Only the table is left in real, so the temporary file, made beside the link's target, was
  // renamed away.
  EXPECT_EQ(entries_of(dir / "real").size(), 1u);
}

// Two runs to one --out at once, again and again: each exits 0, the table is
// always whole (the last rename wins) and no temporary file is left.
TEST(AssocOutput, TwoRunsAtOnceLeaveAWholeTable) {
  scratch_dir dir;
  study_files s;
  s.pheno_header = "id,trait,age";
  lcg r{11};
  for (int i = 0; i < 60; ++i) {
    s.ids.push_back("S" + std::to_string(i));
    s.pheno_lines.push_back(s.ids.back() + "," + (i % 2 ? "case" : "ctrl") + "," + std::to_string(20 + i % 37));
  }
  // 4000 blocks of 60 means each make each run last long enough for two at once to overlap.
  for (int b = 0; b < 4000; ++b) {
    s.sel_size.push_back(2 + b % 3);
    s.means.emplace_back();
    for (int i = 0; i < 60; ++i) s.means.back().push_back(std::to_string(r.uniform()));
  }
  write_study(dir, s);
  assoc_cli cli;
  cli.out = "out.tsv";
  ASSERT_EQ(run_assoc_program(dir, cli).status, 0);
  const std::string whole = read_file(dir / "out.tsv");
  // The header and one line for each of the 4000 blocks.
  ASSERT_EQ(split_lines(whole).size(), 4001u);
  // Includes the whole out.tsv, so every round must leave that exact file and nothing more.
  const auto inputs = entries_of(dir.path);

  // argv is built before fork, so the child does no allocation between fork and exec.
  std::vector<char*> argv;
  const std::string binary = CPGBLOCKS_ASSOC_BINARY;
  std::vector<std::string> args = cli.args();
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (int round = 0; round < 6; ++round) {
    pid_t pids[2];
    for (pid_t& pid : pids) {
      // Both children start before either is waited for, so their runs overlap.
      pid = fork();
      if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        // Output goes to /dev/null; if the child cannot be set up, it exits 127, which fails the
        // check of its status.
        if (::chdir(dir.path.c_str()) != 0 || null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) _exit(127);
        ::execv(binary.c_str(), argv.data());
        _exit(127);
      }
      // Only the parent reaches this line; the child has exec'd or exited.
      ASSERT_GT(pid, 0);
    }
    for (pid_t pid : pids) {
      int st = 0;
      ASSERT_EQ(::waitpid(pid, &st, 0), pid);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "round " << round;
    }
    EXPECT_EQ(entries_of(dir.path), inputs) << "round " << round;  // the whole table, and nothing else
  }
}

}  // namespace
}  // namespace cpg::test
