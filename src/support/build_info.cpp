/*
 * Hands out the version and build strings fixed at compile time, and joins them for display.
 */
#include "support/build_info.h"

#include "support/build_id.h"

namespace zelk {

const char* program_version() { return ZELK_PROGRAM_VERSION; }

const char* build_id() { return ZELK_BUILD_ID; }

std::string version_line(const std::string& program) {
  return program + " " + program_version() + " (build " + build_id() + ")";
}

}  // namespace zelk
