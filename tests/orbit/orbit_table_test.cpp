/*
 * Checks OrbitTable's conversions between times and orbit numbers with fractions, its periods, and
 * its reading of the orbit list. The fixture points EPHEM at a new temporary folder; a test writes
 * its list there first and then uses a table, which finds the list through that variable. Three
 * start times with two different periods between them let many results be worked out by hand.
 * Input that ends the process is tried in a child process, whose exit code and message are
 * compared.
 */
#include "orbit/orbit_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "orbit/orbit_list_fixture.h"
#include "support/messages.h"
#include "time/time_text.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t DAY = 86400000;

// EXPECT_EXIT matches its pattern against stderr alone, so messages on stdout would go unseen. The
// statement calls this in the child process, which leaves the test program's own stdout as it was.
void stdout_to_stderr() { dup2(2, 1); }

using test::orbit_line;

// Division and remainder both truncate towards zero, so a negative ms gives parts that are
// negative or zero: -59400000 becomes 0 days and -59400000 ms, which time2add has to carry into
// the day before.
time2 plus_ms(const time2& t, std::int64_t ms) {
  return time2add(t, {static_cast<std::int32_t>(ms / DAY), static_cast<std::int32_t>(ms % DAY)});
}

// a minus b in days, positive when a is the later: T2 against T1 gives 6000000 / 86400000, about
// 0.0694.
double days_between(const time2& a, const time2& b) {
  time2 d = time2delta(a, b);
  double x = 0;
  time2day8(0, d, x);
  return x;
}

// A temporary $EPHEM with a zelk/ folder for the orbit list.
class OrbitTableTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zelk_orbit_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directory(root_ / "zelk");
    const char* old = std::getenv("EPHEM");
    had_ephem_ = old != nullptr;
    // Copied before the setenv below, which may invalidate the pointer that getenv gave.
    if (old) old_ephem_ = old;
    setenv("EPHEM", root_.c_str(), 1);
  }
  void TearDown() override {
    if (had_ephem_) {
      setenv("EPHEM", old_ephem_.c_str(), 1);
    } else {
      unsetenv("EPHEM");
    }
    fs::remove_all(root_);
  }

  fs::path list_file() const { return test::orbit_list_file(root_); }
  void write_lines(const std::vector<std::string>& lines) { test::write_orbit_list(root_, lines); }
  // Orbits `first`, first+1, ... starting at the given times.
  void write_orbits(std::int32_t first, const std::vector<time2>& starts) {
    test::write_orbit_list(root_, first, starts);
  }

  fs::path root_;
  bool had_ephem_ = false;
  std::string old_ephem_;
};

// T1, T2 = T1 + 100 min, T3 = T2 + 101 min.
const time2 T1 = time2split("YYYY_DOY_hhmmssfff", "2003_123_045607890");
const time2 T2 = plus_ms(T1, 6000000);
const time2 T3 = plus_ms(T2, 6060000);

TEST_F(OrbitTableTest, TimeToOrbitAndBack) {
  write_orbits(1000, {T1, T2, T3});
  OrbitTable table;
  // One less than the first number in the list, so that entry i, counted from 1, is orbit orbit0 +
  // i: entry 3 is 1002.
  EXPECT_EQ(table.orbit0(), 999);
  EXPECT_EQ(table.norbit(), 3);
  EXPECT_EQ(table.torbit(1), T1);
  EXPECT_EQ(table.torbit(3), T3);

  struct Case {
    const char* what;
    time2 t;
    std::int32_t iorbit;
    double forbit;
  };
  // Outside the table the nearest period is repeated. 15150000 / 6060000 = 2.5 periods after T3
  // give orbit 1004 and 0.5. Before T1 the count rounds down, not towards zero: -59400000 /
  // 6000000 = -9.9 gives orbit 1000 - 10 = 990 and 0.1.
  const Case cases[] = {
      {"start of the table", T1, 1000, 0.0},
      {"halfway through the first orbit", plus_ms(T1, 3000000), 1000, 0.5},
      {"start of the second orbit", T2, 1001, 0.0},
      {"a quarter into the second orbit", plus_ms(T2, 1515000), 1001, 0.25},
      {"one unit before the second orbit", plus_ms(T2, -1), 1000, 1.0 - 1.0 / 6000000.0},
      {"last entry: continues with the last period", T3, 1002, 0.0},
      {"two and a half last periods on", plus_ms(T3, 15150000), 1004, 0.5},
      {"one first period before the table", plus_ms(T1, -6000000), 999, 0.0},
      {"a quarter period before the table", plus_ms(T1, -1500000), 999, 0.75},
      {"ten periods before", plus_ms(T1, -60000000 + 600000), 990, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::int32_t iorbit = 0;
    double forbit = -1;
    table.zelk_orbit2(c.t, iorbit, forbit);
    EXPECT_EQ(iorbit, c.iorbit);
    EXPECT_NEAR(forbit, c.forbit, 1e-12);
    EXPECT_GE(forbit, 0.0);
    EXPECT_LT(forbit, 1.0);
    time2 back;
    table.zelk_orbit_time2(iorbit, forbit, back);
    EXPECT_EQ(back, c.t);
  }
}

TEST_F(OrbitTableTest, OrbitToTime) {
  write_orbits(1000, {T1, T2, T3});
  OrbitTable table;
  struct Case {
    std::int32_t iorbit;
    double forbit;
    time2 want;
  };
  // Orbit and fraction count as one sum, and the period of the orbit reached applies: 1000 + 1.25
  // is a quarter of 6060000 ms after T2, and 1001 + 1.5 is T3 plus 3030000 ms, which is T2 +
  // 9090000.
  const Case cases[] = {
      {1000, 0.5, plus_ms(T1, 3000000)},
      {1000, 1.25, plus_ms(T2, 1515000)},   // whole fraction parts move to later orbits
      {1001, 1.5, plus_ms(T2, 9090000)},    // beyond the table: last period
      {1002, 0.0, T3},
      {999, 0.0, plus_ms(T1, -6000000)},    // before the table: first period
      {1001, -1.0, T1},
      {1000, -0.5, plus_ms(T1, -3000000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.iorbit) + " " + std::to_string(c.forbit));
    time2 t;
    table.zelk_orbit_time2(c.iorbit, c.forbit, t);
    EXPECT_EQ(t, c.want);
  }
  // 2^31 + 1 orbits of 100 minutes before the first one are still counted from entry 1, to the
  // precision of a day count near 1.5e8 in double.
  time2 t;
  // This orbit minus 1000 is -2147483649, one below the int32 range, so the distance has to be
  // formed in a wider type.
  table.zelk_orbit_time2(std::numeric_limits<std::int32_t>::min() + 999, 0.0, t);
  const time2 want = plus_ms(T1, -2147483649LL * 6000000);
  // Near 1.5e8 days neighbouring doubles are 2^-25 days apart, about 2.6 ms, so 10 ms allows a few
  // rounding steps.
  EXPECT_LT(std::fabs(days_between(t, want)) * 86400000.0, 10.0);
}

TEST_F(OrbitTableTest, Periods) {
  write_orbits(1000, {T1, T2, T3});
  OrbitTable table;
  struct Case {
    std::int32_t iorbit;
    double forbit;
    double want;
  };
  const Case cases[] = {
      {1000, 0.0, days_between(T2, T1)},
      {1001, 0.0, days_between(T3, T2)},
      {1000, 1.5, days_between(T3, T2)},
      {1005, 0.0, days_between(T3, T2)},  // after the table: the last orbit
      {900, 0.0, days_between(T2, T1)},   // before it: the first
      // Orbit numbers at the ends of the 32-bit range lie far outside the table all the same.
      {std::numeric_limits<std::int32_t>::min(), 0.0, days_between(T2, T1)},
      {std::numeric_limits<std::int32_t>::min(), 2.0, days_between(T2, T1)},
      {std::numeric_limits<std::int32_t>::max(), 0.0, days_between(T3, T2)},
      {std::numeric_limits<std::int32_t>::max(), -2.0, days_between(T3, T2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iorbit);
    double p = 0;
    table.zelk_orbit_period2(c.iorbit, c.forbit, p);
    EXPECT_EQ(p, c.want);
  }
  double p = 0;
  table.zelk_orbit_period2(1000, 0.0, p);
  EXPECT_DOUBLE_EQ(p * 86400.0, 6000.0);
}

TEST_F(OrbitTableTest, LaterOrbitNumbersAreIgnored) {
  // The third line says 1005, yet T3 reads as 1002: the first line's number plus the position
  // decides, so a gap in the numbering leaves no gap in the table.
  write_lines({orbit_line(1000, T1), orbit_line(1001, T2), orbit_line(1005, T3)});
  OrbitTable table;
  std::int32_t iorbit = 0;
  double forbit = 0;
  table.zelk_orbit2(T3, iorbit, forbit);
  EXPECT_EQ(iorbit, 1002);
}

// Many orbits of uneven length: every time maps into the orbit whose interval holds it, and
// back to itself within one unit.
TEST_F(OrbitTableTest, RoundTripsOverALongTable) {
  std::vector<time2> starts;
  time2 t = T1;
  for (int i = 0; i < 2000; ++i) {
    starts.push_back(t);
    t = plus_ms(t, 5790000 + (i * 7919) % 20011);
  }
  write_orbits(5, starts);
  OrbitTable table;
  ASSERT_EQ(table.norbit(), 2000);
  int failures = 0;
  // i = 0 adds nothing to the length, so the first orbit lasts exactly 5790000 ms and the sweep
  // begins at the start of orbit 2, three before the list's first.
  const time2 begin = plus_ms(starts.front(), -3 * 5790000LL);
  for (std::int64_t k = 0; k < 50000 && failures < 5; ++k) {
    // The 64-bit k keeps the product from overflowing: it reaches about 1.18e10 ms, past the last
    // start, so times beyond the table are covered too.
    const time2 x = plus_ms(begin, k * 235111 + k % 1000);
    std::int32_t iorbit = 0;
    double forbit = 0;
    table.zelk_orbit2(x, iorbit, forbit);
    time2 back;
    table.zelk_orbit_time2(iorbit, forbit, back);
    const std::int32_t i = iorbit - 4;  // table entry of the orbit
    bool inside = true;
    // Entry 2000 has no following start and entries below 1 are not in the list, so there just the
    // fraction and the round trip are checked.
    if (i >= 1 && i < 2000) {
      inside = time2compare(starts[i - 1], x) <= 0 && time2compare(x, starts[i]) < 0;
    }
    const time2 err = time2delta(back, x);
    // The time of day in a difference counts up from zero, so one unit early is day -1 with tod
    // 86399999 and not a negative tod.
    const bool close = (err.day == 0 && err.tod <= 1) || (err.day == -1 && err.tod >= DAY - 1);
    if (!inside || !close || forbit < 0 || forbit >= 1) {
      ++failures;
      ADD_FAILURE() << "k " << k << ": orbit " << iorbit << " fraction " << forbit << " back off by ("
                    << err.day << ", " << err.tod << ")";
    }
  }
}

TEST_F(OrbitTableTest, ReadingEndsAtAnUnreadableOrBlankLine) {
  write_lines({orbit_line(1000, T1), orbit_line(1001, T2), orbit_line(1002, T3),
               "  1o03  2003_123_100000000", orbit_line(1004, plus_ms(T3, 6060000))});
  {
    SayCapture capture;
    OrbitTable table;
    EXPECT_EQ(table.norbit(), 3);
    EXPECT_EQ(capture.text, "%zelk_orbit_info2-W-read, orbit list ends at unreadable line 4\n");
  }

  // A blank line ends the list without a message, and the good line after it is not read: two
  // orbits remain.
  write_lines({orbit_line(1000, T1), orbit_line(1001, T2), "", orbit_line(1003, T3)});
  SayCapture capture;
  OrbitTable blank;
  EXPECT_EQ(blank.norbit(), 2);
  EXPECT_EQ(capture.text, "");
}

// The table read from the text of a list (the fuzz target's way) equals the table read from the
// same bytes as a file, with the same messages: line ends with "\r", no line end at the end, a
// blank line, an unreadable line.
TEST_F(OrbitTableTest, TextOfTheListReadsAsTheFile) {
  const std::string a = orbit_line(1000, T1), b = orbit_line(1001, T2), c = orbit_line(1002, T3);
  const std::string texts[] = {
      a + "\n" + b + "\n" + c + "\n",
      a + "\r\n" + b + "\r\n" + c,
      a + "\n" + b + "\n\n" + c + "\n",
      a + "\n" + b + "\n  1o03  2003_123_100000000\n" + c + "\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // Binary mode keeps the line ends as given. The unnamed stream is closed at the end of this
    // statement, so the file is complete before the table reads it.
    std::ofstream(list_file(), std::ios::binary) << text;
    SayCapture from_file;
    OrbitTable file;
    const std::int32_t n = file.norbit();
    const std::string file_messages = from_file.text;
    SayCapture from_text;
    OrbitTable memory;
    memory.load_text(text);
    EXPECT_EQ(memory.norbit(), n);
    EXPECT_EQ(memory.orbit0(), file.orbit0());
    for (std::int32_t i = 1; i <= n; ++i) EXPECT_EQ(memory.torbit(i), file.torbit(i));
    EXPECT_EQ(from_text.text, file_messages);
  }
}

TEST_F(OrbitTableTest, FirstOrbitZeroIsReadOnce) {
  write_orbits(0, {T1, T2, T3});
  OrbitTable table;
  std::int32_t iorbit = -5;
  double forbit = 0;
  table.zelk_orbit2(T2, iorbit, forbit);
  EXPECT_EQ(iorbit, 1);
  // With orbit 0 first, the base is -1, so neither 0 nor -1 can stand for a table not yet read.
  EXPECT_EQ(table.orbit0(), -1);
  fs::remove(list_file());  // a second reading would stop with "open error"
  table.zelk_orbit2(T3, iorbit, forbit);
  EXPECT_EQ(iorbit, 2);
}

TEST_F(OrbitTableTest, TableReadsFromEphem) {
  write_orbits(1000, {T1, T2, T3});
  EXPECT_EQ(zelk_orbit_file(), list_file().string());
  OrbitTable table;
  std::int32_t iorbit = 0;
  double forbit = 0;
  table.zelk_orbit2(plus_ms(T1, 3000000), iorbit, forbit);
  EXPECT_EQ(iorbit, 1000);
  EXPECT_EQ(forbit, 0.5);
  time2 t;
  table.zelk_orbit_time2(1001, 0.0, t);
  EXPECT_EQ(t, T2);
  double p = 0;
  table.zelk_orbit_period2(1001, 0.0, p);
  EXPECT_EQ(p, days_between(T3, T2));
}

using OrbitTableDeathTest = OrbitTableTest;

TEST_F(OrbitTableDeathTest, MissingFileStops) {
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        OrbitTable table;
        table.norbit();
      },
      testing::ExitedWithCode(2), "%zelk_orbit_info2-E-stop, open error");
}

TEST_F(OrbitTableDeathTest, MissingEphemStops) {
  unsetenv("EPHEM");
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        OrbitTable table;
        table.norbit();
      },
      testing::ExitedWithCode(2), "open error");
}

TEST_F(OrbitTableDeathTest, TooManyLinesStop) {
  std::vector<time2> starts;
  // The LL matters for long lists: 371 * 5800000 is already above the int32 range.
  for (int i = 0; i < ORBIT__NMAX + 1; ++i) starts.push_back(plus_ms(T1, i * 5800000LL));
  write_orbits(1, starts);
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        OrbitTable table;
        table.norbit();
      },
      testing::ExitedWithCode(2),
      "%zelk_orbit_info2-E-PAR_TOO_SMALL, not enough room for all TLMs");
  // Exactly the capacity is fine.
  starts.pop_back();
  write_orbits(1, starts);
  OrbitTable table;
  EXPECT_EQ(table.norbit(), ORBIT__NMAX);
  std::int32_t iorbit = 0;
  double forbit = 0;
  table.zelk_orbit2(starts.back(), iorbit, forbit);
  EXPECT_EQ(iorbit, ORBIT__NMAX);
}

TEST_F(OrbitTableDeathTest, UnreadableStartTimeStops) {
  // A bad start time stops the program with the time parser's own code 4, unlike a bad orbit
  // number, which ends the list with a warning.
  write_lines({orbit_line(1000, T1), "  1001  2003_12x_100000000", orbit_line(1002, T3)});
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        OrbitTable table;
        table.norbit();
      },
      testing::ExitedWithCode(4), "%Time2Split-F-YYYY_DOY_hhmmssfff, 2003_12x_100000000");
}

// Start times that do not increase strictly give an orbit of no (or negative) length: the
// fraction would be a division by zero. The list is refused with its line named.
TEST_F(OrbitTableDeathTest, StartTimesThatDoNotIncreaseStop) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    const char* line;
  };
  const Case cases[] = {
      {"two equal times", {orbit_line(1000, T1), orbit_line(1001, T1)}, "line 2"},
      {"a time going back", {orbit_line(1000, T1), orbit_line(1001, T3), orbit_line(1002, T2)},
       "line 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_lines(c.lines);
    EXPECT_EXIT(
        {
          stdout_to_stderr();
          OrbitTable table;
          table.norbit();
        },
        testing::ExitedWithCode(2),
        std::string("zelk_sgp4_orbits.txt, ") + c.line +
            "\n%zelk_orbit_info2-E-order, start time not after the one on the line before");
  }
}

// Orbits and fractions whose time no time value holds stop instead of overflowing.
TEST_F(OrbitTableDeathTest, TimesBeyondTheRangeStop) {
  write_orbits(1000, {T1, T2, T3});
  OrbitTable table;
  EXPECT_TRUE(table.time_fits(1000, 0.5));
  EXPECT_TRUE(table.time_fits(-2147483647, 0.0));  // 2^31 orbits of 0.07 days fit
  // 1e31 orbits are about 7e29 days, and even -1e12 orbits are about -6.9e10, both beyond a 32-bit
  // day count. NaN compares false with every number, so a test for too large or too small alone
  // would let it pass.
  EXPECT_FALSE(table.time_fits(1000, 1e31));
  EXPECT_FALSE(table.time_fits(1000, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(table.time_fits(1000, -1e12));
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        time2 t;
        table.zelk_orbit_time2(1030, 1e31, t);
      },
      testing::ExitedWithCode(2), "%zelk_orbit_time2-E-range, orbit 1030 fraction");
}

TEST_F(OrbitTableDeathTest, FewerThanTwoOrbitsStop) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
  };
  // An empty list opens without error, unlike a missing one, and a single start has no following
  // start to give a period.
  const Case cases[] = {
      {"empty file", {}},
      {"one orbit", {orbit_line(1000, T1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_lines(c.lines);
    EXPECT_EXIT(
        {
          stdout_to_stderr();
          OrbitTable table;
          std::int32_t iorbit = 0;
          double forbit = 0;
          table.zelk_orbit2(T1, iorbit, forbit);
        },
        testing::ExitedWithCode(2), "zelk_orbit2-E-stop, orbit list holds");
  }
}

}  // namespace
}  // namespace zelk
