// Methylation callers' lines on arbitrary text: every format's parser, the
// format detection and the one-pass Bismark reader. Nothing may crash or
// read outside the line; a site must be well-formed (coordinate in range,
// methylated count within the total, a value in [0, 1]); the one-pass reader
// must agree with the general parser wherever it takes a line, and blocks of
// whole lines must give back exactly the lines read one by one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "prepare/call_line.h"
#include "reference.h"
#include "text/line_reader.h"

namespace {

using namespace cpg;
using namespace cpg::prepare;

void check_site(input_format f, std::string_view line) {
  call_record r;
  const char* why = nullptr;
  line_kind kind = parse_call_line(f, line, r, why);
  if (kind == line_kind::malformed) {
    if (why == nullptr) ref::mismatch("malformed without a reason", line);
    return;
  }
  if (kind != line_kind::site) return;
  if (r.chrom.data() < line.data() || r.chrom.data() + r.chrom.size() > line.data() + line.size())
    ref::mismatch("chromosome outside the line", line);
  if (r.coord == 0 || r.coord > max_position) ref::mismatch("coordinate out of range", line);
  if (r.counted && r.meth > r.total) ref::mismatch("more methylated reads than reads", line);
  if (!r.counted && !(r.value >= 0.0 && r.value <= 1.0)) ref::mismatch("value outside [0, 1]", line);
}

void check_fast_bismark(const std::string& line) {
  if (line.find('\n') != std::string::npos) return;
  const std::string text = line + "\n";
  const char* p = text.data();
  call_record fast;
  if (!read_bismark_cov_fast(p, text.data() + text.size(), fast)) {
    if (p != text.data()) ref::mismatch("one-pass reader moved on failure", line);
    return;
  }
  if (p != text.data() + text.size()) ref::mismatch("one-pass reader stopped elsewhere than after the line", line);
  call_record r;
  const char* why = nullptr;
  if (parse_bismark_cov(line, r, why) != line_kind::site) ref::mismatch("one-pass reader took a bad line", line);
  if (fast.chrom != r.chrom || fast.coord != r.coord || fast.meth != r.meth || fast.total != r.total || !fast.counted)
    ref::mismatch("one-pass reader and parser disagree", line);
}

void check_blocks(const std::string& text) {
  line_reader one, many;
  open_memory_reader(one, text);
  open_memory_reader(many, text);
  std::string by_lines, by_blocks;
  std::string_view v;
  while (read_line(one, v) == read_status::line) by_lines.append(v).append("\n");
  while (read_lines(many, v) == read_status::line) {
    if (v.empty()) ref::mismatch("empty block", text);
    by_blocks.append(v);
  }
  // Blocks keep every byte; lines drop the CR before each LF and add a final LF.
  std::string expect;
  for (std::size_t i = 0; i < by_blocks.size(); ++i) {
    if (by_blocks[i] == '\r' && i + 1 < by_blocks.size() && by_blocks[i + 1] == '\n') continue;
    expect += by_blocks[i];
  }
  if (!expect.empty() && expect.back() != '\n') expect += '\n';
  if (by_blocks != text) ref::mismatch("blocks differ from the text", text);
  if (expect != by_lines) ref::mismatch("blocks and lines disagree", text);
  close_line_reader(one);
  close_line_reader(many);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input: a read past its end is ASan's to see.
  std::string text(reinterpret_cast<const char*>(data), size);
  check_blocks(text);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    input_format detected;
    detect_format(line, detected);
    for (input_format f : {input_format::bismark_cov, input_format::bedgraph, input_format::bedmethyl,
                           input_format::cpg_report, input_format::dss, input_format::methylkit})
      check_site(f, line);
    check_fast_bismark(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return 0;
}
