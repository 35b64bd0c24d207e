/*
 * Checks how an orbital pattern is fetched by name, kept between calls, matched against the
 * calibration pattern in use, and described by its accessors. Where a file is needed, write_orb
 * puts it into db_/orb or a numbered orb folder, and zelk_orb_get then reports through the buffer,
 * is_new, the version and the log. The state in orb_ lasts through a test, so the order of calls
 * matters: a name asked for twice in a row is not read again.
 */
#include "cal/orbital_patterns.h"

#include <vector>

#include <gtest/gtest.h>

#include "cal_fixture.h"

namespace zelk::test {
namespace {

constexpr std::size_t kMode1 = 636 * 128;
// Only the name in this path matters, as it is compared with CAL_NAME of the orbital pattern; no
// test writes the file.
const char* const kCal = "/x/cal/c3cal_2004_100_000000.fts.gz";

// The defaults describe a good mode 1 file that agrees with kCal, so each test changes just the
// fields it is about.
struct OrbFile {
  bool alternatives = false;  // ORB_NAME, ORB_NUM, MIN_NUM in place of NAME, ORBIT, MIN_ORB
  std::string cal_name = "c3cal_2004_100_000000";
  std::optional<double> version = 3.0;
  long nx = 636, ny = 128;
  bool omit_min_name = false;
};

void write_orb(const std::string& path, const OrbFile& o) {
  ImageHdu h;
  h.nx = o.nx;
  h.ny = o.ny;
  h.base = 5.0f;
  h.keys = [o](FitsFile& f) {
    f.write_key(o.alternatives ? "ORB_NAME" : "NAME", "c3orb_2004_101_010203");
    f.write_key(o.alternatives ? "ORB_NUM" : "ORBIT", 1234);
    // MIN_NAME has no alternative spelling, and a file without it makes the read stop.
    if (!o.omit_min_name) f.write_key("MIN_NAME", "c3orb_2004_100_000102");
    f.write_key(o.alternatives ? "MIN_NUM" : "MIN_ORB", 1220);
    f.write_key("CAL_NAME", o.cal_name);
    if (o.version) f.write_key("ZELK_ORB", *o.version);
  };
  write_fits(path, {h});
}

using OrbPatternsTest = CalTest;

TEST_F(OrbPatternsTest, BlankNameGivesZeros) {
  // One value more than mode 1 needs, to show that the zeros end with the image.
  std::vector<float> p(kMode1 + 1, 9.0f);
  bool is_new = true;
  double version = 5.0;
  // After the name come the mode and the SDARK number, where -1 stands for the plain orb folder.
  // Flag and version start at other values, so the call has to set both.
  zelk_orb_get(orb_, "", 1, -1, kCal, p, is_new, version);
  EXPECT_FALSE(is_new);
  EXPECT_EQ(version, 0.0);
  EXPECT_EQ(p[0], 0.0f);
  EXPECT_EQ(p[kMode1 - 1], 0.0f);
  EXPECT_EQ(p[kMode1], 9.0f);
}

TEST_F(OrbPatternsTest, ReadOnceFromTheSdarkFolder) {
  // The same name lies in both folders with different versions, so version 3 proves that SDARK 10
  // led to orb_010.
  write_orb(db_ + "/orb_010/P1.fts.gz", OrbFile{});
  write_orb(db_ + "/orb/P1.fts.gz", OrbFile{.version = 7.0});
  std::vector<float> p(kMode1);
  bool is_new = false;
  double version = 0.0;
  zelk_orb_get(orb_, "P1", 1, 10, kCal, p, is_new, version);
  EXPECT_TRUE(is_new);
  EXPECT_EQ(version, 3.0);
  EXPECT_EQ(p[0], 5.0f);
  EXPECT_EQ(p[kMode1 - 1], hdu_pixel(5.0f, kMode1 - 1));
  EXPECT_TRUE(logged("orb_010/P1.fts.gz"));
  EXPECT_EQ(orb_.CAL_NAME, "c3cal_2004_100_000000");

  // Same name again: nothing read, version 0, and the calibration check still made.
  log_.clear();
  // The fill shows that the repeated call leaves the buffer alone; the caller must keep the
  // pattern from the first call.
  std::fill(p.begin(), p.end(), -1.0f);
  zelk_orb_get(orb_, "P1", 1, 10, kCal, p, is_new, version);
  EXPECT_FALSE(is_new);
  EXPECT_EQ(version, 0.0);
  EXPECT_EQ(p[0], -1.0f);
  EXPECT_FALSE(logged("orb_read"));

  // SDARK 3: another name is looked for in orb_003, three digits.
  write_orb(db_ + "/orb_003/P3.fts.gz", OrbFile{.version = 4.0});
  zelk_orb_get(orb_, "P3", 1, 3, kCal, p, is_new, version);
  EXPECT_TRUE(is_new);
  EXPECT_EQ(version, 4.0);
  EXPECT_TRUE(logged("orb_003/P3.fts.gz"));
}

TEST_F(OrbPatternsTest, AlternativeKeywordsAndAccessors) {
  write_orb(db_ + "/orb/A.fts.gz", OrbFile{.alternatives = true, .version = std::nullopt});
  std::vector<float> p(kMode1);
  bool is_new = false;
  double version = 0.0;
  zelk_orb_get(orb_, "A", 1, -1, kCal, p, is_new, version);
  // A file without ZELK_ORB counts as version 1.0, which keeps it apart from the 0.0 of a call
  // that read nothing.
  EXPECT_EQ(version, 1.0);
  std::string text;
  zelk_orb_name(orb_, text);
  EXPECT_EQ(text, "c3orb_2004_101_010203");
  zelk_orb_min_name(orb_, text);
  EXPECT_EQ(text, "c3orb_2004_100_000102");
  zelk_orb_cal_name(orb_, text);
  EXPECT_EQ(text, "c3cal_2004_100_000000");
  int n = 0;
  zelk_orb_number(orb_, n);
  EXPECT_EQ(n, 1234);
  zelk_orb_min_number(orb_, n);
  EXPECT_EQ(n, 1220);
  zelk_orb_camera(orb_, n);
  EXPECT_EQ(n, 3);
  time2 t;
  zelk_orb_time(orb_, t);
  EXPECT_EQ(t, zt("2004_101_010203"));
  zelk_orb_min_time(orb_, t);
  EXPECT_EQ(t, zt("2004_100_000102"));
  zelk_orb_cal_time(orb_, t);
  // This time is the one in CAL_NAME, day 100 at midnight, not the pattern's own.
  EXPECT_EQ(t, zt("2004_100_000000"));
}

TEST_F(OrbPatternsTest, MissingFileWarnsAndSkipsTheCheck) {
  std::vector<float> p(kMode1, 4.0f);
  bool is_new = false;
  double version = 9.0;
  zelk_orb_get(orb_, "NOPE", 1, -1, kCal, p, is_new, version);
  // The flag is true although no file was read, because the buffer changed: its 4.0 values are now
  // zeros.
  EXPECT_TRUE(is_new);
  EXPECT_EQ(version, 0.0);
  EXPECT_EQ(p[kMode1 - 1], 0.0f);
  EXPECT_TRUE(logged("does not exist"));
  EXPECT_TRUE(orb_.CAL_NAME.empty());
  // Any calibration pattern is accepted: there is nothing to check against.
  zelk_orb_get(orb_, "NOPE", 1, -1, "/y/c3cal_2009_001_000000.fts.gz", p, is_new, version);
  // The missing name is remembered like any other, so asking again does not report a new pattern.
  EXPECT_FALSE(is_new);
}

using OrbPatternsDeathTest = OrbPatternsTest;

TEST_F(OrbPatternsDeathTest, Stops) {
  write_orb(db_ + "/orb/P.fts.gz", OrbFile{});
  write_orb(db_ + "/orb/BIG.fts.gz", OrbFile{.nx = 1272, .ny = 256});
  write_orb(db_ + "/orb/M.fts.gz", OrbFile{.omit_min_name = true});
  write_orb(db_ + "/orb/SMALL.fts.gz", OrbFile{.nx = 318, .ny = 64});
  std::vector<float> p(kMode1);
  bool is_new = false;
  double version = 0.0;
  // Each call ends in a child process, so orb_ stays empty here and no later check meets a pattern
  // kept from an earlier one.
  auto get = [&](const char* name, const char* cal, int SDARK = -1) {
    messages_to_stderr();
    zelk_orb_get(orb_, name, 1, SDARK, cal, p, is_new, version);
  };
  EXPECT_EXIT(get("P", "/x/cal/c3cal_2004_110_000000.fts.gz"), testing::ExitedWithCode(2),
              "wrong, calibration pattern");
  // The buffer holds 636 * 128 = 81408 values and the image 1272 * 256 = 325632. The dots in the
  // pattern stand for any character.
  EXPECT_EXIT(get("BIG", kCal), testing::ExitedWithCode(2),
              "BIG.fts.gz, 325632 values .NAXIS 2., buffer holds 81408");
  EXPECT_EXIT(get("M", kCal), testing::ExitedWithCode(2), "orb_read");
  // An image that fits the buffer but is not of the mode's size.
  EXPECT_EXIT(get("SMALL", kCal), testing::ExitedWithCode(2),
              "SMALL.fts.gz, 318 x 64, mode 1 needs 636 x 128");
  // The file P exists and matches kCal, so the number 7 alone causes the stop.
  EXPECT_EXIT(get("P", kCal, 7), testing::ExitedWithCode(2), "sdark, funny setting");
}

}  // namespace
}  // namespace zelk::test
