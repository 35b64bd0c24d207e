/*
 * Checks how the directory of a frame is found from its time and camera, either below a root given
 * outright or through the drives table, which assigns spans of days to drives. Lookups that
 * succeed compare the returned path with one put together from the roots of a temporary database.
 * Where reading the table may stop the run, read_drives turns the stop into an exception, so that
 * the messages and the table can still be examined in the same process. Stops during a whole
 * lookup are run as death tests, which expect exit status 2.
 */
#include "frame/frame_paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "frame/frame_fixture.h"
#include "support/messages.h"
#include "time/time_text.h"

namespace zelk {
namespace {

using test::FrameDatabase;
using test::messages_to_stderr;

// Takes year, day of year and time of day: "2003_123_010203" is 01:02:03 on day 123 of 2003.
time2 at(std::string_view zelk_time) { return time2split("ZELK", zelk_time); }

// The flag after the table decides whether the day and camera directories are appended; the root
// gets its closing "/" either way.
TEST(FramePaths, DirectoryOfADayAndCameraBelowAGivenRoot) {
  FrameDrives drives;  // not used: the roots are given
  time2 t = at("2003_123_010203");
  int camera = 2;
  // Filled with '?' so that the blank found behind the path must have been written by the call.
  // The 13 returned is the length of "/data/frames/", that blank not counted; camera 2 has no
  // effect because the flag is false.
  std::string path(256, '?');
  EXPECT_EQ(zelk_frm_path(drives, false, "", t, camera, "/data/frames", path), 13);
  EXPECT_EQ(path.substr(0, 14), "/data/frames/ ");
  EXPECT_EQ(zelk_frm_path(drives, true, "", t, camera, "/data/frames"),
            "/data/frames/2003_123/c2/");
  // Camera 0 leaves out the camera directory. The root ends in "/" this time, which must not be
  // doubled.
  camera = 0;
  EXPECT_EQ(zelk_frm_path(drives, true, "", t, camera, "/data/frames/"), "/data/frames/2003_123/");

  // Needed only for set_env, which puts the variable back when the object goes away.
  FrameDatabase db;
  db.set_env("FRAMES_HERE", "/x/y");
  camera = 3;
  EXPECT_EQ(zelk_frm_path(drives, true, "", t, camera, "$FRAMES_HERE"), "/x/y/2003_123/c3/");
}

TEST(FramePaths, NameGivesTimeAndCamera) {
  FrameDrives drives;  // not used: the root is given
  // Neither value is a usable input: when a frame name is given, the call fills in both from it.
  // Here "c3" gives camera 3 and "2003_045_123456" the time.
  time2 t{0, 0};
  int camera = 0;
  EXPECT_EQ(zelk_frm_path(drives, true, "c3m1_2003_045_123456.fts.gz", t, camera, "/r"),
            "/r/2003_045/c3/");
  EXPECT_EQ(camera, 3);
  EXPECT_EQ(ctime2str("ZELK", t), "2003_045_123456");
}

// The id tells what kind of text is read: 0 a frame name, 1 a name with or without directories
// before it, 2 a bare time that may be followed by " UT".
TEST(FramePaths, TimeFromFrameNames) {
  struct Case {
    int id;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {0, "c1m0_2003_045_123456.fts.gz", "2003_045_123456"},
      {1, "/x/2003_001/c1/c1m0_2003_045_123456.fts.gz", "2003_045_123456"},
      {1, "c2m2_2004_366_235959", "2004_366_235959"},
      {2, "2003_045_123456 UT", "2003_045_123456"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A start value that no case expects, so a call that left the time alone would be noticed.
    time2 t{-5, -5};
    zelk_time2split(c.id, c.text, t);
    EXPECT_EQ(ctime2str("ZELK", t), c.expected);
  }
  // An id outside 0 to 2 must leave the caller's time as it was, even though the text holds a
  // readable one.
  time2 t{7, 8};
  zelk_time2split(3, "c1m0_2003_045_123456", t);
  EXPECT_EQ(t, (time2{7, 8}));
}

// The spans overlap on purpose: 2003_123 lies in the first and third lines, and the first line
// that covers the time wins. A span runs from the start of its first day up to, but not including,
// its end day, so 2005_099_235959 is the last second of drive 2.
TEST(FramePaths, DrivesTableChoosesTheDriveOfTheTime) {
  FrameDatabase db({"; drive  start      end", "", "1  2003 030  2004 001",
                    "2  2004 001  2005 100", "3  2003 001  2006 001"});
  struct Case {
    const char* time;
    const char* source;
    std::string root;
  };
  const Case cases[] = {
      {"2003_123_010203", "", db.drive_root(1)},
      {"2003_123_010203", "ZELKDB?", db.drive_root(1)},
      {"2003_123_010203", "ZELKDC?", db.drive_root(1, 'C')},
      {"2003_030_000000", "", db.drive_root(1)},         // start day included
      {"2004_001_000000", "", db.drive_root(2)},         // end day excluded from drive 1
      {"2005_099_235959", "ZELKDC?", db.drive_root(2, 'C')},
      {"2003_029_235959", "", db.drive_root(3)},         // only the third covers it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.time) + " " + c.source);
    time2 t = at(c.time);
    int camera = 1;
    // The "?" in a source stands for the drive found. An empty source searches the main set, as
    // "ZELKDB?" does.
    EXPECT_EQ(zelk_frm_path(db.drives, true, "", t, camera, c.source),
              c.root + "/" + std::string(c.time).substr(0, 8) + "/c1/");
  }
  // The comment and the blank line ahead of the data take up no rows.
  EXPECT_EQ(db.drives.IDRV, 3);
  EXPECT_EQ(db.drives.DRV[2], 3);

  // The table is read once: a changed file is not read again.
  db.write_drives({"9 1990 001 1991 001"});
  // The rewritten file covers only 1990, so a second reading would leave this time without a
  // drive.
  time2 t = at("2003_123_000000");
  int camera = 0;
  EXPECT_EQ(zelk_frm_path(db.drives, false, "", t, camera, ""), db.drive_root(1) + "/");
}

TEST(FramePaths, LinesAfterTheFirstDataLineAreDataLines) {
  // A blank line after the data reads as zeros: an empty stretch that covers nothing.
  FrameDatabase db({"1  2003 030  2004 001", "", "2  2004 001  2005 100"});
  time2 t = at("2004_100_000000");
  int camera = 1;
  EXPECT_EQ(zelk_frm_path(db.drives, true, "", t, camera, ""), db.drive_root(3) + "/2004_100/c1/");
}

// The drives table and messages of one reading, a stop included.
struct DrivesReading {
  FrameDrives table;
  std::string messages;
  // Set when loading ended through the close_all hook instead of returning.
  bool stopped = false;
};

struct DrivesStopped {};
// Must leave by throwing: a plain return would let the loader run on after an error it treats as
// final.
[[noreturn]] void throw_instead_of_exit() { throw DrivesStopped{}; }

// Runs one load with the exit hook replaced. The table is filled in place, so whatever was stored
// before a stop is still there to compare. The messages are copied while the capture is alive, and
// the earlier hooks go back in once it has ended.
template <class Load>
DrivesReading read_drives(Load&& load) {
  DrivesReading r;
  SayHooks hooks;
  hooks.close_all = &throw_instead_of_exit;
  const SayHooks previous = say_install_hooks(hooks);
  {
    SayCapture capture;
    try {
      load(r.table);
    } catch (const DrivesStopped&) {
      r.stopped = true;
    }
    r.messages = capture.text;
  }
  say_install_hooks(previous);
  return r;
}

// The text of a drives file read in memory gives what the file gives: table and messages.
TEST(FramePaths, DrivesTextReadsAsTheDrivesFile) {
  FrameDatabase db;
  std::string seventeen;
  for (int k = 1; k <= 17; ++k) seventeen += std::to_string(k % 10) + "  2003 030  2004 001\n";
  struct Case {
    const char* what;
    std::string text;
    bool stops;
  };
  // The text with the NUL is built with its length, 44 bytes for two lines of 22, since a plain C
  // string would end at the NUL. 4294967297 is 2^32 + 1 and would wrap to drive 1 in 32 bits; the
  // year 2000000000 does fit in 32 bits but not in the time range.
  const Case cases[] = {
      {"comments, blank line, three drives",
       "; drive  start      end\n\n1  2003 030  2004 001\n2  2004 001  2005 100\n"
       "3  2003 001  2006 001\n",
       false},
      {"CRLF lines, no newline at the end", "1  2003 030  2004 001\r\n2  2004 001  2005 100",
       false},
      {"blank line inside the data", "1  2003 030  2004 001\n\n2  2004 001  2005 100\n", false},
      {"a line longer than a line may be",
       "1  2003 030  2004 001" + std::string(300, ' ') + "9\n", false},
      {"empty", "", false},
      {"only comments", "; nothing\n\n;\n", false},
      {"a NUL byte in a line", std::string("1  2003 030  2004 001\n2  2004\0 001 2005 100\n", 44),
       true},
      {"too few numbers", "1  2003 030\n", true},
      {"comment after the data", "1  2003 030  2004 001\n; late comment\n", true},
      {"more than 16 drives", seventeen, true},
      {"drive number beyond 32 bits", "4294967297  2003 030  2004 001\n", true},
      {"year beyond the time range", "1  2003 030  2000000000 001\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameDatabase::write_bytes(db.drives_file(), c.text);
    // The file serves as the reference. load() finds it through ZELK_ORQA, which the database has
    // set, and each case overwrites the one before.
    const DrivesReading file = read_drives([](FrameDrives& d) { d.load(); });
    const DrivesReading text = read_drives([&](FrameDrives& d) { d.load_text(c.text); });
    EXPECT_EQ(file.stopped, c.stops) << file.messages;
    EXPECT_EQ(text.stopped, file.stopped);
    EXPECT_EQ(text.messages, file.messages);
    EXPECT_FALSE(text.table.BINIT);
    EXPECT_FALSE(file.table.BINIT);
    // Has to end the test on a mismatch, because the loop below uses one count to index both
    // tables.
    ASSERT_EQ(text.table.IDRV, file.table.IDRV);
    for (int k = 0; k < file.table.IDRV; ++k) {
      EXPECT_EQ(text.table.DRV[k], file.table.DRV[k]) << k;
      EXPECT_EQ(time2compare(text.table.TBEG[k], file.table.TBEG[k]), 0) << k;
      EXPECT_EQ(time2compare(text.table.TEND[k], file.table.TEND[k]), 0) << k;
    }
    // Equal results could still be equally wrong, so the first case is also held against fixed
    // values: three rows, the second starting with day 1 of 2004.
    if (!c.stops && c.text.starts_with("; drive")) {
      EXPECT_EQ(file.table.IDRV, 3);
      EXPECT_EQ(time2compare(file.table.TBEG[1], at("2004_001_000000")), 0);
    }
  }
}

// A drive not mounted on this node: its root is reported once per run and drive, and the lookup
// goes on (the listing then finds no frames there).
TEST(FramePaths, DriveRootsThatCannotBeReadAreReportedOncePerDrive) {
  FrameDatabase db;
  // Two ways of being unreadable: the first root is missing (ENOENT), the other is a plain file
  // (ENOTDIR). The directory has to go before a file can be written under its name.
  std::filesystem::remove_all(db.drive_root(1));
  std::filesystem::remove_all(db.drive_root(2, 'C'));
  FrameDatabase::write_bytes(db.drive_root(2, 'C'), "a file, not a directory");
  const int width = say_set_line_width(0);  // the temporary roots whole
  SayCapture capture;
  struct Case {
    const char* time;
    const char* source;
    std::string root;
  };
  const Case cases[] = {
      {"2003_123_010203", "ZELKDB?", db.drive_root(1)},
      {"2003_124_010203", "", db.drive_root(1)},         // the same drive: said once
      {"2003_123_010203", "ZELKDC?", db.drive_root(1, 'C')},  // there
      {"2004_100_000000", "ZELKDC?", db.drive_root(2, 'C')},
      {"2004_100_000000", "ZELKDB?", db.drive_root(2)},  // there
      {"2004_101_000000", "ZELKDC?", db.drive_root(2, 'C')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.time) + " " + c.source);
    time2 t = at(c.time);
    int camera = 1;
    EXPECT_EQ(zelk_frm_path(db.drives, true, "", t, camera, c.source),
              c.root + "/" + std::string(c.time).substr(0, 8) + "/c1/");
  }
  say_set_line_width(width);
  // Six lookups give two warnings of two lines each, in lookup order: ZELKDB1 from the first case
  // and ZELKDC2 from the fourth. The two sets count separately, so the warning for ZELKDB1 says
  // nothing about ZELKDC1.
  EXPECT_EQ(capture.text,
            "%zelk_frm_path-W-ZELKDB1, drive root cannot be read: " +
                std::string(std::strerror(ENOENT)) + "\n-zelk_frm_path-W-ZELKDB1, " +
                db.drive_root(1) + "\n%zelk_frm_path-W-ZELKDC2, drive root cannot be read: " +
                std::strerror(ENOTDIR) + "\n-zelk_frm_path-W-ZELKDC2, " +
                db.drive_root(2, 'C') + "\n");
}

// A drive root that is there but that the search cannot take (a relative path with a blank)
// would hide its frames: the run stops, the logical name and its value named.
TEST(FramePathsDeathTest, DriveRootTheSearchCannotTakeStopsTheRun) {
  FrameDatabase db;
  // The directory exists below the folder the dying process changes to, so the stop comes from the
  // form of the value and not from a missing root.
  std::filesystem::create_directories(db.root() + "/frames 2003");
  // Exit status 9 keeps a failed chdir apart from the expected stop with status 2. The change of
  // directory and of ZELKDB1 happens in the dying process only.
  EXPECT_EXIT(
      {
        messages_to_stderr();
        if (chdir(db.root().c_str()) != 0) std::_Exit(9);
        db.set_env("ZELKDB1", "frames 2003");
        time2 t = at("2003_123_000000");
        int camera = 1;
        zelk_frm_path(db.drives, true, "", t, camera, "ZELKDB?");
      },
      testing::ExitedWithCode(2),
      "%zelk_frm_path-E-ZELKDB1, value cannot be searched as a directory\n"
      "-zelk_frm_path-E-ZELKDB1, \"frames 2003\"");
}

// Each case stops the run with exit status 2 and a message matching `pattern`.
struct StopCase {
  const char* what;
  std::vector<std::string> lines;  // drives file; empty: none written
  const char* time;
  const char* unset;               // environment variable removed, or null
  // Regular expression looked for in what the dying process writes to standard error.
  const char* pattern;
};

TEST(FramePathsDeathTest, BadDrivesFilesAndLookupsStopTheRun) {
  std::vector<std::string> seventeen;
  for (int k = 1; k <= 17; ++k) seventeen.push_back(std::to_string(k % 10) + "  2003 030  2004 001");
  // A file of comments alone gives an empty table, so it ends with the same message as a time no
  // drive covers. The year 4294969299 is 2^32 + 2003 and would pass for 2003 if it wrapped.
  const StopCase cases[] = {
      {"no drive covers the time", {"1  2003 030  2004 001"}, "2004_001_000000", nullptr,
       "time, not available"},
      {"only comments", {"; nothing", "", ";"}, "2003_123_000000", nullptr,
       "time, not available"},
      {"drive root undefined", {"1  2003 030  2004 001"}, "2003_123_000000", "ZELKDB1",
       "ZELKDB1, not defined"},
      {"ZELK_ORQA undefined", {"1  2003 030  2004 001"}, "2003_123_000000", "ZELK_ORQA",
       "ZELK_ORQA, not defined"},
      {"no drives file", {}, "2003_123_000000", nullptr, "StopPlay"},
      {"more than 16 drives", seventeen, "2003_123_000000", nullptr,
       "line 17: more than FRM__DRIVES = 16"},
      {"comment after the data", {"1  2003 030  2004 001", "; late comment"},
       "2003_123_000000", nullptr, "line 2 does not fit"},
      {"too few numbers", {"1  2003 030"}, "2003_123_000000", nullptr, "line 1: a drive line"},
      // Numbers that would wrap when taken as 32-bit integers: the file's line is named.
      {"drive number beyond 32 bits", {"4294967297  2003 030  2004 001"}, "2003_123_000000",
       nullptr, "line 1: number 1 out of range"},
      {"year beyond 32 bits", {"1  2003 030  4294969299 001"}, "2003_123_000000", nullptr,
       "line 1: number 4 out of range"},
      {"year beyond the time range", {"1  2003 030  2000000000 001"}, "2003_123_000000", nullptr,
       "line 1: number 4 out of range"},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Made here, not in the dying process, so that its folder is removed.
    FrameDatabase db(c.lines);
    // The variable is removed before the lookup because the drives file is read, and the root
    // resolved, only during that call.
    EXPECT_EXIT(
        {
          messages_to_stderr();
          if (c.unset) db.unset_env(c.unset);
          time2 t = at(c.time);
          int camera = 1;
          zelk_frm_path(db.drives, true, "", t, camera, "ZELKDB?");
        },
        testing::ExitedWithCode(2), c.pattern);
  }
}

}  // namespace
}  // namespace zelk
