// The element file: reading, order checks, the choice of element set and the state vector.
#include "ephem/element_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ephem/element_file_fixture.h"
#include "support/stdout_capture.h"
#include "time/time2.h"

namespace zelk {
namespace {

using test::SSO1_LINE1;
using test::SSO1_LINE2;
using test::SSO2_LINE1;
using test::SSO2_LINE2;
using test::with_epoch;

// Program time of year 2000 + yy, day of year `doy` plus `ms` milliseconds.
time2 at(int yy, int doy, std::int32_t ms) {
  std::int32_t year = 2000 + yy;
  time2 ydoy{doy, ms}, t;
  // With 1 as first argument the call goes from year and day of year to program time: t has no
  // value before it and is its result.
  time2ydoy(1, t, year, ydoy);
  return t;
}

constexpr std::int32_t HOUR = 3600000;

class ElementFileTest : public test::EphemDirTest {};

TEST_F(ElementFileTest, ReadsSetsInOrderWithTheirEpochs) {
  write_elements({with_epoch(SSO1_LINE1, "03001.12345678"), std::string(SSO1_LINE2),
                  with_epoch(SSO1_LINE1, "03002.50000000"), std::string(SSO1_LINE2),
                  std::string(SSO2_LINE1), std::string(SSO2_LINE2)});
  ElementFile ef;
  {
    test::StdoutCapture quiet;
    EXPECT_EQ(ef.load(), 3);
  }
  EXPECT_EQ(ef.IBUFLAST(), 1);
  // 2003 January 1 is day 1096 from 2000 January 1; 0.12345678 day is 10666665.792 ms.
  EXPECT_EQ(ef.epoch(1), (time2{1096, 10666666}));
  EXPECT_EQ(ef.epoch(2), (time2{1097, 43200000}));
  EXPECT_EQ(ef.epoch(3), (time2{1096 + 344, 10666666}));
  // A set is its two lines back to back without a separator. Comparing views compares lengths too,
  // so TLE__LINE must be the exact length of a line.
  const TleSet& s = ef.set(3);
  EXPECT_EQ(std::string_view(s.data(), TLE__LINE), SSO2_LINE1);
  EXPECT_EQ(std::string_view(s.data() + TLE__LINE, TLE__LINE), SSO2_LINE2);
}

// The sets read from the text of an element file (the fuzz target's way) equal the sets read
// from the same file, and the states propagated from them too; a second text replaces the first.
TEST_F(ElementFileTest, TextOfTheFileReadsAsTheFile) {
  // The first two sets share an epoch, so the second is dropped as a duplicate and both readers
  // must end with 2 sets, not 3.
  write_elements({with_epoch(SSO1_LINE1, "03001.12345678"), std::string(SSO1_LINE2),
                  with_epoch(SSO1_LINE1, "03001.12345678"), std::string(SSO1_LINE2),
                  std::string(SSO2_LINE1), std::string(SSO2_LINE2)});
  std::ifstream in(dir_ / "sgp" / "sat61574.txt", std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ElementFile file, memory;
  {
    test::StdoutCapture quiet;
    // One line of text and four empty ones make up the five header lines; the closing line has no
    // newline after it.
    memory.load_text("header\n\n\n\n\n" + std::string(SSO2_LINE1) + "\n" +
                     std::string(SSO2_LINE2) + "\n<End of file>");
    EXPECT_EQ(memory.IBUF(), 1);
    ASSERT_EQ(file.load(), 2);
    EXPECT_EQ(memory.load_text(text), 2);
  }
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(memory.epoch(i), file.epoch(i));
    EXPECT_EQ(memory.set(i), file.set(i));
  }
  std::array<double, 6> a{}, b{};
  // Day 200.21 is 199.1 days after the first epoch and 144.9 before the second, so both objects
  // must move from set 1 to set 2 before propagating.
  const time2 t = at(3, 200, 5 * HOUR);
  ASSERT_TRUE(file.time2zelk_eph(t, a, true));
  ASSERT_TRUE(memory.time2zelk_eph(t, b, true));
  EXPECT_EQ(a, b);
}

TEST_F(ElementFileTest, ChoosesNearestSetWalkingFromThePreviousOne) {
  // Epochs at 2003 day 1.5, 2.5 and 4.0. The calls run in order: each walk starts where the
  // previous call ended.
  write_elements({with_epoch(SSO1_LINE1, "03001.50000000"), std::string(SSO1_LINE2),
                  with_epoch(SSO1_LINE1, "03002.50000000"), std::string(SSO1_LINE2),
                  with_epoch(SSO1_LINE1, "03004.00000000"), std::string(SSO1_LINE2)});
  ElementFile ef;
  {
    test::StdoutCapture quiet;
    ASSERT_EQ(ef.load(), 3);
  }
  // dt is t minus the chosen epoch, in days. A tie goes to the set the walk reaches: day 2.0 lies
  // 0.5 from both 1.5 and 2.5, so coming from set 2 it gives set 1 with dt 0.5, and coming from
  // set 1 it gives set 2 with dt -0.5. Moving a row therefore changes the starting point, and
  // perhaps the result, of the next.
  struct Case {
    const char* what;
    time2 t;
    int index;
    double dt;
  } cases[] = {
      {"exact epoch", at(3, 2, 12 * HOUR), 2, 0.0},
      {"halfway, walking back: the earlier set", at(3, 2, 0), 1, 0.5},
      {"halfway, walking forward: the later set", at(3, 2, 0), 2, -0.5},
      {"crossed, the set before is nearer", at(3, 2, 12 * HOUR + 96 * 360000), 2, 0.4},
      {"after the last epoch", at(3, 10, 0), 3, 6.0},
      {"before the first epoch", at(2, 360, 0), 1, -6.5},
      {"crossed, the set reached is nearer", at(3, 3, 72 * 360000), 3, -0.7},
      {"exact first epoch walking back", at(3, 1, 12 * HOUR), 1, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No case expects 99.0, so a call that leaves dt unset fails.
    double dt = 99.0;
    EXPECT_EQ(ef.choose(c.t, dt), c.index);
    EXPECT_EQ(ef.IBUFLAST(), c.index);
    EXPECT_NEAR(dt, c.dt, 1e-9);
  }
}

TEST_F(ElementFileTest, StateVectorMatchesReference) {
  write_elements({std::string(SSO1_LINE1), std::string(SSO1_LINE2), std::string(SSO2_LINE1),
                  std::string(SSO2_LINE2)});
  // Reference states (python3-sgp4, tests/data/sgp4_reference.txt): the first set 17.25 minutes
  // after its epoch, the second 360 minutes before and at its epoch [km, km/s].
  struct Case {
    // In the second row, six hours before 10666666 ms is 75466666 ms of day 344, so time2add has
    // to borrow a day.
    time2 t;
    std::array<double, 6> expect;
  } cases[] = {
      {at(3, 1, 12 * HOUR + 1035000),
       {-1104.83370819, 3406.05634402, 6233.34088210, 4.0573575769, -5.1573093433, 3.5257309536}},
      {time2add(at(3, 345, 10666666), time2{0, -6 * HOUR}),
       {1148.18625569, -6782.37090488, 2151.98752842, -0.7988282444, -2.3624851653,
        -7.0052007646}},
      {at(3, 345, 10666666),
       {-888.34767884, 7146.02050136, 11.21271932, 1.1220353910, 0.1265687580, 7.3573955580}},
  };
  // There is no load() here: the first time2zelk_eph call reads the file.
  ElementFile ef;
  test::StdoutCapture quiet;
  for (const Case& c : cases) {
    std::array<double, 6> km{}, au{};
    ASSERT_TRUE(ef.time2zelk_eph(c.t, km, true));
    // The last argument picks the unit: true gives km and km/s, false the same six numbers divided
    // by EPH__KM_PER_AU, so velocities stay per second.
    ASSERT_TRUE(ef.time2zelk_eph(c.t, au, false));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(km[i], c.expect[i], 0.02) << i;
    for (int i = 3; i < 6; ++i) EXPECT_NEAR(km[i], c.expect[i], 1e-5) << i;
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(au[i], km[i] / EPH__KM_PER_AU);
  }
}

TEST_F(ElementFileTest, AlternatingSetsGiveTheSameStatesAsFreshRuns) {
  // The propagator is initialised again whenever another set is chosen.
  write_elements({std::string(SSO1_LINE1), std::string(SSO1_LINE2),
                  with_epoch(SSO2_LINE1, "03003.50000000"), std::string(SSO2_LINE2)});
  // With epochs at days 1.5 and 3.5 the boundary is day 2.5, so these times use sets 1, 2, 1, 2,
  // 2: three changes of set, then a call that stays on the same one.
  const time2 times[] = {at(3, 1, 15 * HOUR), at(3, 3, 16 * HOUR), at(3, 1, 3 * HOUR),
                         at(3, 4, 1 * HOUR), at(3, 4, 2 * HOUR)};
  test::StdoutCapture quiet;
  ElementFile shared;
  for (const time2& t : times) {
    ElementFile fresh;
    std::array<double, 6> a{}, b{};
    ASSERT_TRUE(shared.time2zelk_eph(t, a, true));
    ASSERT_TRUE(fresh.time2zelk_eph(t, b, true));
    // Both objects do the same arithmetic on the same set, so the comparison is exact; a value
    // left over from the previous set would show.
    EXPECT_EQ(a, b);
  }
}

TEST_F(ElementFileTest, DuplicateEpochIsSkippedWithWarning) {
  const std::string dup1 = std::string(SSO1_LINE1);
  // The inclination is 11.1111 instead of 98.7205, so the check of set 1 below tells which of the
  // two sets was kept.
  const std::string dup2 = "2 61574  11.1111 123.4567 0011234  87.6543 272.5432 14.20512345 12340";
  write_elements({std::string(SSO1_LINE1), std::string(SSO1_LINE2), dup1, dup2,
                  std::string(SSO2_LINE1), std::string(SSO2_LINE2)});
  ElementFile ef;
  test::StdoutCapture capture;
  EXPECT_EQ(ef.load(), 2);
  const std::string out = capture.text();
  EXPECT_NE(out.find("\n " + dup1 + "\n " + dup2 + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("%Time2zelk_eph-W-tle, skipping duplicate entry"), std::string::npos) << out;
  EXPECT_EQ(std::string_view(ef.set(1).data() + TLE__LINE, TLE__LINE), SSO1_LINE2);
  EXPECT_EQ(std::string_view(ef.set(2).data(), TLE__LINE), SSO2_LINE1);
}

TEST_F(ElementFileTest, NoElementSets) {
  // Header and closing line without sets are a complete file: the call returns false instead of
  // stopping the run, and leaves rr alone.
  write_elements({});
  ElementFile ef;
  std::array<double, 6> rr = {1, 2, 3, 4, 5, 6};
  {
    test::StdoutCapture quiet;
    EXPECT_FALSE(ef.time2zelk_eph(at(3, 1, 0), rr, true));
  }
  EXPECT_EQ(rr, (std::array<double, 6>{1, 2, 3, 4, 5, 6}));
}

using ElementFileDeathTest = ElementFileTest;

TEST_F(ElementFileDeathTest, EpochOutOfOrder) {
  // The second epoch is 1e-8 day (0.864 ms) earlier and rounds to 86399999 ms of day 1, so a
  // single millisecond out of order is enough to stop.
  write_elements({with_epoch(SSO1_LINE1, "03002.00000000"), std::string(SSO1_LINE2),
                  with_epoch(SSO1_LINE1, "03001.99999999"), std::string(SSO1_LINE2)});
  ElementFile ef;
  // The statement runs in a child process whose stderr is matched against the pattern, so dup2
  // first sends the messages on stdout there.
  EXPECT_EXIT((dup2(2, 1), ef.load()), testing::ExitedWithCode(2),
              " 1 61574U 03001A   03001.99999999[^\n]*\n%Time2zelk_eph-E-tle, not "
              "chronologically ordered");
}

// Epochs that are no time: each stops the reading with the file's line named, where a day of
// 999 used to pick and propagate a set years from its real epoch (positions of 1e25 km).
TEST_F(ElementFileDeathTest, ImpossibleEpochsStop) {
  struct Case {
    const char* epoch;  // columns 19-32
    const char* problem;
  };
  const Case cases[] = {
      {"03999.00000000", "epoch day \"999.00000000\" is no day of 2003"},
      {"03366.00000000", "epoch day \"366.00000000\" is no day of 2003"},  // not a leap year
      {"03000.50000000", "epoch day \"000.50000000\" is no day of 2003"},
      {"03nan.00000000", "epoch day \"nan.00000000\" is no day of 2003"},
      {"x3001.00000000", "epoch year \"x3\" is not two digits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epoch);
    write_elements({std::string(SSO1_LINE1), std::string(SSO1_LINE2),
                    with_epoch(SSO1_LINE1, c.epoch), std::string(SSO1_LINE2)});
    ElementFile ef;
    EXPECT_EXIT((dup2(2, 1), ef.load()), testing::ExitedWithCode(2),
                std::string("sat61574.txt, line 8\n%Time2zelk_eph-E-tle, ") + c.problem);
  }
  // The last day of a leap year is a day.
  write_elements({with_epoch(SSO1_LINE1, "04366.99999999"), std::string(SSO1_LINE2)});
  ElementFile ef;
  EXPECT_EQ(ef.load(), 1);
}

TEST_F(ElementFileDeathTest, MoreSetsThanCapacity) {
  std::vector<std::string> lines;
  char epoch[32];
  // The <= makes NBUF + 1 sets, one too many. Epochs rise by 0.01 day, so neither the order check
  // nor the duplicate check comes first: i = 123 gives 03002.23000000. The days stay within 2003
  // while NBUF is below 36500.
  for (int i = 0; i <= NBUF; ++i) {
    std::snprintf(epoch, sizeof epoch, "03%03d.%08d", 1 + i / 100, (i % 100) * 1000000);
    lines.push_back(with_epoch(SSO1_LINE1, epoch));
    lines.emplace_back(SSO1_LINE2);
  }
  write_elements(lines);
  ElementFile ef;
  EXPECT_EXIT((dup2(2, 1), ef.load()), testing::ExitedWithCode(2),
              "%Time2zelk_eph-E-NBUF, parameter too small");
  // Exactly NBUF sets fit.
  lines.resize(2 * NBUF);
  write_elements(lines);
  test::StdoutCapture quiet;
  // The load that stopped ran in the child process, so ef has read nothing yet in this one.
  // Cutting two lines removed the one extra set.
  EXPECT_EQ(ef.load(), NBUF);
}

TEST_F(ElementFileDeathTest, ClosingLineRequired) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
  } cases[] = {
      {"after a complete set", {std::string(SSO1_LINE1), std::string(SSO1_LINE2)}},
      {"second line missing", {std::string(SSO1_LINE1)}},
      {"inside the header", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_elements(c.lines, false);
    // An empty list marks the case that needs its own file, ending within the five header lines.
    // The temporary stream closes at the end of its statement, so the text is written out before
    // load() reads it.
    if (c.lines.empty()) {
      std::ofstream(dir_ / "sgp" / "sat61574.txt") << "only\ntwo header lines\n";
    }
    ElementFile ef;
    EXPECT_EXIT((dup2(2, 1), ef.load()), testing::ExitedWithCode(2),
                "%Time2zelk_eph-E-tle, no <End of file> line");
  }
}

TEST_F(ElementFileDeathTest, MissingFileStops) {
  // SetUp creates the sgp directory but no element file, so the open inside time2zelk_eph fails.
  ElementFile ef;
  std::array<double, 6> rr{};
  EXPECT_EXIT((dup2(2, 1), ef.time2zelk_eph(at(3, 1, 0), rr, true)), testing::ExitedWithCode(2),
              "bOpenFile");
}

}  // namespace
}  // namespace zelk
