// Fuzz target: the campaign manifest reader on an input read in memory as manifest.txt, then
// the last record of each task; every record written as a line again must read back as itself
// (its values with tabs and line ends made blanks, as the writer makes them), or the input is a
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "campaign/campaign_manifest.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  const std::string text(fuzz::text(data, size));
  fuzz::run([&] {
    const std::vector<ManifestRecord> records = read_manifest_text(text);
    (void)last_records(records);
    for (const ManifestRecord& r : records) {
      ManifestRecord cleaned;
      for (const auto& [name, value] : r.fields) cleaned.set(name, value);
      const ManifestRecord back = parse_manifest_line(manifest_line(r));
      if (back.fields != cleaned.fields) std::abort();
    }
  });
  return 0;
}
