// The program's version and the build it came from, for `--version` lines and for the records
// that say what made a map. The version is the project's release number; the build id is the
// git commit the program was built from (with "-dirty" when the checkout held uncommitted
// changes), or "unknown" when it was not built from a git checkout. Both are fixed at build time.
#pragma once

#include <string>

namespace zelk {

// "1.0.0"
const char* program_version();

// "e4fbeaa", "e4fbeaa-dirty" or "unknown".
const char* build_id();

// The line a program prints for --version: "zelk_campaign 1.0.0 (build e4fbeaa)".
std::string version_line(const std::string& program);

}  // namespace zelk
