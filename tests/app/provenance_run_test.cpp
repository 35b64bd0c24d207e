// zelk_qorm's provenance record on zelk_sim databases, checked against what the run really did:
// the non-frame files it opened (seen by strace), their digests (sha256sum), the frame counts of
// its log and a fresh listing of the same frames. Asking for the record changes neither the map
// nor the log; a run stopped by an error still writes it.
#include <fitsio.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/map_bytes.h"
#include "app/provenance.h"
#include "app/run_program.h"
#include "app/sim_fixture.h"
#include "frame/frame_list.h"
#include "frame/frame_paths.h"
#include "os/logical_names.h"
#include "support/json.h"
#include "support/messages.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// The environment printed by zelk_sim (and ZELK_PROVENANCE when set) for the life of the
// object; the earlier values come back afterwards.
class Environment {
 public:
  // A line such as "export EPHEM=/x" is cut at its first '=': the name starts after the seven
  // characters of "export " and the value is the rest, taken as it stands. With no argument the
  // loop has nothing to read, and the object just gives later set() calls a scope.
  explicit Environment(const std::string& sim_out = "") {
    std::istringstream in(sim_out);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("export ", 0) != 0) continue;
      const std::size_t eq = line.find('=');
      set(line.substr(7, eq - 7), line.substr(eq + 1));
    }
  }
  // Undoes the settings from last to first. A name set twice has two entries, the second holding
  // the first new value, so going backwards ends at the value from before the object.
  ~Environment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
    // The reset comes after the variables are back, so that names looked up later are found in the
    // restored environment.
    logical_names_reset();
  }
  // nullopt removes the variable, while an empty string leaves it defined with an empty value.
  // Either way the old state is saved first.
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = getenv(name.c_str());
    // The old value is copied into a string, because the pointer from getenv may no longer hold it
    // once setenv has changed the same name.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  // One entry for each set() call in call order, repeats included; nullopt means that the variable
  // did not exist.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// An unset variable and an empty one both give "", so callers cannot tell them apart here.
std::string env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

// A file that cannot be opened gives an empty string and no error of its own.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Takes the digest from a separate program, so the expected value does not depend on the code
// under test. sha256sum prints 64 hex digits before the file name, and just those are read. The
// path stands between single quotes in the shell command and so must not hold one itself.
std::string sha256sum_of(const std::string& path) {
  FILE* pipe = popen(("sha256sum '" + path + "'").c_str(), "r");
  if (!pipe) return "";
  char buf[65] = {};
  const std::size_t got = std::fread(buf, 1, 64, pipe);
  pclose(pipe);
  return std::string(buf, got);
}

// The shell returns a nonzero status when strace is not found, so this is true just when the
// program starts and succeeds.
bool have_strace() { return std::system("strace -V > /dev/null 2>&1") == 0; }

// Runs zelk_qorm with `args`; under `strace -f` writing `trace` when it is not empty.
test::ProgramResult run_qorm(const std::vector<std::string>& args, const std::string& trace = "") {
  const std::string qorm = std::string(ZELK_BINARY_DIR) + "/zelk_qorm";
  std::vector<std::string> words;
  if (!trace.empty()) {
    // With -f and -o the trace lines begin with a process number, as the pattern in inputs_opened
    // expects, and -z leaves out calls that failed. The string limit is raised because the default
    // of 32 characters would cut written text shorter than the 40 characters searched for there.
    words = {"strace", "-f", "-z", "-s", "256", "-e", "trace=open,openat,write", "-o", trace};
  }
  words.push_back(qorm);
  words.insert(words.end(), args.begin(), args.end());
  // The pointers lead into the strings of words, so words must not change from here until the
  // program has been spawned.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int fds[2];
  test::ProgramResult result;
  if (pipe(fds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe, after which both original descriptors are closed
  // in the child. Its standard error stays that of the test.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t pid = 0;
  // A name without a slash, such as strace, is looked up in PATH, while the full path of zelk_qorm
  // is used directly. Passing environ hands on whatever the Environment objects have set.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // As long as the parent keeps its own copy of the write end, a reader of fds[0] would not see
  // end of file even after the child is gone.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return result;
  }
  return test::collect(pid, fds[0]);
}

// The files under the input roots ($ZELKDB, $EPHEM, $ZELK_ORQA) that the traced run opened for
// reading, in the order of their first open, up to the write of its final message (the record
// itself reads the inputs again afterwards, for their digests). Frames are left out.
std::vector<std::string> inputs_opened(const std::string& trace, const std::string& final_line) {
  const std::vector<std::string> roots = {env("ZELKDB") + "/", env("EPHEM") + "/",
                                          env("ZELK_ORQA") + "/"};
  // Group 3 is the path and group 4 the flags: openat(AT_FDCWD, "/db/x", O_RDONLY|O_CLOEXEC) gives
  // /db/x and O_RDONLY|O_CLOEXEC. An open relative to another directory descriptor does not match.
  const std::regex open_call(R"re(^\d+\s+open(at)?\((AT_FDCWD, )?"([^"]*)", ([A-Z_|]+))re");
  // Matches a name such as c2m2_2004_200_034012.fts.gz, but not one that starts with c1cal_, so
  // calibration patterns stay in the list.
  const std::regex frame_name(R"(^c\dm\d_\d{4}_\d{3}_\d{6}\.)");
  // The text has no closing quote, so a message shorter than 40 characters matches although a
  // newline follows it in the same write. The message must stand at the start of its write to be
  // found.
  const std::string final_write = "write(1, \"" + final_line.substr(0, 40);
  std::vector<std::string> out;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.find(final_write) != std::string::npos) break;
    std::smatch m;
    if (!std::regex_search(line, m, open_call)) continue;
    const std::string flags = m[4];
    // Files opened for writing and folders are no inputs. What passes is a plain read, whatever
    // other flags come with it.
    if (flags.find("O_WRONLY") != std::string::npos || flags.find("O_RDWR") != std::string::npos ||
        flags.find("O_DIRECTORY") != std::string::npos) {
      continue;
    }
    // A relative path is resolved against the test's current folder, which the child inherits.
    // Normalizing works on the text alone, so /db/a/../b becomes /db/b and links are not followed.
    const std::string path = fs::absolute(m[3].str()).lexically_normal().string();
    const bool under_root = std::any_of(roots.begin(), roots.end(), [&](const std::string& r) {
      // An unset variable makes the root just "/", which would take in any absolute path. The size
      // test drops such a root.
      return r.size() > 1 && path.rfind(r, 0) == 0;
    });
    if (!under_root) continue;
    if (std::regex_search(fs::path(path).filename().string(), frame_name)) continue;
    // A file opened again keeps its first place. A vector is searched and not a set, because
    // check_record compares the order too.
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
  }
  return out;
}

// One final newline is dropped before the search, so "a\nb\n" gives "b". Output that ends in an
// empty line gives "", and output without a newline comes back whole.
std::string last_line(const std::string& out) {
  std::string s = out;
  if (!s.empty() && s.back() == '\n') s.pop_back();
  const std::size_t nl = s.rfind('\n');
  return nl == std::string::npos ? s : s.substr(nl + 1);
}

// The "N/M frames" counts of the log, orbit by orbit.
std::vector<std::pair<int, int>> logged_counts(const std::string& out) {
  std::vector<std::pair<int, int>> counts;
  // "3/7 frames between" gives the pair 3 and 7, frames used before frames listed, which is the
  // order check_record relies on.
  const std::regex r(R"((\d+)/(\d+) frames between)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), r); it != std::sregex_iterator();
       ++it) {
    counts.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
  }
  return counts;
}

// Every check of a record that holds whatever the run: the inputs are exactly the files the
// run opened, with their digests, and the frames of each orbit add up and list again.
void check_record(const Json& j, const test::ProgramResult& run, const std::string& trace) {
  // A failed ASSERT leaves just this function, and the calling test goes on after it.
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["program"].as_string(), "zelk_qorm");
  EXPECT_EQ(j["map_version"].as_string(), "7.06");
  EXPECT_EQ(j["exit_status"].as_int(), run.status);
  EXPECT_EQ(j["final_message"].as_string(), last_line(run.out));

  std::vector<std::string> recorded;
  for (const Json& in : j["inputs"].as_array()) {
    const std::string path = in["path"].as_string();
    SCOPED_TRACE(path);
    recorded.push_back(path);
    // The files are digested now, after the run, so a test must not change its inputs between the
    // run and this check.
    EXPECT_EQ(in["sha256"].as_string(), sha256sum_of(path));
    EXPECT_EQ(in["size"].as_int(), static_cast<long long>(fs::file_size(path)));
  }
  // Comparing vectors makes order and repeats count: a file missing, recorded twice or out of its
  // place fails the test.
  EXPECT_EQ(recorded, inputs_opened(trace, j["final_message"].as_string()));

  for (const auto& [name, value] : j["logical_names"].as_object()) {
    // The values are compared with this process's environment, so the Environment that served the
    // run must still be alive here.
    EXPECT_EQ(value.as_string(), env(name.c_str())) << name;
  }
  // The loop above looks at names that are present and would pass an empty record, so the names
  // that must be there are asked for one by one.
  for (const char* name : {"ZELKDB", "EPHEM", "ZELK_ORQA", "ZELKDB1", "ZELKDC1"}) {
    EXPECT_NE(j["logical_names"].find(name), nullptr) << name;
  }

  const std::vector<std::pair<int, int>> logged = logged_counts(run.out);
  const auto& orbits = j["orbits"].as_array();
  // Orbits and log counts are paired by position, so their numbers must agree before logged[k] is
  // read.
  ASSERT_EQ(orbits.size(), logged.size()) << run.out;
  for (std::size_t k = 0; k < orbits.size(); ++k) {
    const Json& o = orbits[k];
    SCOPED_TRACE("orbit " + std::to_string(o["orbit"].as_int()));
    long long not_used = 0;
    // Used and rejected frames must make up the whole list: 3 used and 4 rejected, for example,
    // for 7 listed.
    for (const auto& [reason, n] : o["frames_rejected"].as_object()) not_used += n.as_int();
    EXPECT_EQ(o["frames_used"].as_int() + not_used, o["frames_listed"].as_int());
    EXPECT_EQ(o["frames_used"].as_int(), logged[k].first);
    EXPECT_EQ(o["frames_listed"].as_int(), logged[k].second);
    ASSERT_EQ(static_cast<long long>(o["frames"].as_array().size()), o["frames_listed"].as_int());

    // The listing lists the same frames, stamped the same, when made again.
    const Json& l = o["listing"];
    std::vector<FrameStamp> again;
    {
      SayCapture quiet;
      logical_names_reset();
      FrameDrives drives;  // read afresh
      FrameListNotes notes;
      // The arguments come from the record itself, which shows that it holds enough to make the
      // list again. The frame files must still be as the run found them.
      again = list_frame_stamps(drives, notes, static_cast<int>(l["camera"].as_int()),
                                static_cast<int>(l["mode"].as_int()), l["from"].as_string(),
                                l["to"].as_string(), l["digsource"].as_bool(),
                                l["source"].as_string());
    }
    EXPECT_EQ(frames_digest(again), o["frames_sha256"].as_string());
    ASSERT_EQ(again.size(), o["frames"].as_array().size());
    // The digests above show that something differs; this loop shows which frame, and whether its
    // name, size or time is at fault.
    for (std::size_t f = 0; f < again.size(); ++f) {
      const Json& s = o["frames"].as_array()[f];
      EXPECT_EQ(s["name"].as_string(), again[f].name);
      EXPECT_EQ(s["size"].as_int(), again[f].size);
      EXPECT_EQ(s["mtime_ns"].as_int(), again[f].mtime_ns);
    }
    if (o["frames_used"].as_int() > 0) {
      const auto& frames = o["frames"].as_array();
      const auto listed = [&](const std::string& name) {
        return std::any_of(frames.begin(), frames.end(),
                           [&](const Json& s) { return s["name"].as_string() == name; });
      };
      EXPECT_TRUE(listed(o["first_frame"].as_string())) << o["first_frame"].as_string();
      EXPECT_TRUE(listed(o["last_frame"].as_string())) << o["last_frame"].as_string();
    }
    // An empty map name stands for an orbit that produced no map, and then there is no file to
    // look for.
    if (!o["map"].as_string().empty()) {
      EXPECT_TRUE(fs::exists(o["map_path"].as_string())) << o["map_path"].as_string();
      EXPECT_EQ(fs::path(o["map_path"].as_string()).filename(), o["map"].as_string());
    }
  }
}

// Every file under `root`, for the check that a run without the record writes nothing else.
std::set<std::string> files_under(const fs::path& root) {
  // Full paths of regular files, so two calls can be compared name by name. Folders are not in the
  // set.
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.insert(e.path().string());
  }
  return out;
}

// The clock time in a message status (the "<hh:mm:ss>" reports) differs between any two runs.
std::string without_clock(const std::string& log) {
  // The match stays within the part before the first comma of one line: "%zelk_qorm-I-12:34:56,
  // text" becomes "%zelk_qorm-I-hh:mm:ss, text". Without the multiline flag '^' would match at the
  // start of the log alone.
  return std::regex_replace(log, std::regex(R"(^([%-][^,\n]*-)\d\d:\d\d:\d\d,)",
                                            std::regex::multiline),
                            "$1hh:mm:ss,");
}

// Rewrites a FITS file (all HDUs) through `edit`, which gets the copy open on HDU `hdu`.
template <typename Edit>
void rewrite(const fs::path& file, int hdu, Edit edit) {
  // The copy lies in the same folder as the file, so the rename at the end stays within one file
  // system and replaces the old file in one step.
  const fs::path tmp = file.parent_path() / ("new_" + file.filename().string());
  int status = 0;
  fitsfile* in = nullptr;
  fitsfile* out = nullptr;
  // CFITSIO routines pass an earlier error on in status and do no further work, so the whole chain
  // can be checked once, after the closing calls.
  fits_open_file(&in, file.c_str(), READONLY, &status);
  fits_create_file(&out, tmp.c_str(), &status);
  int hdus = 0;
  fits_get_num_hdus(in, &hdus, &status);
  for (int h = 1; h <= hdus; ++h) {
    fits_movabs_hdu(in, h, nullptr, &status);
    fits_copy_hdu(in, out, 0, &status);
  }
  // After the copying, the last HDU is the current one, so the copy is moved to the wanted HDU
  // before edit sees it. HDUs count from 1.
  fits_movabs_hdu(out, hdu, nullptr, &status);
  edit(out, status);
  fits_close_file(out, &status);
  fits_close_file(in, &status);
  // Both files are closed by now, which writes out what was still buffered. On an error the
  // function returns here and the original file stays in place.
  ASSERT_EQ(status, 0) << file;
  fs::rename(tmp, file);
}

// Folders are walked in no fixed order, so the paths are sorted; the tests pick frames by index
// and need the same ones in each run.
std::vector<fs::path> files_named(const fs::path& root, const std::string& prefix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class ProvenanceRun : public testing::Test {
 protected:
  // A fatal failure here skips the test body. TearDown still runs and finds root_ empty.
  void SetUp() override {
    ASSERT_TRUE(have_strace()) << "strace is needed (tools/install_deps.sh)";
  }
  void TearDown() override {
    // With an error code the removal reports a failure without throwing out of TearDown.
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  // A database of zelk_sim under a folder of the test's own.
  std::string make_db(const std::string& tag, const std::vector<std::string>& sim_args) {
    // root_ is set before the simulator starts, so TearDown also removes what a failed simulation
    // left. The simulator's output is returned because its export lines are what Environment
    // reads.
    root_ = test::make_dir("provenance_run", tag);
    std::vector<std::string> args = {(root_ / "db").string()};
    args.insert(args.end(), sim_args.begin(), sim_args.end());
    const test::ProgramResult sim = test::run_program("zelk_sim", args);
    EXPECT_EQ(sim.status, 0) << sim.out;
    fs::create_directories(root_ / "maps");
    return sim.out;
  }
  fs::path root_;
};

TEST_F(ProvenanceRun, TwoOrbitsOfCameraTwoAndTheSameRunWithoutTheRecord) {
  // The database is made first, as the argument. The object is local to the test, so the old
  // environment is back before TearDown removes the folder.
  Environment environment(make_db("c2", {"camera=2", "mode=2", "orbits=2", "cadence=60",
                                         "fraction=0.3,0.34", "seed=7"}));
  const std::vector<std::string> args = {"-start_time=1030", "-stop_time=1032", "-camera=2",
                                         "-mode=2", "-destination=" + (root_ / "maps").string(),
                                         "-silent=0"};
  const fs::path record = root_ / "record.json";
  const std::string trace = (root_ / "trace.log").string();
  test::ProgramResult with;
  {
    // Asks for the record during this one run. At the closing brace that variable goes back, while
    // the database settings of the outer object stay for check_record.
    Environment asked;
    asked.set(ZELK_PROVENANCE, record.string());
    with = run_qorm(args, trace);
  }
  // Status 1 goes with a final message of severity S, so it is the successful end and not a
  // failure.
  ASSERT_EQ(with.status, 1) << with.out;
  const Json j = json_parse(read_file(record));
  check_record(j, with, trace);

  std::vector<std::string> command_line;
  for (const Json& a : j["command_line"].as_array()) command_line.push_back(a.as_string());
  // strace starts the program with the words that follow its own options, so the first recorded
  // word is zelk_qorm's path.
  EXPECT_EQ(command_line.front(), std::string(ZELK_BINARY_DIR) + "/zelk_qorm");
  EXPECT_EQ(std::vector<std::string>(command_line.begin() + 1, command_line.end()), args);
  std::set<std::string> kinds;
  for (const Json& in : j["inputs"].as_array()) kinds.insert(in["kind"].as_string());
  // The sets must be equal, so a new kind of input fails this test as surely as a missing one.
  EXPECT_EQ(kinds, (std::set<std::string>{"calibration pattern", "drives file", "element file",
                                          "flat field", "glare map", "glare multiplier",
                                          "orbit list", "star mask"}));
  const auto& orbits = j["orbits"].as_array();
  ASSERT_EQ(orbits.size(), 2u);
  std::vector<fs::path> maps;
  for (const Json& o : orbits) {
    ASSERT_FALSE(o["map"].as_string().empty());
    EXPECT_EQ(fs::path(o["map_path"].as_string()).parent_path(), root_ / "maps");
    maps.push_back(o["map_path"].as_string());
  }
  EXPECT_EQ(j["final_message"].as_string(), "%zelk_qorm-S-Stop, All done");

  // The same run without the record, into the same (emptied) destination: the same log and the
  // same maps, and no file beside the maps.
  const fs::path first = root_ / "first_maps";
  // The first maps are moved aside so that the second run can use the same destination. Its
  // arguments and map paths are then the same, and the logs can be compared.
  fs::rename(root_ / "maps", first);
  fs::create_directories(root_ / "maps");
  fs::remove(trace);
  // Taken after the move, so the first maps count as old files under first_maps, and maps written
  // again under their former paths count as new.
  const std::set<std::string> before = files_under(root_);
  Environment not_asked;
  // Removes the variable also where the test itself was started with it set.
  not_asked.set(ZELK_PROVENANCE, std::nullopt);
  const test::ProgramResult without = run_qorm(args);
  EXPECT_EQ(without.status, 1) << without.out;
  EXPECT_EQ(without_clock(without.out), without_clock(with.out));
  std::set<std::string> made;
  for (const std::string& f : files_under(root_)) {
    if (!before.count(f)) made.insert(f);
  }
  EXPECT_EQ(made, (std::set<std::string>{maps[0].string(), maps[1].string()}));
  for (const fs::path& m : maps) {
    SCOPED_TRACE(m.string());
    std::string a = test::gunzip(first / m.filename()), b = test::gunzip(m);
    // Two empty strings would compare equal, so the first map must have content before the
    // comparison means anything.
    ASSERT_FALSE(a.empty());
    test::mask_date_cards(a);
    test::mask_date_cards(b);
    // A plain comparison keeps the bytes of whole maps out of the message when they differ.
    EXPECT_TRUE(a == b);
  }
}

TEST_F(ProvenanceRun, CameraThreeWithOrbitalPatternAndRejectedFrames) {
  Environment environment(make_db("c3", {"camera=3", "mode=1", "orbits=1", "cadence=60",
                                         "fraction=0.3,0.38", "seed=7"}));
  const std::vector<fs::path> frames = files_named(root_ / "db", "c3m1_");
  ASSERT_GE(frames.size(), 5u);
  // Two different frames are damaged, so each reason must come out as exactly 1. This has to
  // happen before the run, which takes the sizes and times of the files.
  fs::resize_file(frames[1], fs::file_size(frames[1]) / 2);  // unreadable
  rewrite(frames[3], 1, [](fitsfile* f, int& status) {       // shutter closed
    fits_update_key_lng(f, "FLAGS", 0, nullptr, &status);
  });
  const fs::path record = root_ / "record.json";
  const std::string trace = (root_ / "trace.log").string();
  environment.set(ZELK_PROVENANCE, record.string());
  const test::ProgramResult run =
      run_qorm({"-start_time=1030", "-stop_time=1031", "-camera=3", "-mode=1",
                "-destination=" + (root_ / "maps").string(), "-silent=2"},
               trace);
  ASSERT_EQ(run.status, 1) << run.out;
  const Json j = json_parse(read_file(record));
  check_record(j, run, trace);
  std::set<std::string> kinds;
  for (const Json& in : j["inputs"].as_array()) kinds.insert(in["kind"].as_string());
  // Unlike the camera 2 test, this one asks for three kinds and allows others beside them.
  for (const char* kind : {"orbital pattern", "glare map", "glare multiplier"}) {
    EXPECT_TRUE(kinds.count(kind)) << kind;
  }
  ASSERT_EQ(j["orbits"].as_array().size(), 1u);
  const Json& rejected = j["orbits"].as_array()[0]["frames_rejected"];
  EXPECT_EQ(rejected["unreadable"].as_int(), 1);
  EXPECT_EQ(rejected["shutter closed"].as_int(), 1);
}

TEST_F(ProvenanceRun, ARunStoppedByADamagedPatternStillWritesItsRecord) {
  Environment environment(make_db("cal", {"camera=1", "mode=2", "orbit=1030", "cadence=16",
                                          "fraction=0.35,0.40", "blobs=0", "seed=3"}));
  const std::vector<fs::path> patterns = files_named(root_ / "db", "c1cal_");
  ASSERT_FALSE(patterns.empty());
  // All patterns are damaged, so the outcome does not depend on which of them the run picks.
  for (const fs::path& p : patterns) {
    rewrite(p, 1, [](fitsfile* f, int& status) {
      fits_update_key_dbl(f, "DARK_VAL", 0.0, 6, nullptr, &status);
    });
  }
  const fs::path record = root_ / "record.json";
  const std::string trace = (root_ / "trace.log").string();
  environment.set(ZELK_PROVENANCE, record.string());
  const test::ProgramResult run = run_qorm(
      {"-start_time=1030", "-stop_time=1031", "-camera=1", "-mode=2",
       "-destination=" + (root_ / "maps").string(), "-silent=3"},
      trace);
  ASSERT_EQ(run.status, 2) << run.out;
  ASSERT_TRUE(fs::exists(record)) << run.out;
  const Json j = json_parse(read_file(record));
  EXPECT_NE(run.out.find("DARK_VAL is 0"), std::string::npos) << run.out;
  // The stop came before the orbit's end: its counts are partial, no check of the log's.
  EXPECT_EQ(j["exit_status"].as_int(), 2);
  EXPECT_EQ(j["final_message"].as_string(), last_line(run.out));
  // The leading '-' marks a further line of a message of several lines; last_line and the record
  // both hold just that last line.
  EXPECT_TRUE(j["final_message"].as_string().rfind("-cal_read-E-", 0) == 0)
      << j["final_message"].as_string();
  std::vector<std::string> recorded;
  for (const Json& in : j["inputs"].as_array()) {
    recorded.push_back(in["path"].as_string());
    EXPECT_EQ(in["sha256"].as_string(), sha256sum_of(in["path"].as_string()));
  }
  EXPECT_EQ(recorded, inputs_opened(trace, j["final_message"].as_string()));
  // The pattern that stopped the run belongs to the inputs too, although its content was refused.
  EXPECT_NE(std::find(recorded.begin(), recorded.end(), patterns.front().string()),
            recorded.end());
  // The orbit had begun, so it has an entry, but with no map name.
  EXPECT_EQ(j["orbits"].as_array().size(), 1u);
  EXPECT_TRUE(j["orbits"].as_array()[0]["map"].as_string().empty());
}

TEST_F(ProvenanceRun, EarlyStopsAndRecordsThatCannotBeWritten) {
  Environment environment(make_db("early", {"camera=2", "mode=2", "orbits=1", "cadence=600",
                                            "fraction=0.3,0.34", "seed=7"}));
  // No camera: the run stops right after its settings were read.
  const std::vector<std::string> args = {"-start_time=1030", "-stop_time=1031", "-mode=2",
                                         "-destination=" + (root_ / "maps").string()};
  const fs::path record = root_ / "record.json";
  environment.set(ZELK_PROVENANCE, record.string());
  const test::ProgramResult run = run_qorm(args);
  ASSERT_EQ(run.status, 2) << run.out;
  const Json j = json_parse(read_file(record));
  EXPECT_EQ(j["exit_status"].as_int(), 2);
  EXPECT_EQ(j["final_message"].as_string(), last_line(run.out));
  EXPECT_NE(last_line(run.out).find("-zelk_qorm-E-camera, type"), std::string::npos) << run.out;
  // The stop comes before the first orbit is begun, so the list is there but empty.
  EXPECT_TRUE(j["orbits"].as_array().empty());

  // A record that cannot be written leaves the run as it was and nothing behind.
  const fs::path taken = root_ / "taken";
  fs::create_directories(taken);
  environment.set(ZELK_PROVENANCE, taken.string());
  const test::ProgramResult unwritten = run_qorm(args);
  // The run before, which did write its record, is the measure: status and output must not show
  // that the writing failed.
  EXPECT_EQ(unwritten.status, run.status);
  EXPECT_EQ(unwritten.out, run.out);
  EXPECT_TRUE(fs::is_empty(taken));
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(root_)) beside.push_back(e.path().filename());
  std::sort(beside.begin(), beside.end());
  // The full list of names would also show a temporary file left beside the folder that stands in
  // the record's way.
  EXPECT_EQ(beside, (std::vector<std::string>{"db", "maps", "record.json", "taken"}));
}

}  // namespace
}  // namespace zelk
