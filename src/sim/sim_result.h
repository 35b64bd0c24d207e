// What the synthetic database writer reports: the environment a run of zelk_qorm needs, the
// orbits covered and the frames written.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zelk {

struct SimResult {
  std::vector<std::pair<std::string, std::string>> env;  // name, value
  int first_orbit = 0, last_orbit = 0;
  long frames = 0;                                       // frames written (all cameras)
  std::vector<std::string> frame_files;                  // full names, in writing order
};

}  // namespace zelk
