// The child processes of the campaign (zelk_qorm for a task, zelk_tool for a quick-look,
// zelk_mosaic for a part): started with fork and exec, arguments as a vector (no shell), standard
// input /dev/null, standard output and error into a log file. A child gets SIGTERM when the
// process that started it dies (so a killed runner leaves no orphan writing a map), and starts
// with the default actions of SIGTERM and SIGINT whatever handlers its parent has.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace zelk {

// This process's environment with each named variable set to its value (left out when the
// value is empty).
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& changes);

// Starts `args` (program path first) with the environment `env`, its output in `log` (appended
// when `append`, else from its start). `lock_fd`, when not -1, is handed to the child (it stays
// open across the exec). Returns the pid, or -1 when fork fails.
pid_t start_campaign_child(const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::string& log,
                           bool append, int lock_fd);

}  // namespace zelk
