// Synthetic databases for the program tests: folders under the scratch root, a database written
// with the zelk_sim library (messages captured, cached tables forgotten afterwards), and the
// environment that zelk_sim prints.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/run_program.h"
#include "sim/zelk_sim.h"
#include "cal/calibration_patterns.h"
#include "cal/orbital_patterns.h"
#include "frame/frame_paths.h"
#include "os/logical_names.h"
#include "support/messages.h"

namespace zelk::test {

// An empty folder of its own for one test, named after `prefix`, `tag` and the process.
inline std::filesystem::path make_dir(const std::string& prefix, const std::string& tag) {
  std::filesystem::path d = scratch_root() / (prefix + "_" + tag + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

// Writes a database with the library, messages captured, and forgets the cached logical names
// so that the next database is found afresh.
inline SimResult write_db(const std::filesystem::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), dir.string());
  SayCapture capture;  // the writer's and readers' messages stay out of the test output
  const SimOptions o = sim_parse_options(args);
  SimResult r = zelk_sim_write(o);
  logical_names_reset();
  return r;
}

// Sets the environment printed by zelk_sim ("export NAME=value" lines).
inline void export_environment(const std::string& out) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("export ", 0) != 0) continue;
    const std::size_t eq = line.find('=');
    setenv(line.substr(7, eq - 7).c_str(), line.substr(eq + 1).c_str(), 1);
  }
}

}  // namespace zelk::test
