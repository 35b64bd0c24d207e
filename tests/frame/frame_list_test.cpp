#include "frame/frame_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/frame_fixture.h"
#include "os/handle_pool.h"
#include "os/logical_names.h"
#include "support/messages.h"
#include "time/time_text.h"

namespace zelk {
namespace {

using test::FrameDatabase;

time2 at(std::string_view zelk_time) { return time2split("ZELK", zelk_time); }

std::vector<std::string> read_lines(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

class FrameListTest : public ::testing::Test {
 protected:

  // An empty file with a frame name in the day and camera directory of drive 1: the lister
  // goes by names alone.
  std::string add(const char* name, const char* day_dir = nullptr) {
    const std::string n(name);
    const std::string dir = db_.drive_root(1) + "/" + (day_dir ? day_dir : n.substr(5, 8)) +
                            "/c" + n.substr(1, 1);
    FrameDatabase::write_bytes(dir + "/" + n, "");
    return dir + "/" + n;
  }

  FrameDatabase db_;
  // Messages of the test, captured for its whole life (released on every path).
  SayCapture capture_;
  std::string& out_ = capture_.text;
};

TEST_F(FrameListTest, FramesOfTheModeInTimeOrderAcrossDays) {
  add("c1m0_2003_123_130000.fts.gz");  // other mode, before ours in the directory
  add("c1m1_2003_123_110000.fts.gz");  // before tbeg
  const std::string a = add("c1m1_2003_123_120000.fts.gz");  // exactly tbeg
  const std::string b = add("c1m1_2003_123_235959.fts.gz");
  add("c1m2_2003_123_130000.fts.gz");  // higher mode ends the directory
  add("c2m1_2003_123_130000.fts.gz");  // other camera
  const std::string c = add("c1m1_2003_124_000000.fts.gz");
  add("c1m0_2003_126_000000.fts.gz");  // day 125 has no directory, 126 no frame of mode 1
  const std::string d = add("c1m1_2003_127_010000.fts.gz");  // exactly tend
  add("c1m1_2003_127_010001.fts.gz");  // after tend
  add("c1m1_2003_128_000000.fts.gz");

  std::string list;
  const int n = zelk_frm_getlist(db_.drives, db_.notes, at("2003_123_120000"),
                                 at("2003_127_010000"), 1, 1, true, "", list);
  EXPECT_EQ(n, 4);
  // The name of the program's list file with a unique part: c1m1_<start>_<stop>_<pid>_<14>.lst.
  const std::string stem = db_.tub() + "/c1m1_2003_123_120000_2003_127_010000_" +
                           std::to_string(getpid()) + "_";
  EXPECT_EQ(list.substr(0, stem.size()), stem);
  EXPECT_EQ(list.size(), stem.size() + 14 + 4);
  EXPECT_EQ(list.substr(list.size() - 4), ".lst");
  EXPECT_EQ(read_lines(list), (std::vector<std::string>{a, b, c, d}));
  struct stat st {};
  ASSERT_EQ(lstat(list.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(handle_pool().in_use(), 0);  // handed over: no handle kept

  // A second listing of the same range is a file of its own.
  std::string again;
  EXPECT_EQ(zelk_frm_getlist(db_.drives, db_.notes, at("2003_123_120000"), at("2003_127_010000"), 1,
                             1, true, "", again),
            4);
  EXPECT_NE(again, list);
}

// A stop during the listing (here: no drive holds day 2003 day 1) leaves no list file behind.
TEST(FrameListDeathTest, StopDuringListingLeavesNoListFile) {
  FrameDatabase db;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        std::string list;
        zelk_frm_getlist(db.drives, db.notes, at("2003_001_000000"), at("2003_002_000000"), 1, 1,
                         true, "", list);
      },
      testing::ExitedWithCode(2), "%zelk_frm_path-E-time, not available");
  EXPECT_TRUE(std::filesystem::is_empty(db.tub()));
}

// Unbinned frames (mode 0) sort first in a camera directory: the first name of mode 1 ends the
// directory, and the listing goes on with the next day.
TEST_F(FrameListTest, UnbinnedFramesEndAtTheFirstBinnedName) {
  const std::string a = add("c2m0_2003_123_100000.fts.gz");
  const std::string b = add("c2m0_2003_123_120000.fts.gz");
  add("c2m1_2003_123_110000.fts.gz");
  add("c2m2_2003_123_090000.fts.gz");
  const std::string c = add("c2m0_2003_124_010000.fts.gz");
  add("c2m1_2003_124_000000.fts.gz");

  std::string list;
  EXPECT_EQ(zelk_frm_getlist(db_.drives, db_.notes, at("2003_123_000000"), at("2003_124_235959"), 2,
                             0, true, "", list),
            3);
  EXPECT_EQ(read_lines(list), (std::vector<std::string>{a, b, c}));
}

TEST_F(FrameListTest, RangeInsideOneDayAndEmptyRanges) {
  add("c1m0_2003_123_100000.fts.gz");
  const std::string b = add("c1m0_2003_123_110000.fts.gz");
  add("c1m0_2003_123_120000.fts.gz");

  struct Case {
    const char* tbeg;
    const char* tend;
    int mode;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"2003_123_103000", "2003_123_113000", 0, {b}},
      {"2003_123_110000", "2003_123_110000", 0, {b}},
      {"2003_123_120001", "2003_124_235959", 0, {}},  // nothing at or after tbeg
      {"2003_123_103000", "2003_123_105959", 0, {}},  // first frame after tend
      {"2003_120_000000", "2003_123_235959", 2, {}},  // no frame of the mode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tbeg) + " " + c.tend);
    std::string list;
    const int n =
        zelk_frm_getlist(db_.drives, db_.notes, at(c.tbeg), at(c.tend), 1, c.mode, true, "", list);
    EXPECT_EQ(n, static_cast<int>(c.expected.size()));
    if (c.expected.empty()) {
      EXPECT_FALSE(std::filesystem::exists(list)) << list;
    } else {
      EXPECT_EQ(read_lines(list), c.expected);
      std::filesystem::remove(list);
    }
  }
}

TEST_F(FrameListTest, WithoutDayDirectoriesTheOneDirectoryIsListed) {
  const std::string flat = db_.root() + "/flat";
  std::vector<std::string> expected;
  for (const char* name : {"c3m2_2003_123_000000.fts.gz", "c3m2_2003_124_120000.fts.gz",
                           "c3m2_2003_125_000000.fts.gz"}) {
    FrameDatabase::write_bytes(flat + "/" + name, "");
    expected.push_back(flat + "/" + name);
  }
  FrameDatabase::write_bytes(flat + "/c3m2_2003_126_000000.fts.gz", "");
  std::string list;
  EXPECT_EQ(zelk_frm_getlist(db_.drives, db_.notes, at("2003_123_000000"), at("2003_125_000000"), 3,
                             2, false, flat, list),
            3);
  EXPECT_EQ(read_lines(list), expected);
}

TEST(FrameNameKind, OnlyFrameNamesOfTheCameraTakePartInTheListing) {
  struct Case {
    const char* name;
    FrameNameKind kind;
  };
  const Case cases[] = {
      {"c1m0_2003_123_010203.fts.gz", FrameNameKind::frame},
      {"c1m2_2003_123_010203.nic", FrameNameKind::frame},
      {"c1m1_2003_123_010203", FrameNameKind::frame},           // the extension is not looked at
      {"c1m1_2003_123_010203_v2.fts.gz", FrameNameKind::frame},  // nor what follows the time
      {"c1m2_2004_200_0340_1.fts.gz", FrameNameKind::unreadable_time},
      {"c1m2_2004_200_0340.fts.gz", FrameNameKind::unreadable_time},  // time cut short
      {"c1m1_2003-123-010203.fts.gz", FrameNameKind::unreadable_time},
      {"c1m1_2003_123_01020x.fts.gz", FrameNameKind::unreadable_time},
      {"c1m1_.fts.gz", FrameNameKind::unreadable_time},
      {"c1m1.txt", FrameNameKind::other},
      {"c2m1_2003_123_010203.fts.gz", FrameNameKind::other},  // another camera
      {"c1m3_2003_123_010203.fts.gz", FrameNameKind::other},  // no such mode
      {"C1M1_2003_123_010203.fts.gz", FrameNameKind::other},
      {"c1x1_2003_123_010203.fts.gz", FrameNameKind::other},
      {" c1m1_2003_123_010203.fts.gz", FrameNameKind::other},
      {"README.txt", FrameNameKind::other},
      {"Thumbs.db", FrameNameKind::other},
      {"", FrameNameKind::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.name + "\"");
    EXPECT_EQ(frame_name_kind(c.name, 1), c.kind);
  }
  EXPECT_EQ(frame_name_kind("c3m1_2003_123_010203.fts.gz", 3), FrameNameKind::frame);
}

// Names that are not frames of the camera, wherever they sort, are passed over with a warning
// once per run and file; the first frame of a higher mode still ends the directory.
TEST_F(FrameListTest, OtherNamesInADayDirectoryArePassedOverOnce) {
  const std::string a = add("c1m1_2003_123_100000.fts.gz");
  const std::string b = add("c1m1_2003_123_120000.fts.gz");
  add("c1m2_2003_123_000000.fts.gz");
  const std::string c = add("c1m1_2003_124_000000.fts.gz");
  const std::string day1 = db_.drive_root(1) + "/2003_123/c1/";
  const std::string day2 = db_.drive_root(1) + "/2003_124/c1/";
  struct Stray {
    std::string dir;
    const char* name;
    const char* reason;  // empty: never reached
  };
  // In the order the listing meets them.
  const Stray strays[] = {
      {day1, " junk.txt", "skipped: not a frame of camera 1"},
      {day1, "README.txt", "skipped: not a frame of camera 1"},
      {day1, "Thumbs.db", "skipped: not a frame of camera 1"},
      {day1, "c1m1.fts.gz", "skipped: not a frame of camera 1"},
      // Between a and b: a misnamed frame, whose time once stopped the run.
      {day1, "c1m1_2003_123_1100_1.fts.gz", "skipped: time in name unreadable"},
      {day1, "zz.txt", ""},  // after the mode 2 frame, which ends the directory
      // Between c and d, and after d: names that once ended the directory.
      {day2, "c1m1_2003_124_12\t000.fts.gz", "skipped: time in name unreadable"},
      {day2, "c1m3_2003_124_000000.fts.gz", "skipped: not a frame of camera 1"},
      {day2, "c2m1_2003_124_235000.fts.gz", "skipped: not a frame of camera 1"},
  };
  const std::string d = add("c1m1_2003_124_230000.fts.gz");
  for (const Stray& s : strays) FrameDatabase::write_bytes(s.dir + s.name, "not a frame");
  logical_names_reset();  // the drive roots of this database, for the names in the messages

  const time2 tbeg = at("2003_123_000000"), tend = at("2003_124_235959");
  const int width = say_set_line_width(0);  // lines whole, escapes and all
  std::string list;
  EXPECT_EQ(zelk_frm_getlist(db_.drives, db_.notes, tbeg, tend, 1, 1, true, "", list), 4);
  say_set_line_width(width);
  EXPECT_EQ(read_lines(list), (std::vector<std::string>{a, b, c, d}));

  std::string expected;
  for (const Stray& s : strays) {
    if (*s.reason == '\0') continue;
    std::string shown = s.name;
    if (const std::size_t tab = shown.find('\t'); tab != std::string::npos) {
      shown.replace(tab, 1, "\\x09");
    }
    const std::string status = "zelk_frm_get-W-\"" + shown + "\", ";
    const std::string day = s.dir == day1 ? "2003_123" : "2003_124";
    expected += "%" + status + s.reason + "\n-" + status + "in $ZELKDB1/" + day + "/c1/\n";
  }
  EXPECT_EQ(out_, expected);

  // A second listing over the same days, as the next orbit makes: nothing said again.
  out_.clear();
  std::string again;
  EXPECT_EQ(zelk_frm_getlist(db_.drives, db_.notes, tbeg, tend, 1, 1, true, "", again), 4);
  EXPECT_EQ(read_lines(again), read_lines(list));
  EXPECT_EQ(out_, "");
  logical_names_reset();
}

// A drive root with a blank in it is searched as the whole value of its logical name.
TEST_F(FrameListTest, ADriveRootWithABlankIsSearchedWhole) {
  const std::string root = db_.root() + "/frames 2003";
  db_.set_env("ZELKDB1", root);
  logical_names_reset();
  std::vector<std::string> expected;
  for (const char* name : {"c2m2_2003_123_000000.fts.gz", "c2m2_2003_123_120000.fts.gz"}) {
    expected.push_back(root + "/2003_123/c2/" + name);
    FrameDatabase::write_bytes(expected.back(), "");
  }
  std::string list;
  EXPECT_EQ(zelk_frm_getlist(db_.drives, db_.notes, at("2003_123_000000"), at("2003_123_235959"), 2,
                             2, true, "", list),
            2);
  EXPECT_EQ(read_lines(list), expected);
  EXPECT_EQ(out_, "");
  logical_names_reset();
}

TEST(FrameListName, ProcessIdKeepsConcurrentRunsApart) {
  const time2 b = time2split("ZELK", "2003_123_000000");
  const time2 e = time2split("ZELK", "2003_124_000000");
  EXPECT_EQ(zelk_frm_listname(b, e, 2, 1, 12345), "c2m1_2003_123_000000_2003_124_000000_12345.lst");
  EXPECT_NE(zelk_frm_listname(b, e, 2, 1, 12345), zelk_frm_listname(b, e, 2, 1, 12346));
}

}  // namespace
}  // namespace zelk
