// The provenance record in the process: frame stamps and their digest (checked against
// sha256sum), the whole-second listing range, what the main loop tells the record about every
// listed frame, and the record written by the stop hook, whole or not at all.
#include "app/provenance.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/counting_assembly.h"
#include "app/main_loop.h"
#include "frame/frame_fixture.h"
#include "frame/frame_list.h"
#include "frame/frame_paths.h"
#include "orbit/orbit_list_fixture.h"
#include "os/input_files.h"
#include "run_program.h"
#include "support/messages.h"
#include "support/sha256.h"
#include "time/time_text.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own, removed with everything in it.
class ScratchDir {
 public:
  // mkdtemp replaces the X's in the buffer it is given, so it needs a writable string of its own.
  // If it fails, the path stays empty.
  ScratchDir() {
    std::string templ = (test::scratch_root() / "zelk_prov_XXXXXX").string();
    path_ = mkdtemp(templ.data()) ? templ : std::string();
  }
  // The overload with an error code does not throw for a failed removal, which a destructor must
  // not do.
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // The unnamed stream is closed at the end of its statement, so the bytes are in the file before
  // its path is returned and a stat sees the full size. An existing file of that name is replaced.
  std::string file(const std::string& name, const std::string& bytes) const {
    const std::string full = path_ + "/" + name;
    std::ofstream(full, std::ios::binary) << bytes;
    return full;
  }
  // Bare names of the entries directly in the folder, sorted because a folder is walked in no
  // fixed order. Tests compare the whole list to show that nothing else was left behind.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// An environment variable set (or unset) for the life of the object.
class EnvSetting {
 public:
  // The old value is copied before the change, since getenv's pointer need not survive setenv. A
  // null value unsets the variable, while "" leaves it defined but empty.
  EnvSetting(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Local objects go in reverse order of their making, so settings of the same name that are
  // nested unwind to the first value.
  ~EnvSetting() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  // No value means that the variable did not exist before, which is different from an empty one.
  std::optional<std::string> old_;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The 64 hex digits that sha256sum prints first, or "" if the command cannot be started. The path
// must not hold a single quote, as it is quoted that way for the shell.
std::string sha256sum_of(const std::string& path) {
  FILE* pipe = popen(("sha256sum '" + path + "'").c_str(), "r");
  if (!pipe) return "";
  char buf[65] = {};
  const std::size_t got = std::fread(buf, 1, 64, pipe);
  pclose(pipe);
  return std::string(buf, got);
}

TEST(FrameStamps, DigestIsTheSha256OfTheStampLines) {
  ScratchDir dir;
  // An ordinary frame, one that is gone (size -1, time 0) and a name with a blank. The 19-digit
  // time is beyond what a double holds exactly, so a detour through floating point would change
  // the digest.
  const std::vector<FrameStamp> stamps = {
      {"/d/c2m2_2004_200_034012.fts.gz", 15138, 1798738827220502732LL},
      {"/d/gone.fts.gz", -1, 0},
      {"/d/name with blank", 0, 1},
  };
  // The lines written independently of the digest's code, digested by sha256sum.
  const std::string lines = dir.file("lines",
                                     "/d/c2m2_2004_200_034012.fts.gz\t15138\t1798738827220502732\n"
                                     "/d/gone.fts.gz\t-1\t0\n"
                                     "/d/name with blank\t0\t1\n");
  // A stamp line is the name, the size and the time with tabs between them, and its newline
  // belongs to the digested bytes, after the last line too.
  EXPECT_EQ(frames_digest(stamps), sha256sum_of(lines));
  // A list without frames still has a digest, that of no bytes at all.
  EXPECT_EQ(frames_digest({}), sha256_hex(""));
  // Order matters: the digest names the list, not the set.
  EXPECT_NE(frames_digest({stamps[1], stamps[0], stamps[2]}), frames_digest(stamps));
}

TEST(FrameStamps, StampsAndLists) {
  ScratchDir dir;
  const std::string frame = dir.file("c2m2_a.fts.gz", "12345");
  struct stat st {};
  ASSERT_EQ(stat(frame.c_str(), &st), 0);
  const FrameStamp s = stamp_frame(frame);
  EXPECT_EQ(s.name, frame);
  EXPECT_EQ(s.size, 5);
  // The time is in whole nanoseconds since the epoch. The LL constant keeps the product in 64
  // bits.
  EXPECT_EQ(s.mtime_ns, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
  // A missing file is no error but a stamp of its own: size -1 sets it apart from an empty file,
  // whose size is 0.
  const FrameStamp missing = stamp_frame(dir.path() + "/nothing");
  EXPECT_EQ(missing.size, -1);
  EXPECT_EQ(missing.mtime_ns, 0);

  // Trailing blanks go, empty lines are skipped, the order stays.
  const std::string list =
      dir.file("x.lst", dir.path() + "/nothing   \n\n" + frame + "\n");
  // Three lines go in and two stamps come out: the empty line is dropped, and the name without a
  // file keeps its place at the front.
  const std::vector<FrameStamp> read = read_frame_stamps(list);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].name, dir.path() + "/nothing");
  EXPECT_EQ(read[0].size, -1);
  EXPECT_EQ(read[1].name, frame);
  EXPECT_EQ(read[1].size, 5);
  // A list file that does not exist reads as a list without frames.
  EXPECT_TRUE(read_frame_stamps(dir.path() + "/no.lst").empty());
}

TEST(FrameStamps, ListingRangeIsWholeSecondsKeepingTheSameFrames) {
  // Frame names carry whole seconds: the start rounds up, the end down.
  struct Case {
    const char* what;
    time2 tbeg, tend;
    const char* from;
    const char* to;
  } const cases[] = {
      {"whole seconds", time2split("ZELK", "2004_200_023750"),
       time2split("ZELK", "2004_200_050018"), "2004_200_023750", "2004_200_050018"},
      {"fractions", time2add(time2split("ZELK", "2004_200_023750"), time2{0, 1}),
       time2add(time2split("ZELK", "2004_200_050018"), time2{0, 999}), "2004_200_023751",
       "2004_200_050018"},
      {"start just before midnight",
       time2add(time2split("ZELK", "2004_200_235959"), time2{0, 500}),
       time2add(time2split("ZELK", "2004_201_000001"), time2{0, 1}), "2004_201_000000",
       "2004_201_000001"},
  };
  // A start just after 02:37:50 becomes 023751, since a frame named 023750 would lie before it. An
  // end within the second 05:00:18 goes back to 050018. The last case checks that rounding up at
  // 23:59:59 carries into day 201.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Camera and mode are different numbers, so an exchange of the two would be noticed.
    const FrameListing l = frame_listing(c.tbeg, c.tend, 2, 1, true, "ZELKDB?");
    EXPECT_EQ(l.from, c.from);
    EXPECT_EQ(l.to, c.to);
    EXPECT_EQ(l.camera, 2);
    EXPECT_EQ(l.mode, 1);
    EXPECT_TRUE(l.digsource);
    EXPECT_EQ(l.source, "ZELKDB?");
  }
}

TEST(ProvenanceRecord, InactiveWithoutTheVariable) {
  // An unset variable and an empty one must both mean that no record is wanted. The cast gives the
  // two list elements one common type.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    EnvSetting unset(ZELK_PROVENANCE, value);
    const char* argv[] = {"zelk_qorm"};
    ProvenanceRecord r(1, argv);
    EXPECT_FALSE(r.active());
    // An inactive record can still be asked to write, and answers false.
    EXPECT_FALSE(r.write(1, "x"));
  }
}

TEST(ProvenanceRecord, HoldsTheRunAndIsWrittenWhole) {
  ScratchDir dir;
  const std::string path = dir.path() + "/record.json";
  EnvSetting env(ZELK_PROVENANCE, path.c_str());
  EnvSetting zelkdb("ZELKDB", "/db");
  // The drive names with digits are to be recorded; ZELKDBX and ZELKDC, set below, look like them
  // but have no number and must stay out.
  EnvSetting drive("ZELKDB12", "/drive12");
  EnvSetting drive_c("ZELKDC3", "/c3");
  EnvSetting not_a_drive("ZELKDBX", "/x");
  EnvSetting not_a_drive_c("ZELKDC", "/c");
  EnvSetting ephem("EPHEM", "/ephem");
  EnvSetting orqa("ZELK_ORQA", "/orqa");
  // The third word holds a blank, to show that the record keeps the words apart and does not join
  // and split them.
  const char* argv[] = {"./zelk_qorm", "-camera=2", "with blank", "-silent=0"};
  ProvenanceRecord r(4, argv);
  ASSERT_TRUE(r.active());
  EXPECT_EQ(r.path(), path);

  // The noted input files are shared by the whole process, so the test starts from an empty list
  // and clears it again at its end.
  clear_input_files();
  const std::string pattern = dir.file("c2cal.fts.gz", "pattern bytes");
  const std::string gone = dir.file("gone.txt", "soon gone");
  note_input_file("calibration pattern", pattern);
  note_input_file("orbit list", gone);
  // The file goes after it was noted but before the record is written. Its entry must stay, with
  // size -1 and an empty digest.
  fs::remove(gone);

  const std::string f1 = dir.file("c2m2_1.fts.gz", "1"), f2 = dir.file("c2m2_2.fts.gz", "22");
  // The third name has no file behind it, so the list also covers a frame that is gone.
  const std::string list = dir.file("x.lst", f1 + "\n" + f2 + "\n" + dir.path() + "/c2m2_3\n");
  FrameListing listing{2, 2, "2004_200_023750", "2004_200_050018", false, "ZELKDB?"};
  // What follows belongs to the orbit begun last, so begin_orbit comes before the calls about its
  // list, its frames and its map.
  r.begin_orbit(1030, listing);
  r.listed(list, 3);
  r.frame_used(f1);
  r.frame_not_used("shutter closed");
  // With this call the three listed frames are accounted for: one used, one with its shutter
  // closed, one not read.
  r.frames_not_read(1);
  // The folder maps does not exist, yet the recorded path must come out without "maps/..", so the
  // path is shortened as text.
  r.map_written(dir.path() + "/maps/../c2sky_2004_200_025811.fts.gz");
  r.begin_orbit(1031, listing);  // an orbit without frames

  ASSERT_TRUE(r.write(1, "%zelk_qorm-S-Stop, All done"));
  // The exact list shows that no temporary file stays beside the record, and that the removed
  // input was not made again.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"c2cal.fts.gz", "c2m2_1.fts.gz",
                                                    "c2m2_2.fts.gz", "record.json", "x.lst"}));
  const std::string text = read_file(path);
  EXPECT_EQ(text.back(), '\n');
  const Json j = json_parse(text);
  EXPECT_EQ(j["program"].as_string(), "zelk_qorm");
  EXPECT_EQ(j["map_version"].as_string(), "7.06");
  EXPECT_FALSE(j["version"].as_string().empty());
  EXPECT_FALSE(j["build_id"].as_string().empty());
  ASSERT_EQ(j["command_line"].as_array().size(), 4u);
  EXPECT_EQ(j["command_line"].as_array()[0].as_string(), "./zelk_qorm");
  EXPECT_EQ(j["command_line"].as_array()[2].as_string(), "with blank");
  Json names = Json::object();
  for (auto [k, v] : {std::pair{"EPHEM", "/ephem"}, {"ZELKDB", "/db"}, {"ZELKDB12", "/drive12"},
                      {"ZELKDC3", "/c3"}, {"ZELK_ORQA", "/orqa"}}) {
    names.set(k, v);
  }
  // Other ZELKDB1... or ZELKDC1... values of the test's environment would be listed too.
  for (const auto& [k, v] : j["logical_names"].as_object()) {
    // Names beyond the five expected ones may come from the surroundings, so they are checked by
    // their form and not refused.
    if (names.find(k) == nullptr) {
      EXPECT_TRUE(k.starts_with("ZELKD")) << k;
      EXPECT_NE(k, "ZELKDBX");
      EXPECT_NE(k, "ZELKDC");
    }
  }
  for (const auto& [k, v] : names.as_object()) EXPECT_EQ(j["logical_names"][k], v) << k;
  // The names are sorted, so the record does not depend on the order in which the environment
  // holds them.
  const auto& ln = j["logical_names"].as_object();
  EXPECT_TRUE(std::is_sorted(ln.begin(), ln.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));

  const auto& inputs = j["inputs"].as_array();
  ASSERT_EQ(inputs.size(), 2u);
  // Inputs stand in the order in which they were noted, not sorted by path or kind.
  EXPECT_EQ(inputs[0]["kind"].as_string(), "calibration pattern");
  EXPECT_EQ(inputs[0]["path"].as_string(), pattern);
  // "pattern bytes" has 7 + 1 + 5 = 13 characters.
  EXPECT_EQ(inputs[0]["size"].as_int(), 13);
  EXPECT_EQ(inputs[0]["sha256"].as_string(), sha256sum_of(pattern));
  EXPECT_EQ(inputs[0]["mtime_ns"].as_int(), stamp_frame(pattern).mtime_ns);
  // Ten characters of date, the T, eight of time and the Z make 20.
  EXPECT_EQ(inputs[0]["mtime"].as_string().size(), 20u);  // 2026-12-31T17:00:00Z
  EXPECT_EQ(inputs[1]["kind"].as_string(), "orbit list");
  EXPECT_EQ(inputs[1]["size"].as_int(), -1);
  EXPECT_EQ(inputs[1]["sha256"].as_string(), "");

  const auto& orbits = j["orbits"].as_array();
  ASSERT_EQ(orbits.size(), 2u);
  const Json& o = orbits[0];
  EXPECT_EQ(o["orbit"].as_int(), 1030);
  EXPECT_EQ(o["map"].as_string(), "c2sky_2004_200_025811.fts.gz");
  EXPECT_EQ(o["map_path"].as_string(), dir.path() + "/c2sky_2004_200_025811.fts.gz");
  EXPECT_EQ(o["listing"]["from"].as_string(), "2004_200_023750");
  EXPECT_EQ(o["listing"]["source"].as_string(), "ZELKDB?");
  EXPECT_FALSE(o["listing"]["digsource"].as_bool());
  EXPECT_EQ(o["frames_listed"].as_int(), 3);
  EXPECT_EQ(o["frames_used"].as_int(), 1);
  // The reasons keep the order in which they were first reported; sorted by name, "not read" would
  // come first. Comparing the written text checks that order as well as the counts.
  EXPECT_EQ(json_write(o["frames_rejected"]), "{\n  \"shutter closed\": 1,\n  \"not read\": 1\n}");
  // With a single used frame, the first and the last are the same. The two other listed names do
  // not count here.
  EXPECT_EQ(o["first_frame"].as_string(), f1);
  EXPECT_EQ(o["last_frame"].as_string(), f1);
  ASSERT_EQ(o["frames"].as_array().size(), 3u);
  EXPECT_EQ(o["frames"].as_array()[1]["size"].as_int(), 2);
  EXPECT_EQ(o["frames"].as_array()[2]["size"].as_int(), -1);
  // Reading the list file again gives the same stamps, because the frame files have not changed
  // since.
  EXPECT_EQ(o["frames_sha256"].as_string(), frames_digest(read_frame_stamps(list)));
  // The second orbit got no listed() call and still has a complete entry, with zero frames, no map
  // and the digest of an empty list.
  EXPECT_EQ(orbits[1]["frames_listed"].as_int(), 0);
  EXPECT_EQ(orbits[1]["map"].as_string(), "");
  EXPECT_EQ(orbits[1]["frames_sha256"].as_string(), sha256_hex(""));

  EXPECT_EQ(j["exit_status"].as_int(), 1);
  EXPECT_EQ(j["final_message"].as_string(), "%zelk_qorm-S-Stop, All done");
  EXPECT_EQ(j["start"].as_string().size(), 20u);
  // Times and memory differ from run to run, so just their sign can be checked.
  EXPECT_GE(j["wall_s"].as_double(), 0.0);
  EXPECT_GE(j["cpu_s"].as_double(), 0.0);
  EXPECT_GT(j["peak_mb"].as_int(), 0);

  // A later write replaces the record in one step.
  ASSERT_TRUE(r.write(2, "again"));
  EXPECT_EQ(json_parse(read_file(path))["exit_status"].as_int(), 2);
  // Still the same five names: the second write put its record in the place of the first and left
  // no other file.
  EXPECT_EQ(dir.names().size(), 5u);
  clear_input_files();
}

TEST(ProvenanceRecord, ARecordThatCannotBeWrittenLeavesNothing) {
  ScratchDir dir;
  fs::create_directory(dir.path() + "/taken");  // a folder where the record should go
  struct Case {
    const char* what;
    std::string path;
  } const cases[] = {
      {"folder in the way", dir.path() + "/taken"},
      {"no such folder", dir.path() + "/none/record.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnvSetting env(ZELK_PROVENANCE, c.path.c_str());
    const char* argv[] = {"zelk_qorm"};
    ProvenanceRecord r(1, argv);
    EXPECT_FALSE(r.write(1, "x"));
    // The folder in the way is the one entry before and after, so a failed write must also remove
    // whatever it had begun.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"taken"});
    EXPECT_TRUE(fs::is_empty(dir.path() + "/taken"));
  }
}

TEST(ProvenanceRecord, TheStopWritesTheArmedRecordOnce) {
  ScratchDir dir;
  const std::string path = dir.path() + "/record.json";
  EnvSetting env(ZELK_PROVENANCE, path.c_str());
  struct Case {
    const char* what;
    void (*stop)();
    int status;
    const char* final_message;
  } const cases[] = {
      {"error over two lines", [] { say_stop("r", "E", "times", "first#second"); }, 2,
       "-r-E-times, second"},
      {"success", [] { say("zelk_qorm", "S", "Stop", "All done"); }, 1,
       "%zelk_qorm-S-Stop, All done"},
      {"blank message", [] { say("r", "I", "stop", ""); }, 3, ""},
      {"out of memory", [] { say_stop_no_memory("zelk_qorm"); }, 2,
       "%zelk_qorm-E-memory, not enough memory"},
      {"exception", [] { say_stop_exception("zelk_qorm", "bad thing"); }, 2,
       "%zelk_qorm-E-exception, bad thing"},
  };
  // Severity decides the status: 1 for S, 2 for E and 3 for I. In the first case '#' breaks the
  // text into two lines, and the record must hold the second, which starts with '-'. A blank
  // message must be recorded as "".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The record of the case before is removed, so a stop that writes nothing cannot pass on the
    // old file.
    fs::remove(path);
    // A stop ends the process, so it happens in a child. The parent then judges by the exit status
    // and the file.
    const test::ProgramResult run = test::run_in_child([&] {
      const char* argv[] = {"zelk_qorm"};
      ProvenanceRecord r(1, argv);
      // Nothing here calls write(); once armed, the record is written by the stop itself.
      r.arm();
      // An earlier message of the same run, which must not be taken for the final one.
      say("r", "I", "before", "not the last line");
      c.stop();
    });
    EXPECT_EQ(run.status, c.status) << run.out;
    const Json j = json_parse(read_file(path));
    EXPECT_EQ(j["exit_status"].as_int(), c.status);
    EXPECT_EQ(j["final_message"].as_string(), c.final_message);
  }
  // A record that went out of scope is no longer written.
  fs::remove(path);
  // The inner braces end the record's life before the stop. The stop must then no longer reach the
  // armed object, which is gone, and no file may appear.
  const test::ProgramResult run = test::run_in_child([&] {
    {
      const char* argv[] = {"zelk_qorm"};
      ProvenanceRecord r(1, argv);
      r.arm();
    }
    say_stop("r", "E", "x", "y");
  });
  EXPECT_EQ(run.status, 2);
  EXPECT_FALSE(fs::exists(path));
}

// The main loop over a small database tells the record what happened to every listed frame.
class LoopRecord : public testing::Test {
 protected:
  void SetUp() override {
    // Orbit 1000 starts at 23:00 on 2003 day 100; its frames are listed from 22:40.
    test::write_orbit_list(db_.root() + "/ephem", 998,
                           std::vector<std::string>{"2003_100_194000000", "2003_100_212000000",
                                                    "2003_100_230000000", "2003_101_004000000",
                                                    "2003_101_022000000", "2003_101_040000000"});
    // Set in the test's own process before the child starts, so the child finds the orbit list
    // through its inherited environment.
    db_.set_env("EPHEM", db_.root() + "/ephem");
    // Seven frames in order of time: three plain ones to be used, and four in the middle that each
    // meet a different reason. This one lies before the orbit's start but within the listed range.
    add("2003_100_224500", {});
    add("2003_100_231000", {{"flags", 1 | 2}});                 // shutter closed
    add("2003_100_232000", {{"flags", (1 << 12)}});             // no pedestal and dark current
    add("2003_100_233000", {{"flags", (1 << 12) | 1}});         // bad pedestal or dark current
    add("2003_100_234000", {{"no_image", 1}});                  // unreadable
    // Plain frames after the rejected ones show that the loop goes on past them, and make the last
    // used frame differ from the first.
    add("2003_100_235000", {});
    add("2003_101_001000", {});
    record_ = db_.root() + "/record.json";
    db_.set_env(ZELK_PROVENANCE, record_);
  }

  // Adds a frame of camera 2, mode 2, with the named changes to its defaults. The returned name
  // goes to frames_, so the index there is the frame's place in the listing as long as calls are
  // in order of time.
  void add(const std::string& time, std::vector<std::pair<std::string, int>> changes) {
    test::FrameSpec s;
    s.camera = 2;
    s.mode = 2;
    s.time = time;
    for (const auto& [what, v] : changes) {
      if (what == "flags") s.flags = v;
      if (what == "no_image") s.no_image = true;
    }
    frames_.push_back(db_.add_frame(s));
  }

  // Runs the main loop in a child process, so what it changes in the assembly does not come back.
  // The parent learns the result from the output and from the record file.
  Json run(MapAssembly& assembly, std::vector<std::string> args) {
    const test::ProgramResult r = test::run_in_child([&] {
      // Word 0 is the program's name, as in a real argument list. The other pointers lead into
      // args, which outlives the call.
      std::vector<const char*> argv = {"zelk_qorm"};
      for (const auto& a : args) argv.push_back(a.c_str());
      ProvenanceRecord record(static_cast<int>(argv.size()), argv.data());
      RunContext context;  // the child's tables, read afresh
      zelk_qorm_run(static_cast<int>(argv.size()), argv.data(), context, assembly, &record);
    });
    out_ = r.out;
    EXPECT_TRUE(fs::exists(record_)) << r.out;
    return json_parse(read_file(record_));
  }

  // Reasons and counts as one text, so a test compares their order too.
  static std::string reasons(const Json& orbit) { return json_write(orbit["frames_rejected"]); }

  // Earlier suites may leave TEMP naming a folder that is gone, and the database takes the
  // standard temporary directory (TMPDIR before TEMP): it goes under the scratch root.
  EnvSetting tmpdir_{"TMPDIR", test::scratch_root().c_str()};
  // Declared after tmpdir_, since members are made in that order: TMPDIR must be set before the
  // database picks its folder, and it goes back after the database is gone.
  test::FrameDatabase db_;
  std::vector<std::string> frames_;
  std::string record_;
  std::string out_;
};

TEST_F(LoopRecord, EveryListedFrameIsUsedOrHasAReason) {
  test::CountingAssembly counting;
  const Json j = run(counting, {"-start_time=1000", "-stop_time=1001", "-camera=2", "-mode=2"});
  // Status 3 goes with severity I: the run came to its end but made no new map.
  EXPECT_EQ(j["exit_status"].as_int(), 3);
  EXPECT_EQ(j["final_message"].as_string(), "%zelk_qorm-I-Stop, All done (no new skymap)");
  ASSERT_EQ(j["orbits"].as_array().size(), 1u);
  const Json& o = j["orbits"].as_array()[0];
  // Three used and four rejected make the seven listed.
  EXPECT_EQ(o["frames_listed"].as_int(), 7);
  EXPECT_EQ(o["frames_used"].as_int(), 3);
  EXPECT_EQ(reasons(o),
            "{\n  \"shutter closed\": 1,\n  \"no pedestal and dark current\": 1,\n"
            "  \"bad pedestal or dark current\": 1,\n  \"unreadable\": 1\n}");
  // The first and last plain frames, at index 0 and 6 of the order in which they were added.
  EXPECT_EQ(o["first_frame"].as_string(), frames_[0]);
  EXPECT_EQ(o["last_frame"].as_string(), frames_[6]);
  EXPECT_EQ(o["map"].as_string(), "");  // this assembly writes no maps
  ASSERT_EQ(o["frames"].as_array().size(), 7u);
  for (std::size_t k = 0; k < frames_.size(); ++k) {
    EXPECT_EQ(o["frames"].as_array()[k]["name"].as_string(), frames_[k]);
  }
  EXPECT_NE(out_.find("3/7 frames"), std::string::npos) << out_;
  // The listing lists the same frames again.
  SayCapture quiet;
  const Json& l = o["listing"];
  // The listing is made in the parent this time, which has the same database settings as the child
  // had.
  FrameDrives drives;
  FrameListNotes notes;
  EXPECT_EQ(frames_digest(list_frame_stamps(drives, notes, static_cast<int>(l["camera"].as_int()),
                                            static_cast<int>(l["mode"].as_int()),
                                            l["from"].as_string(), l["to"].as_string(),
                                            l["digsource"].as_bool(), l["source"].as_string())),
            o["frames_sha256"].as_string());
}

TEST_F(LoopRecord, ABreakLeavesFramesNotRead) {
  test::CountingAssembly counting;
  const Json j = run(counting, {"-start_time=1000", "-stop_time=1001", "-camera=2", "-mode=2",
                                "-break=1"});
  const Json& o = j["orbits"].as_array()[0];
  // The break comes after one used frame. The other six count as not read, even those with bad
  // flags, because the loop did not get to look at them: 1 + 6 = 7.
  EXPECT_EQ(o["frames_used"].as_int(), 1);
  EXPECT_EQ(reasons(o), "{\n  \"not read\": 6\n}");
}

// An assembly whose set-up declines the map at its second frame, or whose projection examines
// no pixel of any frame.
enum class Choosy { declines_second, examines_none };

class ChoosyAssembly : public test::CountingAssembly {
 public:
  explicit ChoosyAssembly(Choosy how) : how_(how) {}
  void init(double, std::int32_t, const time2&, const time2&, const HDR&,
            std::array<std::string, FOREIGN__SLOTS>&, std::string_view, bool& cont) override {
    // The first call counts to 1 and goes on; the second counts to 2 and sets cont to false, which
    // declines the map. For the other kind the count is not touched and cont stays true.
    cont = how_ != Choosy::declines_second || ++calls_ < 2;
  }
  // Leaving nframes as it was is how a projection says that the frame added nothing; the record
  // then counts it under "no pixel examined".
  void sky(const HDR&, std::int32_t& nframes, const float*) override {
    if (how_ != Choosy::examines_none) ++nframes;
  }

 private:
  Choosy how_;
  int calls_ = 0;
};

TEST_F(LoopRecord, DeclinedMapsAndFramesWithoutPixels) {
  struct Case {
    const char* what;
    Choosy how;
    int used;
    const char* reasons;
  } const cases[] = {
      {"declined", Choosy::declines_second, 1,
       "{\n  \"shutter closed\": 1,\n  \"no pedestal and dark current\": 1,\n"
       "  \"bad pedestal or dark current\": 1,\n  \"unreadable\": 1,\n"
       "  \"declined by map set-up\": 1,\n  \"not read\": 1\n}"},
      {"no pixels", Choosy::examines_none, 0,
       "{\n  \"no pixel examined\": 3,\n  \"shutter closed\": 1,\n"
       "  \"no pedestal and dark current\": 1,\n  \"bad pedestal or dark current\": 1,\n"
       "  \"unreadable\": 1\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new assembly for each case starts its count of calls at zero.
    ChoosyAssembly assembly(c.how);
    const Json j = run(assembly, {"-start_time=1000", "-stop_time=1001", "-camera=2", "-mode=2"});
    const Json& o = j["orbits"].as_array()[0];
    EXPECT_EQ(o["frames_listed"].as_int(), 7);
    // The counts make up seven in both cases: 1 used, 4 rejected, 1 declined and 1 not read, or 0
    // used, 3 without pixels and 4 rejected.
    EXPECT_EQ(o["frames_used"].as_int(), c.used);
    EXPECT_EQ(reasons(o), c.reasons);
  }
}

}  // namespace
}  // namespace zelk
