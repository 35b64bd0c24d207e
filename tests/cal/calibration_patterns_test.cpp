/*
 * Checks how the calibration pattern functions choose a pattern by camera, time or name, read its
 * image and header, and stop on bad input. Tests write FITS or text files through the fixture,
 * then look at the buffer, the log and the state kept in cal_. Database files must exist before
 * zelk_cal_init lists them, and that listing must come before a zelk_cal_get that selects by time.
 * Pixel values depend on file, mask state and mode, so the first pixel tells which image was read.
 */
#include "cal/calibration_patterns.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "cal_fixture.h"

namespace zelk::test {
namespace {

// 325632 values, the largest of the three modes (mode 1 has 636 x 128, mode 2 has 318 x 64), so
// one buffer fits each of them.
constexpr std::size_t kMode0 = 1272 * 256;

class CalPatternsTest : public CalTest {
 protected:
  // Two database patterns of camera 1 whose pixels tell them apart (offsets 1 and 2).
  void two_patterns() {
    // The offsets 1/8 and 1/4 are exact in float even when added to a base of 6000, so which() can
    // compare with ==.
    CalFile a;
    a.offset = 0.125f;
    write_cal(cal_path(1, "2004_100_000000"), a);
    CalFile b;
    b.offset = 0.25f;
    b.name = "c1cal_2004_110_000000";
    write_cal(cal_path(1, "2004_110_000000"), b);
  }
  // Which of the two patterns the buffer holds (1, 2), from its first pixel.
  static int which(const std::vector<float>& p, int mode, int mask) {
    // The bases run from 1000 to 6000: mask 1 of mode 1 gives 1000 * (3 + 1 + 1) = 5000, so
    // 5000.125 there means pattern 1. A wrong mask, a wrong mode or an untouched buffer matches
    // neither value and gives 0.
    const float base = 1000.0f * static_cast<float>(3 * mask + mode + 1);
    if (p[0] == base + 0.125f) return 1;
    if (p[0] == base + 0.25f) return 2;
    return 0;
  }
};

// A pattern read from the bytes of its file (the fuzz target's way) is the pattern read from the
// file: image, dark current and every header value kept, for both mask states and each mode.
TEST_F(CalPatternsTest, PatternFromMemoryIsThePatternFromTheFile) {
  const std::string path = cal_path(1, "2004_100_000000");
  write_cal(path, CalFile{});
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  for (int mask : {0, 1}) {
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "mask " << mask << " mode " << mode);
      // Both buffers start at -1, so comparing them whole also covers what lies past the image: in
      // mode 2 the image has 20352 values and the other 305280 must agree too.
      struct Read {
        std::vector<float> pattern = std::vector<float>(kMode0, -1.0f);
        float dark = 0;
        int nx = 0, ny = 0;
        CalPatterns header;
      } file, memory;
      zelk_cal_read(cal_, path, mode, mask, file.dark, file.nx, file.ny, file.pattern);
      file.header = cal_;
      // Without this reset the header values of the file read would still be in cal_, and the
      // comparison would pass even if the memory read set none of them.
      cal_ = CalPatterns();
      zelk_cal_read_memory(cal_, path, bytes, mode, mask, memory.dark, memory.nx, memory.ny,
                           memory.pattern);
      memory.header = cal_;
      EXPECT_EQ(memory.pattern, file.pattern);
      EXPECT_EQ(memory.dark, file.dark);
      EXPECT_EQ(memory.nx, file.nx);
      EXPECT_EQ(memory.ny, file.ny);
      EXPECT_EQ(memory.header.name, file.header.name);
      EXPECT_EQ(memory.header.frames, file.header.frames);
      EXPECT_EQ(memory.header.t_beg, file.header.t_beg);
      EXPECT_EQ(memory.header.t_end, file.header.t_end);
      EXPECT_EQ(memory.header.version, file.header.version);
      EXPECT_EQ(memory.header.tfloat, file.header.tfloat);
      EXPECT_EQ(memory.header.cr_count, file.header.cr_count);
    }
  }
}

TEST_F(CalPatternsTest, InitListsEveryCameraInTimeOrder) {
  two_patterns();
  // An ofstream creates no folders, so the folder must exist before the empty file is written.
  std::filesystem::create_directories(db_ + "/cal");
  // The file has no content and still counts as a pattern of camera 2: listing goes by the file
  // name alone.
  std::ofstream(cal_path(2, "2004_050_000000")) << "";
  zelk_cal_init(cal_);
  const CalPatterns& s = cal_;
  EXPECT_EQ(s.CAL_N[0], 2);
  EXPECT_EQ(s.CAL_N[1], 1);
  EXPECT_EQ(s.CAL_N[2], 0);
  EXPECT_EQ(s.CAL_F[0][0], cal_path(1, "2004_100_000000"));
  EXPECT_EQ(s.CAL_F[0][1], cal_path(1, "2004_110_000000"));
  // CAL_F and CAL_T run in parallel, with the camera less 1 as first index and the pattern counted
  // from 0 as second.
  EXPECT_EQ(s.CAL_T[0][1], zt("2004_110_000000"));
  // A listed camera is not listed again.
  std::ofstream(cal_path(2, "2004_060_000000")) << "";
  // Camera 2 now has two files on disk but its count stays at 1. Picking up new files takes a
  // fresh CalPatterns, as the loop in the next test uses.
  zelk_cal_init(cal_);
  EXPECT_EQ(cal_.CAL_N[1], 1);
}

TEST_F(CalPatternsTest, SelectionByTime) {
  two_patterns();
  // The field expect is a which() result, counted from 1, and warns tells whether the log must say
  // that the time precedes the first pattern.
  struct Case {
    const char* what;
    int mode, selection;
    const char* t;
    int expect;
    bool warns;
  };
  // The patterns lie at days 100 and 110. Mode 0, or selection 1 in the binned modes, takes the
  // nearest, so day 105 is a tie of 5 days. Modes 1 and 2 with selection 0 take the last pattern
  // not later than the target: one second before day 110 still gives pattern 1.
  const Case cases[] = {
      {"nearest: 4 days against 6", 0, 0, "2004_104_000000", 1, false},
      {"nearest: 6 days against 4", 0, 0, "2004_106_000000", 2, false},
      {"tie goes to the earlier", 0, 0, "2004_105_000000", 1, false},
      {"binned: preceding", 1, 0, "2004_109_235959", 1, false},
      {"binned: at the pattern time", 2, 0, "2004_110_000000", 2, false},
      {"binned with selection 1: nearest", 1, 1, "2004_109_000000", 2, false},
      {"before the first, mode 0", 0, 0, "2004_099_000000", 1, true},
      {"before the first, selection 1", 2, 1, "2004_001_000000", 1, true},
      {"after the last, mode 0", 0, 0, "2005_001_000000", 2, false},
      {"after the last, mode 1", 1, 0, "2005_001_000000", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A state kept from the case before could already hold the wanted pattern, and is_new would
    // then be false. The fresh state has no listing, hence the zelk_cal_init in each turn.
    cal_ = CalPatterns();
    log_.clear();
    zelk_cal_init(cal_);
    std::vector<float> p(kMode0, -1.0f);
    std::string name;
    float dark = 0.0f;
    bool is_new = false;
    double version = -1.0;
    // The request holds, in order, source, selection, camera, mode, mask state and target time.
    zelk_cal_get(cal_, {"", c.selection, 1, c.mode, 0, zt(c.t)}, name, p, dark, is_new, version);
    EXPECT_TRUE(is_new);
    EXPECT_EQ(which(p, c.mode, 0), c.expect);
    EXPECT_EQ(name, cal_.CAL_F[0][c.expect - 1]);
    EXPECT_EQ(dark, 2.5f);
    EXPECT_EQ(version, 2.0);
    EXPECT_EQ(logged("preceeds 1st pattern; use 1st"), c.warns);
    EXPECT_TRUE(logged("target time for pattern selection"));
  }
}

TEST_F(CalPatternsTest, CacheReadsOnlyWhenTheChoiceChanges) {
  two_patterns();
  zelk_cal_init(cal_);
  std::vector<float> p(kMode0, -1.0f);
  std::string name;
  float dark = 0.0f;
  bool is_new = false;
  double version = 0.0;
  // Mode 1 with selection 0 takes the preceding pattern, so day 101 gives the one of day 100.
  zelk_cal_get(cal_, {"ZELKDB?", 0, 1, 1, 0, zt("2004_101_000000")}, name, p, dark, is_new,
               version);
  ASSERT_TRUE(is_new);
  const std::string first = name;

  // Same camera, mode, mask and pattern: nothing is read, the buffer is left alone.
  std::fill(p.begin(), p.end(), -7.0f);
  // Dark current and buffer carry -7 into the call, so a reader that touches either is noticed.
  dark = -7.0f;
  log_.clear();
  // Day 109 is nearer to day 110, but the preceding rule still picks day 100, so the choice is
  // unchanged although the time is not. The version comes back as 0 when nothing is read.
  zelk_cal_get(cal_, {"", 0, 1, 1, 0, zt("2004_109_000000")}, name, p, dark, is_new, version);
  EXPECT_FALSE(is_new);
  EXPECT_EQ(version, 0.0);
  EXPECT_EQ(name, first);
  EXPECT_EQ(p[0], -7.0f);
  EXPECT_EQ(dark, -7.0f);
  EXPECT_FALSE(logged("cal_read"));

  // Another mask state reads the second half of the file.
  zelk_cal_get(cal_, {"", 0, 1, 1, 1, zt("2004_109_000000")}, name, p, dark, is_new, version);
  // File and time are those of the call before; the mask state alone forces the read, so it has to
  // be part of what the cache compares.
  EXPECT_TRUE(is_new);
  EXPECT_EQ(which(p, 1, 1), 1);
  // With the first image counted as 0, mask 1 of mode 1 is image 3 * 1 + 1 = 4.
  EXPECT_TRUE(logged("(ext 4)"));

  // Time moves past the second pattern.
  zelk_cal_get(cal_, {"", 0, 1, 1, 1, zt("2004_111_000000")}, name, p, dark, is_new, version);
  EXPECT_TRUE(is_new);
  EXPECT_EQ(which(p, 1, 1), 2);
  // CAL_I counts from 1, unlike the second index of CAL_F and CAL_T.
  EXPECT_EQ(cal_.CAL_I, 2);
}

TEST_F(CalPatternsTest, BareNameAndDirectFile) {
  two_patterns();
  zelk_cal_init(cal_);
  std::vector<float> p(kMode0);
  std::string name;
  float dark = 0.0f;
  bool is_new = false;
  double version = 0.0;
  // The name needs no time of day to find its file. It also overrides the target time: day 1 lies
  // before both patterns and would lead to the first one, yet the second is read.
  zelk_cal_get(cal_, {"c1cal_2004_110", 0, 1, 0, 0, zt("2004_001_000000")}, name, p, dark, is_new,
               version);
  EXPECT_TRUE(is_new);
  EXPECT_EQ(which(p, 0, 0), 2);
  EXPECT_EQ(name, cal_path(1, "2004_110_000000"));

  const std::string direct = cal_path(1, "2004_100_000000");
  // A full path is read as it stands, and the target time again plays no part in the choice.
  zelk_cal_get(cal_, {direct, 0, 1, 2, 0, zt("2004_001_000000")}, name, p, dark, is_new, version);
  EXPECT_TRUE(is_new);
  EXPECT_EQ(which(p, 2, 0), 1);
  EXPECT_EQ(name, direct);
  EXPECT_EQ(version, 2.0);
}

TEST_F(CalPatternsTest, HeaderFallbacksAndAccessors) {
  // A header without name, version and CCD temperature must still read, with the missing values
  // replaced or reported in the log.
  CalFile c;
  c.name.reset();
  c.version.reset();
  c.ccd_temp.reset();
  c.frames = 25;
  c.mask_states = 1;
  // The file name says camera 3 and day 120, while the frame names in the header begin with c1 and
  // day 99, so the accessors below show which source each value comes from.
  const std::string file = db_ + "/x/c3cal_2004_120_060000.fts.gz";
  write_cal(file, c);
  std::vector<float> p(kMode0);
  float dark = 0.0f;
  int nx = 0, ny = 0;
  zelk_cal_read(cal_, file, 2, 0, dark, nx, ny, p);
  EXPECT_EQ(nx, 318);
  EXPECT_EQ(ny, 64);
  // Mask 0 of mode 2 has the base 1000 * (0 + 2 + 1) = 3000.
  EXPECT_EQ(p[0], 3000.0f);
  EXPECT_EQ(p[318 * 64 - 1], hdu_pixel(3000.0f, 318 * 64 - 1));
  EXPECT_EQ(dark, 2.5f);
  EXPECT_TRUE(logged("CCD_TEMP"));
  EXPECT_TRUE(logged("only 25 frame names read"));

  std::string name;
  zelk_cal_name(cal_, name);
  // The name is the file name without folder and .fts.gz, and the camera and time checked below
  // agree with it.
  EXPECT_EQ(name, "c3cal_2004_120_060000");
  double v = 0.0;
  zelk_cal_version(cal_, v);
  // A FITS pattern without a version counts as 1.0, which keeps it apart from the 0.0 given when
  // nothing is read.
  EXPECT_EQ(v, 1.0);
  int cam = 0, ncr = 0;
  zelk_cal_camera(cal_, cam);
  EXPECT_EQ(cam, 3);
  zelk_cal_cr_count(cal_, ncr);
  EXPECT_EQ(ncr, 17);
  time2 t, tb, te;
  zelk_cal_time(cal_, t);
  EXPECT_EQ(t, zt("2004_120_060000"));
  zelk_cal_caltime(cal_, tb, te);
  // Begin and end come from the header, not from the file name, whose time is day 120.
  EXPECT_EQ(tb, zt("2004_099_000000"));
  EXPECT_EQ(te, zt("2004_100_120000"));

  std::vector<std::string> names(30);
  log_.clear();
  // The result is the number of names returned, not the number available: room for 30 gives the 25
  // read, room for 2 gives 2 and a warning.
  EXPECT_EQ(zelk_cal_frames(cal_, 30, names), 25);
  EXPECT_FALSE(logged("not all names returned"));
  EXPECT_EQ(names[0], "c1m0_2004_099_00001");
  EXPECT_EQ(zelk_cal_frames(cal_, 2, names), 2);
  EXPECT_TRUE(logged("not all names returned"));
}

// Writes a text pattern of `mode` whose value (i, j) is (j - 1) + i / 1000, 0-based i, j.
std::string write_text_pattern(const std::string& path, int mode, float dark) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  for (int k = 0; k < 5; ++k) std::fprintf(f, "header line %d\n", k + 1);
  const int nx = cal_nx(mode), ny = cal_ny(mode);
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      // Three decimals hold i / 1000 exactly as printed, so the values read back can be compared
      // with ==.
      std::fprintf(f, "%9.3f", j + i / 1000.0);
      // Each row starts on a new line. A mode 2 row has 318 = 15 * 20 + 18 values and so takes 16
      // lines, the last one short.
      if (i % 20 == 19 || i == nx - 1) std::fprintf(f, "\n");
    }
  }
  std::fprintf(f, "%10.4f\n", dark);
  std::fclose(f);
  return path;
}

TEST_F(CalPatternsTest, TextPattern) {
  const std::string file = write_text_pattern(root_ + "/pattern.txt", 2, 3.1416f);
  std::vector<float> p(kMode0, -1.0f);
  std::string name;
  float dark = 0.0f;
  bool is_new = false;
  double version = -1.0;
  zelk_cal_get(cal_, {file, 0, 2, 2, 0, zt("2004_001_000000")}, name, p, dark, is_new, version);
  EXPECT_TRUE(is_new);
  // The version is 0 here although a pattern was read, so is_new, not the version, tells whether
  // the buffer was filled.
  EXPECT_EQ(version, 0.0);
  EXPECT_EQ(name, file);
  EXPECT_EQ(dark, 3.1416f);
  EXPECT_EQ(p[0], 0.0f);
  EXPECT_EQ(p[317], 0.317f);
  // Index 318 * 63 + 21 is column 21 of row 63, both from 0, which the writer filled with 63 +
  // 0.021.
  EXPECT_EQ(p[318 * 63 + 21], 63.021f);
  EXPECT_EQ(p[318 * 64], -1.0f);  // nothing past the mode's size
  EXPECT_TRUE(logged("calibration pattern"));
}

using CalPatternsDeathTest = CalPatternsTest;

TEST_F(CalPatternsDeathTest, Stops) {
  two_patterns();
  std::vector<float> p(kMode0);
  std::string name;
  float dark = 0.0f;
  bool is_new = false;
  double version = 0.0;
  // EXPECT_EXIT runs its statement in a child process and matches that child's stderr, so messages
  // are redirected inside the call. What the child does to cal_ or the buffer never reaches the
  // test itself.
  auto get = [&](std::string_view src, int camera, int mode, const char* t) {
    messages_to_stderr();
    zelk_cal_get(cal_, {src, 0, camera, mode, 0, zt(t)}, name, p, dark, is_new, version);
  };
  // This check has to come before zelk_cal_init below, since it needs a state with no listing.
  EXPECT_EXIT(get("", 1, 0, "2004_104_000000"), testing::ExitedWithCode(2),
              "cam 1.*call zelk_cal_init\\(\\) first");
  zelk_cal_init(cal_);
  EXPECT_EXIT(get("", 2, 0, "2004_104_000000"), testing::ExitedWithCode(2),
              "no patterns available");
  // Mode 2 with selection 0 has no preceding pattern to take and stops, where mode 0 or selection
  // 1 would warn and use the first.
  EXPECT_EXIT(get("", 1, 2, "2004_099_000000"), testing::ExitedWithCode(2),
              "time.*preceeds 1st pattern");
  EXPECT_EXIT(get("c1cal_2004_200", 1, 0, "2004_099_000000"), testing::ExitedWithCode(2),
              "pattern disappeared from data base");

  // A pattern image of the wrong size for its mode is refused, naming the file and the sizes.
  CalFile bad;
  bad.wrong_mode = 1;
  const std::string file = root_ + "/bad.fts.gz";
  write_cal(file, bad);
  EXPECT_EXIT(get(file, 1, 1, "2004_104_000000"), testing::ExitedWithCode(2),
              "bad.fts.gz.*ext 2: 637 x 128, mode 1 needs 636 x 128");
  // A pattern whose dark current is 0 would make every corrected pixel infinite: refused when
  // read, FITS or text, naming the file.
  CalFile zero;
  zero.dark = 0.0f;
  const std::string zero_file = root_ + "/zero.fts.gz";
  write_cal(zero_file, zero);
  EXPECT_EXIT(get(zero_file, 1, 1, "2004_104_000000"), testing::ExitedWithCode(2),
              "%cal_read-E-zero.fts.gz, DARK_VAL is 0");
  const std::string zero_text = write_text_pattern(root_ + "/zero.txt", 2, 0.0f);
  EXPECT_EXIT(get(zero_text, 1, 2, "2004_104_000000"), testing::ExitedWithCode(2),
              "%cal_read-E-zero.txt, DARK_VAL is 0");
  // A buffer smaller than the mode's pattern.
  std::vector<float> small(636 * 128 - 1);
  // The buffer has 636 * 128 - 1 = 81407 values, one short of mode 1, which pins the limit
  // exactly.
  EXPECT_EXIT(
      {
        messages_to_stderr();
        zelk_cal_get(cal_, {cal_path(1, "2004_100_000000"), 0, 1, 1, 0, zt("2004_104_000000")},
                     name, small, dark, is_new, version);
      },
      testing::ExitedWithCode(2), "c1cal_2004_100_000000.fts.gz, buffer of 81407 values");
}

TEST_F(CalPatternsDeathTest, TextPatternThatDoesNotRead) {
  const std::string good = write_text_pattern(root_ + "/p.txt", 2, 1.0f);
  std::vector<std::string> lines;
  {
    std::ifstream in(good);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  // Lines count from 1, as in the messages. With cut set, the copy ends just before the given line
  // and the text is ignored.
  auto variant = [&](const std::string& name, int line, const std::string& text, bool cut) {
    std::ofstream out(root_ + "/" + name);
    for (int k = 0; k < static_cast<int>(lines.size()); ++k) {
      if (cut && k == line - 1) break;
      out << (k == line - 1 ? text : lines[k]) << "\n";
    }
    return root_ + "/" + name;
  };
  struct Case {
    const char* what;
    std::string file;
    const char* expect;
  };
  const Case cases[] = {
      {"letters in a field", variant("a.txt", 9, "    1.000    x.yyy", false), "a.txt.*line 9"},
      {"short line", variant("b.txt", 7, "    1.000", false), "b.txt.*line 7"},
      {"file ends early", variant("c.txt", 100, "", true), "c.txt.*line 100: file ends"},
      {"no dark current", variant("d.txt", static_cast<int>(lines.size()), "", true),
       "d.txt.*ends before the dark"},
      {"missing file", root_ + "/none.txt", "none.txt.*cannot open"},
  };
  std::vector<float> p(kMode0);
  float dark = 0.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          messages_to_stderr();
          zelk_cal_read_text(c.file, 2, p, dark);
        },
        testing::ExitedWithCode(2), c.expect);
  }
}

TEST_F(CalPatternsDeathTest, MoreThanNcalPatterns) {
  std::filesystem::create_directories(db_ + "/cal");
  // The loop includes CAL__NCAL itself, so it writes one file more than the table holds.
  for (int k = 0; k <= CAL__NCAL; ++k) {
    char t[32];
    // Each k needs its own name, or files would overwrite each other and the limit would not be
    // passed: k = 250 gives 2004_003_000050.
    std::snprintf(t, sizeof t, "2004_%03d_%06d", 1 + k / 100, k % 100);
    std::ofstream(cal_path(3, t)) << "";
  }
  EXPECT_EXIT(
      {
        messages_to_stderr();
        zelk_cal_init(cal_);
      },
      testing::ExitedWithCode(2), "NCAL.*parameter too small");
}

}  // namespace
}  // namespace zelk::test
