// Fuzz target: the sidecar reader of the campaign (the provenance record beside each map) on an
// input read in memory as a sidecar. A refusal (CampaignError) is a clean outcome; what reads
// must be an object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "campaign/campaign_provenance.h"
#include "campaign/campaign_tasks.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  const std::string text(fuzz::text(data, size));
  fuzz::run([&] {
    try {
      const Json record = read_sidecar_text(text, "/maps/c2sky_2003_100_000000.json");
      if (!record.is_object()) std::abort();
    } catch (const CampaignError&) {
    }
  });
  return 0;
}
