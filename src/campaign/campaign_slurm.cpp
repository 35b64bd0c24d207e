#include "campaign/campaign_slurm.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "campaign/campaign_runner.h"

extern char** environ;

namespace zelk {

namespace fs = std::filesystem;

std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A value of an #SBATCH line as sbatch reads it back. sbatch splits the line at blanks outside
// quotes (double or single, around any part of a word), ends it at an unquoted "#" (a comment),
// and inside double quotes takes a backslash as an escape; so a value with a blank, "#", a quote
// or a backslash is written in double quotes with '"' and '\' escaped. A control character
// cannot be written (a line feed would end the line, and the rest would run as a command).
std::string sbatch_value(const std::string& what, const std::string& value) {
  refuse_control_characters(what, value);
  if (value.find_first_of(" #\"'\\") == std::string::npos) return value;
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

namespace {

// The #SBATCH line of option `name` ("--partition") with `value`.
std::string sbatch_line(const std::string& name, const std::string& what,
                        const std::string& value) {
  return "#SBATCH " + name + "=" + sbatch_value(what, value) + "\n";
}

// The #SBATCH lines of --sbatch: one argument per blank-separated word, each an option.
std::string extra_lines(const std::string& extra) {
  refuse_control_characters("sbatch", extra);
  std::string lines;
  std::istringstream in(extra);
  for (std::string word; in >> word;) {
    // A word that is no option ("hetjob" among them, which splits the job) is refused.
    if (word.size() < 2 || word[0] != '-') {
      throw CampaignError("sbatch", "\"" + word + "\" is not an sbatch option (they start with -)");
    }
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos) {
      lines += "#SBATCH " + sbatch_value("sbatch", word) + "\n";
    } else {
      lines += "#SBATCH " + sbatch_value("sbatch", word.substr(0, eq)) + "=" +
               sbatch_value("sbatch", word.substr(eq + 1)) + "\n";
    }
  }
  return lines;
}

}  // namespace

std::string slurm_log_pattern(const std::string& folder, const std::string& name) {
  if (folder.find('\\') != std::string::npos) {
    throw CampaignError("folder", "the campaign folder \"" + printable(folder) +
                                      "\" holds a backslash, which Slurm's output names "
                                      "cannot take");
  }
  std::string out;
  for (const char c : folder) {
    out += c;
    if (c == '%') out += '%';
  }
  return out + "/logs/" + name;
}

std::string slurm_script(const std::string& list_path, const TaskList& list,
                         const SlurmOptions& o, const std::string& program) {
  if (list.tasks.empty()) throw CampaignError(list_path, "the task list holds no task");
  const int per = std::max(1, o.tasks_per_element);
  const int elements = (static_cast<int>(list.tasks.size()) + per - 1) / per;
  int orbits = 0;  // the most orbits an element runs
  for (int e = 0; e < elements; ++e) {
    int n = 0;
    for (int i = e * per; i < std::min<int>((e + 1) * per, list.tasks.size()); ++i) {
      n += list.tasks[i].last - list.tasks[i].first + 1;
    }
    orbits = std::max(orbits, n);
  }
  std::string time_limit = o.time_limit;
  if (time_limit.empty()) {
    // 15 minutes per orbit map: ten times the measured CPU time, for slow or shared nodes.
    const int minutes = 15 * orbits;
    char b[32];
    std::snprintf(b, sizeof b, "%d:%02d:00", minutes / 60, minutes % 60);
    time_limit = b;
  }
  const int mem_mb = o.mem_mb > 0 ? o.mem_mb
                                  : static_cast<int>(std::ceil(
                                        estimated_task_memory_gb(list.options) * 1024 * 1.5));
  const std::string list_abs = fs::absolute(list_path).string();
  refuse_control_characters("list", list_abs);
  const std::string folder = campaign_folder(list_path);
  const std::string threads = o.threads.empty() ? "1" : o.threads;
  if (threads.find_first_not_of("0123456789") != std::string::npos) {
    throw CampaignError("threads", "\"" + printable(threads) + "\" is not a whole number");
  }
  std::ostringstream s;
  s << "#!/bin/bash\n";
  s << "#SBATCH --job-name=zelk_campaign\n";
  s << "#SBATCH --array=1-" << elements;
  if (o.array_max > 0) s << "%" << o.array_max;
  s << "\n";
  s << "#SBATCH --ntasks=1\n#SBATCH --cpus-per-task=" << threads << "\n";
  s << "#SBATCH --mem=" << mem_mb << "M\n";
  s << sbatch_line("--time", "time", time_limit);
  if (!o.partition.empty()) s << sbatch_line("--partition", "partition", o.partition);
  s << sbatch_line("--output", "folder", slurm_log_pattern(folder, "slurm_%A_%a.out"));
  s << extra_lines(o.extra);
  s << "# " << list.tasks.size() << " tasks, " << per << " per array element.\n";
  s << "export ZELK_THREADS=" << shell_quoted(threads) << "\n";
  s << "exec " << shell_quoted(program) << " run-one " << shell_quoted(list_abs)
    << " \"$SLURM_ARRAY_TASK_ID\" --tasks-per-element " << per;
  for (const auto& a : o.run_one_args) s << " " << shell_quoted(a);
  s << "\n";
  return s.str();
}

std::string write_slurm_script(const std::string& list_path, const TaskList& list,
                               const SlurmOptions& options) {
  const std::string program = campaign_program("zelk_campaign");
  const std::string text = slurm_script(list_path, list, options, program);
  std::error_code ec;
  fs::create_directories(campaign_folder(list_path) + "/logs", ec);
  const std::string path = fs::absolute(list_path).string() + ".sbatch";
  std::ofstream f(path, std::ios::trunc);
  f << text;
  f.close();
  if (!f) throw CampaignError(path, "batch script cannot be written");
  fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add, ec);
  return path;
}

std::string submit_slurm_script(const std::string& script_path,
                                const std::vector<std::string>& sbatch_options) {
  int fds[2];
  if (pipe(fds) != 0) throw CampaignError("sbatch", "cannot start sbatch");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<std::string> args = {"sbatch", "--parsable"};
  args.insert(args.end(), sbatch_options.begin(), sbatch_options.end());
  args.push_back(script_path);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "sbatch", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw CampaignError("sbatch", "sbatch not found (is Slurm installed?)");
  }
  std::string out;
  char buffer[1024];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, std::size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw CampaignError("sbatch", "submission failed: " + out);
  }
  // --parsable prints "jobid" or "jobid;cluster".
  const std::string id = out.substr(0, out.find(';'));
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
    throw CampaignError("sbatch", "unexpected answer: " + out);
  }
  return id;
}

}  // namespace zelk
