// Value matrices (and manifests) on arbitrary text: the first bytes choose
// the block size, the batch size and the thread count; the text up to the
// first NUL byte is the matrix, any text after it the manifest. Nothing may
// crash; a matrix spilled in blocks of one or a few rows, loaded in batches
// of one or two samples on three threads, must give the status, message and
// files of one block, one batch and one thread.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/workers.h"
#include "prepare/matrix.h"
#include "prepare/output.h"
#include "text/failure.h"
#include "reference.h"

namespace {

using namespace cpg;
using namespace cpg::prepare;

struct outcome {
  bool ok = false;
  std::string error;
  std::map<std::string, std::string> files;
};

std::string read_back(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

outcome run(const matrix_settings& settings, std::size_t batch_bytes, int threads, const std::string& dir) {
  outcome o;
  workers pool;
  start_workers(pool, threads);
  try {
    const matrix_spill m = spill_matrix(settings, dir + "/spill", pool);
    const auto texts = make_fraction_texts();
    for (std::uint32_t g = 0; g < m.chroms.size(); ++g) {
      matrix_chrom c;
      index_matrix_chromosome(m, g, batch_bytes, c);
      const site_union u = matrix_union(m, pool, c);
      const std::vector<char> none_left_out(m.samples.size(), 0);
      // One folder for every chromosome: each file is read back before the next is written.
      const std::vector<std::uint64_t> covered = write_matrix_values(m, pool, c, u, texts, dir, false, none_left_out);
      // Which samples have a value must not depend on the blocks or the threads either.
      o.files["has/" + m.chroms[g]] = std::string(m.has_value[g].begin(), m.has_value[g].end());
      for (std::size_t k = 0; k < m.samples.size(); ++k)
        o.files[m.chroms[g] + "/" + m.samples[k]] =
            read_back(dir + "/" + m.samples[k] + ".csv") + std::to_string(covered[k]);
    }
    o.ok = true;
  } catch (const failure& f) {
    o.error = f.what();
  }
  stop_workers(pool);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t block_rows = 1 + data[0] % 4, batch_samples = 1 + data[1] % 2;
  const int threads = 1 + data[2] % 3;
  const std::string_view text(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::size_t nul = text.find('\0');
  static const std::string dir = ref::temp_path("matrix");
  static const bool made = (std::system(("mkdir -p " + dir).c_str()), true);
  (void)made;
  matrix_settings settings;
  settings.path = dir + "/matrix";
  ref::write_whole_file(settings.path, text.substr(0, nul));
  if (nul != std::string_view::npos) {
    settings.manifest_path = dir + "/manifest";
    ref::write_whole_file(settings.manifest_path, text.substr(nul + 1));
  }
  settings.m_values = data[0] & 0x80;
  const outcome whole = run(settings, std::size_t{1} << 30, 1, dir);
  // Rows of at most 8 samples in the small blocks; longer rows make one-row blocks.
  settings.block_bytes = block_rows * 8 * sizeof(double);
  const outcome parts = run(settings, batch_samples * sizeof(double), threads, dir);
  if (whole.ok != parts.ok) ref::mismatch("one run failed, the other did not", whole.error + "|" + parts.error);
  if (whole.error != parts.error) ref::mismatch("different messages", whole.error + "|" + parts.error);
  if (whole.files != parts.files) ref::mismatch("different files");
  return 0;
}
