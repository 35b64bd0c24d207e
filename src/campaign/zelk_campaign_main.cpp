// zelk_campaign: plans, runs and follows a batch of zelk_qorm runs (a campaign), on this machine
// or as a Slurm job array. Exit status: 2 for bad input or an error (with a message line,
// nothing written); run and run-one: 0 when no attempt failed, found no frames or was killed,
// else 1; status: 0 when every task is done, 1 when any is failed, killed, empty or missing, 3
// when some are not run, running or stale; mosaic: 0 when the mosaic (with --slurm, its
// scripts) is written.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "campaign/campaign_index.h"
#include "campaign/campaign_mosaic.h"
#include "campaign/campaign_plan.h"
#include "campaign/campaign_runner.h"
#include "campaign/campaign_slurm.h"
#include "campaign/campaign_status.h"
#include "campaign/campaign_tasks.h"
#include "support/build_info.h"
#include "support/messages.h"

namespace {

using namespace zelk;

// Turns a command line into calls on the campaign library. main picks a cmd_ function by the first
// word; that function splits the rest with parse, naming the options it accepts, and fills a
// request or options struct from the resulting strings. plan writes a task list, and the other
// subcommands read one back and act on it. Bad input is thrown as CampaignError and caught in
// main, so the cmd_ functions return a status only for work that was carried through. Results go
// to standard output as lines that start with a key word.
constexpr const char* kUsage =
    "usage:\n"
    "  zelk_campaign plan --camera 2[,3..] --start T --stop T --destination DIR --out LIST\n"
    "                [--orbits-per-task N] [--missing] [-- zelk_qorm options...]\n"
    "      T: orbit number, orbit,fraction or YYYY_DOY_hhmmss; the stop is exclusive\n"
    "  zelk_campaign run LIST [--jobs N] [--force] [--stale] [--stale-on PARTS]\n"
    "                [--retry-empty] [--quicklook] [--threads N] [--mem-per-task GB]\n"
    "                [--tasks I,J..]\n"
    "  zelk_campaign run-one LIST INDEX [--tasks-per-element N] [--force] [--stale]\n"
    "                [--stale-on PARTS] [--retry-empty] [--quicklook]\n"
    "  zelk_campaign slurm LIST [--submit] [--array-max K] [--partition P] [--time H:MM:SS]\n"
    "                [--mem MB] [--tasks-per-element N] [--threads N] [--sbatch 'ARGS']\n"
    "                [--stale [--stale-on PARTS]]\n"
    "  zelk_campaign status LIST [--retry NEW_LIST] [--task N] [--stale-on PARTS]\n"
    "      PARTS: what makes a done task stale, of build,cal,frames,options\n"
    "             (default cal,frames,options)\n"
    "  zelk_campaign index LIST\n"
    "  zelk_campaign mosaic LIST --out MOSAIC.fts.gz [--combine median|mean|clipped]\n"
    "                [--clip K] [--healpix NSIDE] [--parts N]\n"
    "                [--jobs N | --slurm [--submit] [--partition P] [--time H:MM:SS] [--mem MB]]\n"
    "      the maps of the done tasks combined by zelk_mosaic, in N parts (default 4) then merged\n"
    "  zelk_campaign --version\n";

// Command-line words: positional words, "--name value" / "--name=value" options, switches,
// and everything after "--" passed on.
struct Args {
  // In the order given; one_list checks how many there are.
  std::vector<std::string> positional;
  // An option given twice keeps its last value. "--out=" stores an empty value, so values.count
  // and get can tell different stories about it.
  std::map<std::string, std::string> values;
  std::set<std::string> switches;
  std::vector<std::string> passed_on;
};

// Starts at word 2, because words 0 and 1 are the program and the subcommand. "--jobs 4" and
// "--jobs=4" both end as values["jobs"] = "4". Each subcommand passes its own two sets of names,
// so an option of another subcommand is refused here.
Args parse(int argc, char** argv, const std::set<std::string>& value_options,
           const std::set<std::string>& switch_options) {
  Args a;
  for (int i = 2; i < argc; ++i) {
    std::string w = argv[i];
    if (w == "--") {
      for (++i; i < argc; ++i) a.passed_on.push_back(argv[i]);
      break;
    }
    // Only a double dash marks an option: a word such as "-5" is positional.
    if (w.rfind("--", 0) == 0) {
      std::string name = w.substr(2), value;
      const std::size_t eq = name.find('=');
      const bool has_value = eq != std::string::npos;
      if (has_value) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      // A switch written with a value, such as "--force=1", does not match here and falls through
      // to the unknown option error.
      if (switch_options.count(name) && !has_value) {
        a.switches.insert(name);
      } else if (value_options.count(name)) {
        if (!has_value) {
          // The next word is the value whatever it looks like, which lets --sbatch take
          // '--exclusive'. The price is that "--out --missing" makes "--missing" the output name.
          if (i + 1 >= argc) throw CampaignError(w, "needs a value");
          value = argv[++i];
        }
        a.values[name] = value;
      } else {
        throw CampaignError(w, "unknown option (zelk_campaign -h lists them)");
      }
    } else {
      a.positional.push_back(w);
    }
  }
  return a;
}

// Accepts min to 1000000. The upper limit keeps the cast to int exact and keeps products of two
// such numbers within a 64-bit long.
int to_int(const std::string& text, const std::string& what, int min) {
  std::size_t used = 0;
  long v = 0;
  try {
    v = std::stol(text, &used);
  } catch (...) {
    used = 0;
  }
  // stol stops at the first character it cannot use, so comparing used with the length refuses
  // "12x" (2 of 3 characters read). Text that makes stol throw, empty text included, arrives here
  // with used = 0.
  if (used == 0 || used != text.size() || v < min || v > 1000000) {
    throw CampaignError(what, "\"" + text + "\" is not a whole number of at least " +
                                  std::to_string(min));
  }
  return static_cast<int>(v);
}

// Gives an empty string both for an option left out and for one given empty; callers that must
// tell them apart look at values.count.
std::string get(const Args& a, const std::string& name) {
  auto it = a.values.find(name);
  return it == a.values.end() ? std::string() : it->second;
}

// Checks the number of positional words and returns the first, the task list. The reference points
// into the Args, which must outlive it; count must be at least 1.
const std::string& one_list(const Args& a, std::size_t count) {
  if (a.positional.size() != count) throw CampaignError("arguments", "wrong number of arguments");
  return a.positional[0];
}

// Checks the words, plans, and only then touches the disk for the list, so a request that
// plan_campaign refuses leaves no list or folder behind from here.
int cmd_plan(int argc, char** argv) {
  const Args a = parse(argc, argv,
                       {"camera", "start", "stop", "destination", "out", "orbits-per-task"},
                       {"missing"});
  if (!a.positional.empty()) throw CampaignError(a.positional[0], "unexpected argument");
  PlanRequest r;
  r.cameras = parse_cameras(get(a, "camera"));
  r.start = get(a, "start");
  r.stop = get(a, "stop");
  r.destination = get(a, "destination");
  // Without the option the default of PlanRequest stands; the same pattern is used for the other
  // numeric options.
  if (a.values.count("orbits-per-task")) {
    r.orbits_per_task = to_int(get(a, "orbits-per-task"), "orbits-per-task", 1);
  }
  r.missing = a.switches.count("missing") > 0;
  r.options = a.passed_on;
  const std::string out = get(a, "out");
  if (out.empty()) throw CampaignError("out", "name the task list to write with --out");
  refuse_control_characters("out", out);
  const PlanResult p = plan_campaign(r);
  // The list's folder (the campaign folder) is made only for a plan that succeeded.
  std::error_code ec;
  // Made absolute first, because a bare name such as "list.txt" has an empty parent path, which
  // could not be created or tested.
  const std::filesystem::path parent = std::filesystem::absolute(out).parent_path();
  std::filesystem::create_directories(parent, ec);
  std::error_code ignored;
  // Whether the folder exists now is what counts, since create_directories also returns false for
  // a folder that was already there. The second error code keeps this test from overwriting the
  // reason held in ec.
  if (!std::filesystem::is_directory(parent, ignored)) {
    throw CampaignError(parent.string(), "folder of the task list cannot be made" +
                                             (ec ? ": " + ec.message() : std::string()));
  }
  write_task_list(out, p.list);
  std::cout << "tasks " << p.list.tasks.size() << "\n";
  std::cout << "left_out_without_frames " << p.without_frames << "\n";
  if (r.missing) std::cout << "left_out_existing " << p.existing << "\n";
  std::cout << "list " << std::filesystem::absolute(out).string() << "\n";
  return 0;
}

// Shared by run and run-one. Options that run-one does not accept, jobs and mem-per-task, are
// stopped earlier by its parse, so their branches do nothing there.
RunOptions run_options(const Args& a) {
  RunOptions o;
  if (a.values.count("jobs")) o.jobs = to_int(get(a, "jobs"), "jobs", 1);
  o.force = a.switches.count("force") > 0;
  o.stale = a.switches.count("stale") > 0;
  o.retry_empty = a.switches.count("retry-empty") > 0;
  if (a.values.count("stale-on")) o.stale_on = parse_stale_on(get(a, "stale-on"));
  // The two flags add up as integers: 2 means both were given.
  if (o.force + o.stale > 1) throw CampaignError("stale", "give at most one of --force, --stale");
  o.quicklook = a.switches.count("quicklook") > 0;
  // Goes through to_int to be checked and comes back as plain digits, so "04" is passed on as "4".
  if (a.values.count("threads")) o.threads = std::to_string(to_int(get(a, "threads"), "threads", 1));
  if (a.values.count("mem-per-task")) {
    // Text that is no number becomes 0, so it meets the same error as a size of zero or less. The
    // test is written as a negation so that "nan" fails it too.
    try {
      o.mem_per_task_gb = std::stod(get(a, "mem-per-task"));
    } catch (...) {
      o.mem_per_task_gb = 0.0;
    }
    if (!(o.mem_per_task_gb > 0.0)) throw CampaignError("mem-per-task", "needs a size in GB");
  }
  return o;
}

int cmd_run(int argc, char** argv) {
  const Args a = parse(argc, argv, {"jobs", "threads", "mem-per-task", "tasks", "stale-on"},
                       {"force", "quicklook", "stale", "retry-empty"});
  const std::string& list_path = one_list(a, 1);
  const TaskList list = read_task_list(list_path);
  // Stays empty without --tasks. "--tasks 3,5" gives {3, 5} in the order written, while "3,,5"
  // fails in to_int on the empty part. The upper end is not compared with the length of the list
  // here.
  std::vector<int> indexes;
  if (a.values.count("tasks")) {
    std::istringstream in(get(a, "tasks"));
    for (std::string part; std::getline(in, part, ',');) indexes.push_back(to_int(part, "tasks", 1));
  }
  const RunSummary s = run_campaign(list_path, list, indexes, run_options(a));
  return s.failed + s.empty + s.killed == 0 ? 0 : 1;
}

// Runs the slice of the list that belongs to one array element, numbered from 1. The slices of
// successive elements follow each other without gap or overlap as long as each is called with the
// same --tasks-per-element.
int cmd_run_one(int argc, char** argv) {
  const Args a = parse(argc, argv, {"tasks-per-element", "threads", "stale-on"},
                       {"force", "quicklook", "stale", "retry-empty"});
  const std::string& list_path = one_list(a, 2);
  const TaskList list = read_task_list(list_path);
  const int element = to_int(a.positional[1], "index", 1);
  const int per = a.values.count("tasks-per-element")
                      ? to_int(get(a, "tasks-per-element"), "tasks-per-element", 1)
                      : 1;
  std::vector<int> indexes;
  // Element 3 with 4 tasks per element covers tasks 9 to 12; in a list of 10 the test below keeps
  // 9 and 10. The arithmetic is in long because both factors may reach 1000000.
  for (long i = long(element - 1) * per + 1; i <= long(element) * per; ++i) {
    if (i <= static_cast<long>(list.tasks.size())) indexes.push_back(static_cast<int>(i));
  }
  // Stops an element wholly past the end of the list. An empty vector is also what cmd_run hands
  // over when no --tasks is given, so it must not reach run_campaign with this other meaning.
  if (indexes.empty()) {
    throw CampaignError(a.positional[1], "no such task in " + list_path);
  }
  RunOptions o = run_options(a);
  // Set after run_options so that these two values hold whatever the defaults are.
  o.jobs = 1;
  o.progress = false;
  const RunSummary s = run_campaign(list_path, list, indexes, o);
  return s.failed + s.empty + s.killed == 0 ? 0 : 1;
}

int cmd_slurm(int argc, char** argv) {
  const Args a = parse(argc, argv,
                       {"array-max", "partition", "time", "mem", "tasks-per-element", "threads",
                        "sbatch", "stale-on"},
                       {"submit", "stale"});
  // Copies, unlike in the other subcommands, because --stale replaces both the path and the list
  // before the script is written.
  std::string list_path = one_list(a, 1);
  TaskList list = read_task_list(list_path);
  SlurmOptions o;
  if (a.values.count("array-max")) o.array_max = to_int(get(a, "array-max"), "array-max", 1);
  if (a.values.count("tasks-per-element")) {
    o.tasks_per_element = to_int(get(a, "tasks-per-element"), "tasks-per-element", 1);
  }
  if (a.values.count("mem")) o.mem_mb = to_int(get(a, "mem"), "mem", 1);
  if (a.values.count("threads")) o.threads = std::to_string(to_int(get(a, "threads"), "threads", 1));
  o.partition = get(a, "partition");
  o.time_limit = get(a, "time");
  o.extra = get(a, "sbatch");
  // Refused rather than ignored, since the parts are used only in the --stale branch.
  if (a.values.count("stale-on") && !a.switches.count("stale")) {
    throw CampaignError("stale-on", "goes with --stale");
  }
  if (a.switches.count("stale")) {
    // An array of exactly the stale tasks: a list of them beside the list (same folder, so the
    // same manifest and locks), whose elements remake a task only while it is stale.
    const std::string parts = a.values.count("stale-on") ? get(a, "stale-on") : "cal,frames,options";
    StatusOptions so;
    so.stale_on = parse_stale_on(parts);
    const TaskList stale =
        tasks_in_states(list, campaign_statuses(list_path, list, so), {TaskState::stale});
    std::cout << "stale " << stale.tasks.size() << "\n";
    // Nothing is stale, so no list or script is written, nothing is submitted, and the exit status
    // is 0.
    if (stale.tasks.empty()) return 0;
    const std::filesystem::path p = std::filesystem::absolute(list_path);
    // "runs/may.txt" becomes "may.stale.txt" in the same folder, as an absolute path. The name is
    // the same on each call.
    list_path = (p.parent_path() / (p.stem().string() + ".stale.txt")).string();
    // The parts are spelled out even when they are the default, so the elements judge staleness by
    // the same parts as the selection above.
    o.run_one_args = {"--stale", "--stale-on", parts};
    // Every value checked before anything is written.
    slurm_script(list_path, stale, o, campaign_program("zelk_campaign"));
    write_task_list(list_path, stale);
    std::cout << "stale_list " << list_path << "\n";
    // From here on the script must match the short list: its task numbers count within the stale
    // tasks, not within the full list.
    list = stale;
  }
  const std::string script = write_slurm_script(list_path, list, o);
  std::cout << "script " << script << "\n";
  // The script path is printed before submission, so it is known even if submitting throws.
  if (a.switches.count("submit")) std::cout << "job " << submit_slurm_script(script) << "\n";
  return 0;
}

// Whether two names are one file (the second need not exist yet).
bool same_file(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // equivalent also recognises links to one file, but reports an error for a name that does not
  // exist, hence the exists test first. For a new name the resolved paths are compared instead.
  if (fs::exists(b, ec) && fs::equivalent(a, b, ec)) return true;
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

int cmd_status(int argc, char** argv) {
  const Args a = parse(argc, argv, {"retry", "task", "stale-on"}, {});
  const std::string& list_path = one_list(a, 1);
  const TaskList list = read_task_list(list_path);
  StatusOptions options;
  if (a.values.count("stale-on")) options.stale_on = parse_stale_on(get(a, "stale-on"));
  const std::string retry = get(a, "retry");
  // Tested before any output, so a refused name costs nothing and the full list stays intact.
  if (!retry.empty() && same_file(list_path, retry)) {
    throw CampaignError(retry, "the retry list would replace the task list itself: name another file");
  }
  // Shows one task and leaves before the statuses of the campaign are gathered; the exit status is
  // then 0 whatever state the task is in.
  if (a.values.count("task")) {
    print_task_attempts(list_path, list, to_int(get(a, "task"), "task", 1), std::cout);
    return 0;
  }
  // Gathered once and used for both the report and the retry list, so the two agree even while
  // tasks are still running.
  const std::vector<TaskStatus> statuses = campaign_statuses(list_path, list, options);
  const int exit_status = print_campaign_status(list, statuses, std::cout);
  // Takes failed and killed tasks, not those that found no frames. The list is written even when
  // no task qualifies, and the count printed is then 0.
  if (!retry.empty()) {
    const TaskList again =
        tasks_in_states(list, statuses, {TaskState::failed, TaskState::killed});
    write_task_list(retry, again);
    std::cout << "retry_list " << std::filesystem::absolute(retry).string() << " tasks "
              << again.tasks.size() << "\n";
  }
  return exit_status;
}

// Takes the list alone: with both option sets empty, parse refuses any word that starts with two
// dashes, except "--" itself.
int cmd_index(int argc, char** argv) {
  const Args a = parse(argc, argv, {}, {});
  const std::string& list_path = one_list(a, 1);
  const TaskList list = read_task_list(list_path);
  std::cout << "index " << write_campaign_index(list_path, list) << "\n";
  return 0;
}

// Combinations of options and the request itself are checked before the task list is read, so a
// mistake on the command line is reported first.
int cmd_mosaic(int argc, char** argv) {
  const Args a = parse(argc, argv,
                       {"out", "combine", "clip", "healpix", "parts", "jobs", "partition", "time",
                        "mem"},
                       {"slurm", "submit"});
  const std::string& list_path = one_list(a, 1);
  const bool slurm = a.switches.count("slurm") > 0;
  // These options describe a Slurm job, so they are refused for a mosaic made here instead of
  // being dropped silently.
  for (const char* name : {"partition", "time", "mem"}) {
    if (!slurm && a.values.count(name)) throw CampaignError(name, "goes with --slurm");
  }
  if (!slurm && a.switches.count("submit")) throw CampaignError("submit", "goes with --slurm");
  if (slurm && a.values.count("jobs")) {
    throw CampaignError("jobs", "give --jobs (parts run here) or --slurm, not both");
  }
  // Text options go in as typed, empty when not given; check_mosaic_request sees the whole request
  // at once.
  MosaicRequest r;
  r.out = get(a, "out");
  r.combine = get(a, "combine");
  r.clip = get(a, "clip");
  r.healpix = get(a, "healpix");
  if (a.values.count("parts")) r.parts = to_int(get(a, "parts"), "parts", 1);
  if (a.values.count("jobs")) r.jobs = to_int(get(a, "jobs"), "jobs", 1);
  if (a.values.count("mem")) r.mem_mb = to_int(get(a, "mem"), "mem", 1);
  r.partition = get(a, "partition");
  r.time_limit = get(a, "time");
  check_mosaic_request(r);
  const TaskList list = read_task_list(list_path);
  // Filled by campaign_mosaic_inputs through its last argument, so the line below can show the
  // number of maps beside the number of done tasks.
  int done = 0;
  const std::vector<std::string> maps = campaign_mosaic_inputs(list_path, list, done);
  std::cout << "maps " << maps.size() << " from " << done << " done tasks of "
            << list.tasks.size() << "\n";
  if (slurm) {
    write_campaign_mosaic_scripts(list_path, maps, r, a.switches.count("submit") > 0, std::cout);
  } else {
    make_campaign_mosaic(list_path, maps, r, std::cout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Messages name task lists, folders and sbatch's answers: lines are written whole.
  zelk::say_set_line_width(0);
  // With no words at all the command is empty, matches no branch, and ends in the usage text and
  // the unknown command message.
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "plan") return cmd_plan(argc, argv);
    if (command == "run") return cmd_run(argc, argv);
    if (command == "run-one") return cmd_run_one(argc, argv);
    if (command == "slurm") return cmd_slurm(argc, argv);
    if (command == "status") return cmd_status(argc, argv);
    if (command == "index") return cmd_index(argc, argv);
    if (command == "mosaic") return cmd_mosaic(argc, argv);
    if (command == "-h" || command == "--help" || command == "help") {
      std::cout << kUsage;
      return 0;
    }
    if (command == "--version") {
      if (argc != 2) throw zelk::CampaignError(command, "takes no arguments");
      std::cout << zelk::version_line("zelk_campaign") << "\n";
      return 0;
    }
    std::cout << kUsage;
    zelk::say_stop("zelk_campaign", "E", command.empty() ? "command" : command, "unknown command");
  } catch (const zelk::CampaignError& e) {
    // CampaignError has its own handler because it carries a status(), the option or path at
    // fault, which heads the message; other exceptions get the fixed word "error".
    zelk::say_stop("zelk_campaign", "E", e.status(), e.what());
  } catch (const std::exception& e) {
    zelk::say_stop("zelk_campaign", "E", "error", e.what());
  }
  return 2;
}
