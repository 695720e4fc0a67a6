/*
 * Tests sample-table parsing, design building and least-squares fitting. parse_sample_table turns
 * text into ids, column names and cells. numeric_column and build_design turn chosen rows and
 * columns into a column-major design of n rows and p columns. factor_qr factors that design, and
 * qr_solve, qr_residuals and unscaled_variances are checked against a long-double normal-equations
 * fit. Refusals arrive as failure exceptions, and their what() text is compared exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "stats/design.h"
#include "stats/least_squares.h"
#include "stats/sample_table.h"

namespace cpg {
namespace {

// Every case must give the same table: the first header field names the ids and is left out of
// columns. A CRLF ending and a trailing blank line are accepted, quotes are removed, the spaces
// around the unquoted 52 are dropped, and a leading byte-order mark is skipped.
TEST(SampleTable, ReadsTabsCommasAndQuotes) {
  struct Case {
    const char* text;
  } cases[] = {
      {"id\tage\tsex\nS1\t40\tF\r\nS2\t52\tM\n\n"},
      {"id,age,sex\nS1,40,F\nS2,52,M\n"},
      {"\"id\",\"age\",\"sex\"\n\"S1\",40,\"F\"\n\"S2\", 52 ,\"M\"\n"},
      // A spreadsheet's "CSV UTF-8" export begins with a byte-order mark.
      {"\xEF\xBB\xBF\"id\",age,sex\nS1,40,F\nS2,52,M\n"},
  };
  for (const Case& c : cases) {
    sample_table t = parse_sample_table(c.text, "t");
    ASSERT_EQ(t.columns, (std::vector<std::string>{"age", "sex"})) << c.text;
    EXPECT_EQ(t.ids, (std::vector<std::string>{"S1", "S2"}));
    EXPECT_EQ(t.cells[1], (std::vector<std::string>{"52", "M"}));
  }
  // Inside quotes the comma does not split the field, and a doubled quote stands for one quote
  // character.
  sample_table q = parse_sample_table("id,note\nS1,\"a, \"\"b\"\"\"\n", "t");
  EXPECT_EQ(q.cells[0][0], "a, \"b\"");
}

TEST(SampleTable, RefusesBadTables) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "t: no header line"},
      {"id,age,\nS1,1,2\n", "t: column 3 of the header has no name"},
      {"id,age\nS1,1\nS2\n", "t, line 3: 1 fields, the header has 2"},
      {"id,age\nS1,1\nS2,2\nS1,3\n", "t: sample S1 is listed twice (lines 2 and 4)"},
      {"id,note\nS1,\"open\n", "t, line 2: a quote is left open or followed by text"},
      // A lookup would find one of the two, whichever comes first.
      {"id,age,sex,age\nS1,1,F,2\n", "t: column age is named twice in the header (columns 2 and 4)"},
  };
  for (const Case& c : cases) {
    try {
      parse_sample_table(c.text, "t");
      ADD_FAILURE() << c.text;
    } catch (const failure& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // cpgblocks-assoc's messages show the names quoted.
  try {
    // A third argument of true makes the same refusal put the table name and the sample id in
    // quotes.
    parse_sample_table("id,age\nS1,1\nS2,2\nS1,3\n", "t", true);
    ADD_FAILURE();
  } catch (const failure& e) {
    EXPECT_STREQ(e.what(), "\"t\": sample \"S1\" is listed twice (lines 2 and 4)");
  }
}

// The spellings of prepare's matrices, in any case; nothing else.
TEST(SampleTable, MissingValues) {
  // NA, NaN and NULL match in any letter case, while the blank cell and "." match only as they
  // are. Surrounding spaces, extra dots, a sign and inf are not missing.
  for (const char* cell : {"", ".", "NA", "na", "NaN", "nan", "NAN", "NULL", "null", "Null"})
    EXPECT_TRUE(is_missing_value(cell)) << cell;
  for (const char* cell : {"0", "N", "..", "none", "-", "NA.", " NA", "-nan", "inf"})
    EXPECT_FALSE(is_missing_value(cell)) << cell;
}

// A column of numbers with one text in it is an error, not a factor with a
// level per value; any other mixture is text.
TEST(Design, OneTextAmongNumbersIsAnError) {
  // numeric_column takes a column index counted after the id: age 0, code 1, batch 2, group 3,
  // dose 4. Age holds >89 for B and D among several numbers, so the message names the first such
  // sample and counts the rest.
  const sample_table t = parse_sample_table(
      "id,age,code,batch,group,dose\n"
      "A,40,0,1,1,x\nB,>89,case,2,b,y\nC,33,0,3,c,x\nD,>89,case,b4,1,y\nE,61,0,5,2,x\n",
      "t");
  const std::vector<int> rows{0, 1, 2, 3, 4};
  try {
    numeric_column(t, rows, 0);
    ADD_FAILURE();
  } catch (const failure& e) {
    EXPECT_STREQ(e.what(),
                 "t: column age holds numbers, but sample B (and 1 more sample) holds >89: write a number, or leave "
                 "the cell empty (or NA) where the value is missing");
  }
  // Rows 0, 1, 2 and 4 leave out D, the only sample whose batch is b4, so the column is all
  // numbers and true is returned.
  EXPECT_TRUE(numeric_column(t, {0, 1, 2, 4}, 2));  // batch without D: all numbers
  try {
    numeric_column(t, rows, 2);
    ADD_FAILURE();
  } catch (const failure& e) {
    EXPECT_STREQ(e.what(), "t: column batch holds numbers, but sample D holds b4: write a number, or leave the cell "
                           "empty (or NA) where the value is missing");
  }
  // None of these three columns raises an error. Code has only the number 0 beside the text
  // "case", group mixes the texts b and c with numbers, and dose has no numbers at all.
  EXPECT_FALSE(numeric_column(t, rows, 1));  // one number beside the text: a two-level code
  EXPECT_FALSE(numeric_column(t, rows, 3));  // texts of more than one kind
  EXPECT_FALSE(numeric_column(t, rows, 4));  // no number
  // Over rows 0 and 2 only, age is 40 and 33, so the text >89 is never seen.
  EXPECT_TRUE(numeric_column(t, {0, 2}, 0));
  // Quoted for cpgblocks-assoc, and build_design refuses the same way.
  const sample_table q = parse_sample_table("id,age\nA,40\nB,>89\nC,33\n", "t", true);
  try {
    build_design(q, {0, 1, 2}, {"age"});
    ADD_FAILURE();
  } catch (const failure& e) {
    EXPECT_STREQ(e.what(), "\"t\": column \"age\" holds numbers, but sample \"B\" holds \">89\": write a number, or "
                           "leave the cell empty (or NA) where the value is missing");
  }
}

// More levels than half the samples: an ID or a number column gone wrong.
TEST(Design, WarnsOfATextColumnWithALevelPerFewSamples) {
  // Plate gets p0..p5, which is 6 levels over 10 samples and more than half, so it alone is warned
  // of. Batch gets b0..b4, exactly half, and sex gets two levels.
  std::string text = "id,plate,sex,batch\n";
  for (int i = 0; i < 10; ++i)
    text += "S" + std::to_string(i) + ",p" + std::to_string(i % 6) + (i % 2 ? ",F" : ",M") + ",b" +
            std::to_string(i % 5) + "\n";
  const sample_table t = parse_sample_table(text, "t");
  std::vector<int> rows{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const design d = build_design(t, rows, {"plate", "sex", "batch"});
  EXPECT_EQ(design_warnings(t, d),
            (std::vector<std::string>{"warning: t: column plate has 6 levels over 10 samples; is it an ID, or a "
                                      "number column with text in it? Each level but the first is a design column "
                                      "of its own"}));
  // Two levels are a factor at any sample count.
  EXPECT_TRUE(design_warnings(t, build_design(t, {0, 1, 2}, {"sex"})).empty());
}

TEST(Design, NumericAndCategoricalColumns) {
  // Rows {3, 0, 1, 2} put the samples in the order D, A, B, C. The design follows that order, not
  // the table's.
  sample_table t = parse_sample_table("id\tage\tbatch\tsex\nA\t40\tb2\tM\nB\t51.5\tb1\tF\nC\t33\tb3\tM\nD\t60\tb2\tF\n", "t");
  design d = build_design(t, {3, 0, 1, 2}, {"batch", "age"});
  ASSERT_EQ(d.n, 4);
  ASSERT_EQ(d.p, 4);
  // The dropped reference level is b1, although the first row (D) holds b2. Each remaining level
  // becomes a 0/1 column.
  EXPECT_EQ(d.names, (std::vector<std::string>{"(intercept)", "batch=b2", "batch=b3", "age"}));
  // Column-major data: intercept 1,1,1,1; b2 for D,A,B,C is 1,1,0,0; b3 is 0,0,0,1; age is
  // 60,40,51.5,33.
  EXPECT_EQ(d.x, (std::vector<double>{1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 60, 40, 51.5, 33}));
  // The count of 3 columns leaves out the intercept: two batch indicators plus age.
  EXPECT_EQ(describe_design(d), "batch (3 levels), age, 3 columns");

  try {
    build_design(t, {0, 1}, {"weight"});
    ADD_FAILURE();
  } catch (const failure& e) {
    EXPECT_STREQ(e.what(), "t: no column weight");
  }
  try {
    // Over A and C the sex column holds only M, so it cannot be fitted and is refused.
    build_design(t, {0, 2}, {"sex"});  // both M
    ADD_FAILURE();
  } catch (const failure& e) {
    EXPECT_STREQ(e.what(), "t: column sex has one value over the samples");
  }
}

// The residuals and coefficients by the normal equations in long double,
// solved by Gaussian elimination: the straightforward fit.
void normal_equations(const design& d, const std::vector<double>& y, std::vector<long double>& coef,
                      std::vector<long double>& res) {
  // Builds the augmented p by p+1 matrix [X'X | X'y] row by row in long double. d.x is
  // column-major, so column c of sample i is d.x[c * n + i].
  const int n = d.n, p = d.p;
  std::vector<long double> a(static_cast<std::size_t>(p * (p + 1)), 0.0L);
  for (int r = 0; r < p; ++r) {
    for (int c = 0; c < p; ++c)
      for (int i = 0; i < n; ++i) a[r * (p + 1) + c] += (long double)d.x[r * n + i] * d.x[c * n + i];
    for (int i = 0; i < n; ++i) a[r * (p + 1) + p] += (long double)d.x[r * n + i] * y[i];
  }
  // Forward elimination without row exchanges. For a full-rank design X'X is positive definite, so
  // every pivot is positive.
  for (int k = 0; k < p; ++k)
    for (int r = k + 1; r < p; ++r) {
      long double m = a[r * (p + 1) + k] / a[k * (p + 1) + k];
      for (int c = k; c <= p; ++c) a[r * (p + 1) + c] -= m * a[k * (p + 1) + c];
    }
  coef.assign(p, 0.0L);
  // Back substitution from the last row up, using the coefficients already solved below each row.
  for (int r = p - 1; r >= 0; --r) {
    long double s = a[r * (p + 1) + p];
    for (int c = r + 1; c < p; ++c) s -= a[r * (p + 1) + c] * coef[c];
    coef[r] = s / a[r * (p + 1) + r];
  }
  // Residuals are y minus the fitted values, in long double, and serve as the reference for the QR
  // fit.
  res.assign(n, 0.0L);
  for (int i = 0; i < n; ++i) {
    long double fit = 0;
    for (int c = 0; c < p; ++c) fit += coef[c] * d.x[c * n + i];
    res[i] = y[i] - fit;
  }
}

TEST(LeastSquares, MatchesTheNormalEquations) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  struct Case {
    int n;
    const char* columns;
  } cases[] = {{12, "age"}, {30, "batch"}, {50, "age,sex,batch"}, {200, "age,batch,sex,bmi"}};
  for (const Case& c : cases) {
    std::string text = "id\tage\tsex\tbatch\tbmi\n";
    for (int i = 0; i < c.n; ++i) {
      text += 'S';
      text += std::to_string(i);
      text += '\t';
      // Age cycles through 20..69, sex is M when i is divisible by 3, batch cycles b0..b3, and bmi
      // is random in [18, 28).
      text += std::to_string(20 + (i * 37) % 50);
      text += i % 3 ? "\tF\tb" : "\tM\tb";
      text += std::to_string(i % 4);
      text += '\t';
      text += std::to_string(18.0 + 10 * u(rng));
      text += '\n';
    }
    sample_table t = parse_sample_table(text, "t");
    std::vector<int> rows;
    for (int i = 0; i < c.n; ++i) rows.push_back(i);
    std::vector<std::string> cols;
    // Splits the comma list; the last piece has no comma after it and ends the loop.
    for (std::string_view s = c.columns;;) {
      auto k = s.find(',');
      cols.emplace_back(s.substr(0, k));
      if (k == std::string_view::npos) break;
      s.remove_prefix(k + 1);
    }
    design d = build_design(t, rows, cols);
    qr_factor f;
    int which;
    ASSERT_TRUE(factor_qr(d, f, which)) << c.columns;
    std::vector<double> y(c.n), r(c.n), coef(d.p);
    for (double& v : y) v = u(rng);
    std::vector<long double> want_coef, want_res;
    normal_equations(d, y, want_coef, want_res);
    qr_residuals(f, y.data(), r.data());
    double rss;
    qr_solve(f, y.data(), coef.data(), rss);
    long double want_rss = 0;
    for (int i = 0; i < c.n; ++i) {
      // Residuals and rss are held to 1e-12 absolute, and coefficients to 1e-9 relative with 1
      // added so that near-zero coefficients do not demand more.
      EXPECT_NEAR(r[i], (double)want_res[i], 1e-12) << c.columns << " row " << i;
      want_rss += want_res[i] * want_res[i];
    }
    for (int j = 0; j < d.p; ++j) EXPECT_NEAR(coef[j], (double)want_coef[j], 1e-9 * (1 + std::fabs((double)want_coef[j])));
    EXPECT_NEAR(rss, (double)want_rss, 1e-12);
    // in place gives the same bits
    std::vector<double> again = y;
    // The input and output pointers are the same buffer here. The result must match the
    // out-of-place call bit for bit.
    qr_residuals(f, again.data(), again.data());
    EXPECT_EQ(again, r);
  }
}

TEST(LeastSquares, UnscaledVariancesAreTheDiagonalOfTheInverse) {
  design d;
  d.n = 4;
  d.p = 2;
  // With x = 0..3 the sums are 4, 6 and 14, so det(X'X) = 56 - 36 = 20 and the inverse diagonal is
  // 0.7 and 0.2.
  d.x = {1, 1, 1, 1, 0, 1, 2, 3};  // X'X = [[4, 6], [6, 14]], inverse diagonal 14/20, 4/20
  qr_factor f;
  int which;
  ASSERT_TRUE(factor_qr(d, f, which));
  std::vector<double> v = unscaled_variances(f);
  EXPECT_NEAR(v[0], 0.7, 1e-15);
  EXPECT_NEAR(v[1], 0.2, 1e-15);
}

TEST(LeastSquares, FindsCollinearColumnsAndTooFewRows) {
  design d;
  d.n = 5;
  d.p = 3;
  d.x = {1, 1, 1, 1, 1, 1, 2, 3, 4, 5, 3, 5, 7, 9, 11};  // third = 1 + 2 * second
  qr_factor f;
  int which;
  EXPECT_FALSE(factor_qr(d, f, which));
  // which reports index 2, the column that the earlier two already span.
  EXPECT_EQ(which, 2);
  d.n = 3;
  // With n = 3, the first nine values become the columns (1,1,1), (1,1,2) and (3,4,5), whose
  // determinant is -1.
  d.x.resize(9);
  // Three rows for three columns is refused with which = -1, even though these columns are of full
  // rank.
  EXPECT_FALSE(factor_qr(d, f, which));
  EXPECT_EQ(which, -1);
}

}  // namespace
}  // namespace cpg
