/*
 * Writes the block info CSV, either to a file under the output root or into a string in memory.
 * Both routes go through write_rows, so their text is the same. write_rows turns each block's
 * first and last site indices from the block tables into coordinates through the site list, so
 * both must cover every index below block_count.
 */
#include "output/block_info.h"

#include "text/failure.h"
#include "text/out_file.h"

namespace cpg {

namespace {

// One row per block for blocks 0 .. block_count - 1, numbered from 1. Block b's entries sit at
// index b of each table vector.
void write_rows(out_file& f, std::int32_t block_count, const block_tables& blocks, const site_list& sites) {
  put_text(f, "blocknr,begin,end,all_size,sel_size,meanCor\n");
  for (std::int32_t b = 0; b < block_count; ++b) {
    std::size_t i = static_cast<std::size_t>(b);
    std::int32_t first = blocks.block_start_i_cpg[i], last = blocks.block_end_i_cpg[i];
    put_int(f, b + 1), put_text(f, ",");
    put_int(f, sites.coord[static_cast<std::size_t>(first)]), put_text(f, ",");
    put_int(f, sites.coord[static_cast<std::size_t>(last)]), put_text(f, ",");
    // Sites spanned, counted inclusively and widened to long long: first 10, last 14 gives 5.
    put_int(f, static_cast<long long>(last) - first + 1), put_text(f, ",");
    put_int(f, blocks.block_size_select[i]), put_text(f, ",");
    put_general(f, blocks.block_inter_cor[i]), put_text(f, "\n");
  }
}

}  // namespace

std::string write_block_info(const std::string& output_root, const std::string& chromosome, std::int32_t block_count,
                             const block_tables& blocks, const site_list& sites, int exponent_digits, console& out) {
  const std::string path = output_root + "blockInfoChr" + chromosome + ".csv";
  out_file f;
  if (!open_out_file(f, path, 1 << 16, exponent_digits)) throw failure(" Block info output file " + path + " is not open\n");
  say(out, " Block info output file is "), say(out, path), say(out, "\n");
  write_rows(f, block_count, blocks, sites);
  // A false close means the file was not written whole, so the path is returned only after a
  // successful close.
  if (!close_out_file(f)) throw failure(" Block info output file " + path + " could not be written\n");
  return path;
}

void block_info_text(std::int32_t block_count, const block_tables& blocks, const site_list& sites,
                     int exponent_digits, std::string& text) {
  out_file f;
  open_memory_out_file(f, &text, exponent_digits);
  write_rows(f, block_count, blocks, sites);
  close_out_file(f);
}

}  // namespace cpg
