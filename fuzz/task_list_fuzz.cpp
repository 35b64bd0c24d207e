// Fuzz target: the campaign's task-list reader on an input read in memory as a task list. A
// refusal (CampaignError, with the line) is a clean outcome; a list that reads must hold only
// what a list may hold (maps of the task's camera, one per orbit, a destination without control
// characters), or the input is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "campaign/campaign_tasks.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  const std::string text(fuzz::text(data, size));
  fuzz::run([&] {
    TaskList list;
    try {
      list = read_task_list_text(text, "/campaign/tasks.txt");
    } catch (const CampaignError&) {
      return;
    }
    if (list.destination.empty() || list.destination[0] != '/' ||
        has_control_character(list.destination)) {
      std::abort();
    }
    for (const CampaignTask& t : list.tasks) {
      if (t.last < t.first || t.maps.size() != static_cast<std::size_t>(t.last - t.first) + 1) {
        std::abort();
      }
      for (const std::string& m : t.maps) {
        if (!is_campaign_map_name(m, t.camera) || m.find('/') != std::string::npos) std::abort();
      }
      (void)t.key();
    }
  });
  return 0;
}
