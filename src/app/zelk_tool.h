// zelk_tool: small command-line answers for users, from the same environment and readers as
// zelk_qorm: the orbit of a time, the time of an orbit position, the spacecraft ephemeris, a
// camera's attitude and the CCD geometry of a pixel, quick-look PNG pictures of map files and
// their summaries. Output is plain text, one labelled value per line ("orbit 12345"; `info
// --json`: one JSON object). Errors are reported as messages and end the process with status 2.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace zelk {

// Runs one subcommand (args[0] is its name) and writes its answer to `out`.
// Returns the exit status (0 for an answer).
int zelk_tool_run(std::span<const std::string> args, std::ostream& out);

// The usage text of zelk_tool.
std::string zelk_tool_usage();

}  // namespace zelk
