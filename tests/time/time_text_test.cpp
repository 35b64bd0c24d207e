/*
 * Checks the conversion between times and text laid out by a template, where tokens such as YYYY,
 * DOY or hh stand for fields and other characters for themselves. A template keyword is first
 * expanded to its full layout; writing fills the tokens from a time, and reading takes the fields
 * from the same positions and builds the time again. The tables cover each direction alone, and
 * the round trips then join them. The last tests apply the same templates to the system clock and
 * to the time stamps of messages.
 */
#include "time/time_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>

#include "support/messages.h"

namespace zelk {
namespace {

constexpr std::int32_t DAY = 86400000;

time2 ymd_time(std::int32_t y, std::int32_t m, std::int32_t d, std::int32_t tod = 0) {
  time2 t;
  time2 dmt{d, tod};
  time2ymd(1, t, y, m, dmt);
  return t;
}

// Nothing is range checked or carried: 12, 34, 56 gives 45296000, and 25 hours would give more
// than a day.
constexpr std::int32_t hms_ms(std::int32_t h, std::int32_t m, std::int32_t s, std::int32_t ms = 0) {
  return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

// EXPECT_EXIT matches standard error, while the messages are written to standard output.
void stdout_to_stderr() { dup2(2, 1); }

TEST(Time2Template, Keywords) {
  struct Case {
    const char* templ;
    const char* layout;
  };
  // An empty or blank template means the same as YMD. Text after a keyword is kept behind the
  // expanded layout, so ZELKfff gains milliseconds; a template without a keyword comes back
  // unchanged.
  const Case cases[] = {
      {"", "YYYY/MN/DD hh:mm:ss"},
      {"    ", "YYYY/MN/DD hh:mm:ss"},
      {"YMD", "YYYY/MN/DD hh:mm:ss"},
      {"YMD.fff", "YYYY/MN/DD hh:mm:ss.fff"},
      {"YDOY", "YYYY/DOY hh:mm:ss"},
      {"ZELK", "YYYY_DOY_hhmmss"},
      {"ZELKfff", "YYYY_DOY_hhmmssfff"},
      {"XYZ", "XYZ"},
      {"YYYY_DOY_hhmmss", "YYYY_DOY_hhmmss"},
      {"zelk", "zelk"},  // keywords are case-sensitive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templ);
    EXPECT_EQ(time2template(c.templ), c.layout);
  }
}

TEST(Time2Str, WritesTemplates) {
  const time2 t1{1, 45296789};  // 2000 January 2, 12:34:56.789
  struct Case {
    const char* templ;
    time2 t;
    const char* text;
  };
  // Fractions are rounded to the number of f's: 789 ms gives .79 or .8, and digits past the third
  // are zeros. IJD, RJD and JEPOCH can write more characters than their token has, and the text
  // behind them moves right. 2003 January 1 is 1095.5 days after J2000.0, so its epoch is 2000 +
  // 1095.5 / 365.25 = 2002.9993.
  const Case cases[] = {
      {"ZELK", {0, 0}, "2000_001_000000"},
      {"YMD", {0, 0}, "2000/01/01 00:00:00"},
      {"", {0, 0}, "2000/01/01 00:00:00"},
      {"YDOY", {0, 0}, "2000/001 00:00:00"},
      {"YYYY_DOY_hhmmss.fff", {0, 0}, "2000_001_000000.000"},
      {"YYYY-MN-DD hh:mm", t1, "2000-01-02 12:34"},
      {"<hh:mm:ss>", t1, "<12:34:56>"},
      {"ss.ff", t1, "56.79"},
      {"ss.f", t1, "56.8"},
      {"ss.fff", t1, "56.789"},
      {"ss.ffffff", t1, "56.789000"},
      {"ZELKfff", t1, "2000_002_123456789"},
      {"YY", ymd_time(1999, 6, 1), "99"},
      {"YY", ymd_time(2003, 6, 1), "03"},
      {"YEAR/YY", ymd_time(2003, 6, 1), "2003/03"},
      {"DOW", {0, 0}, "SAT"},
      {"DOW DD", {-1, 0}, "FRI 31"},
      {"DD-MON-YYYY", ymd_time(2003, 3, 5), "05-MAR-2003"},
      {"YYYY DOY", ymd_time(2004, 12, 31), "2004 366"},
      {"YYYY/MN/DD", ymd_time(1582, 10, 15), "1582/10/15"},
      {"YYYY/DOY", ymd_time(1582, 10, 15), "1582/278"},
      {"IJD", {0, 0}, "2451544"},
      {"IJD tail", {0, 0}, "2451544 tail"},
      {"x IJD|", {0, 43200000}, "x 2451545|"},
      {"RJD", {0, 0}, "2451544.5000"},
      {"RJD|hh", {0, 0}, "2451544.5000|00"},
      {"RJD", {0, 21600000}, "2451544.7500"},
      {"JEPOCH", {0, 43200000}, "2000.0000"},
      {"JEPOCH!", ymd_time(2003, 1, 1), "2002.9993!"},
      {"no tokens here", t1, "no tokens here"},
      // A fraction that rounds up to a whole second wraps to zeros without a carry.
      {"ss.ff", {0, 999}, "00.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templ);
    std::array<char, TIME2__TEXT> text;
    std::size_t n = time2str(c.templ, c.t, text);
    // The returned length marks the end of the text, so the string is built from n and not from a
    // terminating zero.
    EXPECT_EQ(std::string(text.data(), n), c.text);
    EXPECT_EQ(n, std::string(c.text).size());
    EXPECT_EQ(ctime2str(c.templ, c.t), c.text);
  }
}

TEST(Time2Str, CutsAtTheFieldCapacity) {
  // The full text has 19 characters; the field takes the first 10, and the return value is the
  // length after the cut.
  std::array<char, 10> small;
  EXPECT_EQ(time2str("YMD", {0, 0}, small), 10u);
  EXPECT_EQ(std::string(small.data(), 10), "2000/01/01");
  // Text moved right by a Julian Date token is lost past the end, not written beyond it.
  std::array<char, 14> guard{};
  // The span leaves out the last two elements, which act as guards. The seven digits replace three
  // letters and push the rest four places right, so "efgh" falls off the end.
  std::span<char> part(guard.data(), 12);
  guard[12] = 'G';
  guard[13] = 'H';
  EXPECT_EQ(time2str("IJD abcdefgh", {0, 0}, part), 12u);
  EXPECT_EQ(std::string(guard.data(), 12), "2451544 abcd");
  EXPECT_EQ(guard[12], 'G');
  EXPECT_EQ(guard[13], 'H');
  // A field longer than the text: blank padded.
  std::array<char, 30> wide;
  EXPECT_EQ(time2str("ZELK", {0, 0}, wide), 15u);
  EXPECT_EQ(std::string(wide.data() + 15, 15), std::string(15, ' '));
}

TEST(Time2Split, ReadsTemplates) {
  struct Case {
    const char* templ;
    const char* text;
    time2 want;
  };
  // Fields missing at the end of the text count as zero. Two-digit years 51 to 99 mean 1951 to
  // 1999, and 00 to 50 mean 2000 to 2050. A template without date tokens gives a time from day 0,
  // so "-1:00" is 23 h of day -1. Day 45 of a year is February 14, as 45 - 31 = 14.
  const Case cases[] = {
      {"ZELK", "2003_045_123456", ymd_time(2003, 2, 14, hms_ms(12, 34, 56))},
      {"ZELK", "2003_045", ymd_time(2003, 2, 14)},
      {"ZELK", "2003_045       ", ymd_time(2003, 2, 14)},
      {"YY/MN/DD", "03/02/14", ymd_time(2003, 2, 14)},
      {"YY/MN/DD", "51/02/14", ymd_time(1951, 2, 14)},
      {"YY/MN/DD", "50/02/14", ymd_time(2050, 2, 14)},
      {"YYYY-MON-DD", "2003-FEB-14", ymd_time(2003, 2, 14)},
      {"YYYY-MON-DD", "2003-feb-14", ymd_time(2003, 2, 14)},
      {"YMD", "2003/02/14 12:34:56", ymd_time(2003, 2, 14, hms_ms(12, 34, 56))},
      {"YDOY", "2003/045 12:34:56", ymd_time(2003, 2, 14, hms_ms(12, 34, 56))},
      {"YYYY_DOY_hhmmssfff", "2003_123_045607890", ymd_time(2003, 5, 3, hms_ms(4, 56, 7, 890))},
      {"ZELK.ff", "2003_045_123456.79", ymd_time(2003, 2, 14, hms_ms(12, 34, 56, 790))},
      {"ss.ffff", "00.0005", {0, 1}},  // half a unit rounds away from zero
      {"ss.ffff", "00.0004", {0, 0}},
      {"YYYY/MN/DD", "2003/ 2/ 4", ymd_time(2003, 2, 4)},  // blanks inside a field are ignored
      {"YYYY/MN/DD", "2003/2 /4 ", ymd_time(2003, 2, 4)},
      {"YYYY/MN/DD", "2003/+2/04", ymd_time(2003, 2, 4)},
      {"hh:mm", "-1:00", {-1, hms_ms(23, 0, 0)}},  // a leading sign; no date part
      {"YYYY DD", "2003 14", ymd_time(2003, 1, 14)},  // no month token: January
      {"hh:mm:ss", "25:00:00", {1, hms_ms(1, 0, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.templ) + " / " + c.text);
    // Starts from a wrong value in both members, so a member left unset would show.
    time2 t{99, 99};
    time2split(c.templ, c.text, t);
    EXPECT_EQ(t, c.want) << "(" << t.day << ", " << t.tod << ")";
  }
  EXPECT_EQ(time2month("Dec"), 12);
  EXPECT_EQ(time2month("jan"), 1);
  // Zero means no such month, also for a name that is too short. When a date is read, that zero
  // ends in the invalid month message, as the FOO case below shows.
  EXPECT_EQ(time2month("FOO"), 0);
  EXPECT_EQ(time2month("MA"), 0);
}

TEST(Time2SplitDeathTest, UnreadableFieldsStop) {
  struct Case {
    const char* templ;
    const char* text;
    int status;
    const char* lines;
  };
  // Two kinds of stop: status 4 when a field isn't a number, with the expanded layout and the text
  // in the message, and status 2 when the fields can be read but the calendar conversion refuses
  // the date.
  const Case cases[] = {
      {"ZELK", "2003_045_1x3456", 4, "%Time2Split-F-YYYY_DOY_hhmmss, 2003_045_1x3456"},
      {"ZELK", "2003_045_-", 4, "%Time2Split-F-YYYY_DOY_hhmmss, 2003_045_-"},
      {"ZELKfff", "2003_045_123456x00", 4, "Time2Split-F-YYYY_DOY_hhmmssfff, 2003_045_123456x00"},
      {"YYYY/MN/DD", "2003/1-/04", 4, "Time2Split-F-YYYY/MN/DD, 2003/1-/04"},
      // the text is cut to the length of the template
      {"YYYY", "20x3 and much more", 4, "Time2Split-F-YYYY, 20x3\n"},
      {"YYYY-MON-DD", "2003-FOO-14", 2, "Time2YMD: invalid month"},
      {"YYYY/MN/DD", "2003/02/30", 2, "Time2YMD: invalid day of month"},
      {"YYYY/MN/DD", "2003/13/01", 2, "Time2YMD: invalid month"},
      {"YYYY/MN/DD", "1582/10/10", 2, "Time2YMD: date in gap between calendars"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EXIT(
        {
          stdout_to_stderr();
          time2split(c.templ, c.text);
        },
        testing::ExitedWithCode(c.status), c.lines);
  }
}

// Write and read back: every template gives the time to its own resolution.
TEST(Time2Split, RoundTripsThroughText) {
  struct Case {
    const char* templ;
    std::int32_t resolution;  // units the text keeps
  };
  const Case cases[] = {
      {"ZELK", 1000},
      {"YMD", 1000},
      {"YDOY", 1000},
      {"ZELKfff", 1},
      {"YYYY_DOY_hhmmss.fff", 1},
      {"YMD.fff", 1},
      {"YEAR-MON-DD hh:mm:ss.ff", 10},
      {"DOW DD MON YYYY hh:mm", 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templ);
    int failures = 0;
    // About 1.3 days apart, with odd milliseconds, from 1583 to 2099.
    const time2 first = ymd_time(1583, 1, 1);
    // The counter is 64 bits wide because k * 7654321 goes past 10^12 before the remainder is
    // taken.
    for (std::int64_t k = 0; k < 150000 && failures < 5; ++k) {
      time2 t = time2add(first, {static_cast<std::int32_t>(k * 5 / 4),
                                 static_cast<std::int32_t>(k * 7654321 % DAY)});
      // Cuts the time to what the text can hold: at a resolution of 60000, 12:34:56.789 (45296789)
      // becomes 12:34 (45240000).
      time2 want{t.day, t.tod - t.tod % c.resolution};
      if (c.resolution == 10) {
        // Two fraction digits are rounded, not truncated; stay away from the wrap at 995 ms.
        std::int32_t ms = t.tod % 1000;
        if (ms >= 995) continue;
        // Rounds to the nearest ten: 789 gives 794 / 10 = 79 and so 790. The largest value left,
        // 994, gives 990 and stays within its second.
        want.tod = t.tod - ms + (ms + 5) / 10 * 10;
      }
      std::string text = ctime2str(c.templ, t);
      time2 back = time2split(c.templ, text);
      if (back != want) {
        ++failures;
        ADD_FAILURE() << text << " read back as (" << back.day << ", " << back.tod
                      << "), want (" << want.day << ", " << want.tod << ")";
      }
    }
  }
}

TEST(Time2Split, TwoDigitYearsRoundTrip) {
  // These hundred years use each two-digit number once, so each has just one reading; a year
  // outside the range would come back a century off.
  for (std::int32_t y = 1951; y <= 2050; ++y) {
    SCOPED_TRACE(y);
    time2 t = ymd_time(y, 7, 31, hms_ms(23, 59, 59));
    EXPECT_EQ(time2split("YY/MN/DD hh:mm:ss", ctime2str("YY/MN/DD hh:mm:ss", t)), t);
  }
}

TEST(Time2System, ClockReadings) {
  EXPECT_EQ(time2fromclock(2003, 2, 14, 12, 34, 56), ymd_time(2003, 2, 14, hms_ms(12, 34, 56)));
  // A clock year of 3 is read as 2003.
  EXPECT_EQ(time2fromclock(3, 2, 14, 0, 0, 0), ymd_time(2003, 2, 14));
  std::string lines;
  time2 bogus;
  {
    SayCapture capture;
    // With year and month zero the date is replaced by 2004 May 1, and the day passed in, 5, is
    // dropped as well. The time of day is kept.
    bogus = time2fromclock(0, 0, 5, 1, 2, 3);
    lines = capture.text;
  }
  EXPECT_EQ(bogus, ymd_time(2004, 5, 1, hms_ms(1, 2, 3)));
  EXPECT_EQ(lines, "OSSystemTime: returning bogus system time 2004/ 5/ 1\n");

  // The current time reads back through its own text, whole seconds only.
  time2 now;
  time2system(now);
  EXPECT_EQ(now.tod % 1000, 0);
  std::string text = ctime2system("ZELK");
  EXPECT_EQ(text.size(), 15u);
  time2 back = time2split("ZELK", text);
  // Compares text with text and not with now: the clock was read a second time for it, and a
  // second may have passed in between.
  EXPECT_EQ(ctime2str("ZELK", back), text);
}

TEST(Time2System, MessageTimeStamps) {
  SayHooks hooks;
  hooks.local_time = time_local_text;
  // The former hooks are kept and put back before the first ASSERT, since a failing ASSERT leaves
  // the test at once and would leave the clock hook installed for later tests.
  SayHooks old = say_install_hooks(hooks);
  std::string line = say_format("r", "I", "<time>", "x");
  std::string zelk = say_format("r", "I", "<YYYY_DOY_hhmmss>", "x");
  say_install_hooks(old);
  // "%r-I-" + 19-character stamp + ", x"
  ASSERT_EQ(line.size(), 5u + 19u + 4u);
  std::string stamp = line.substr(5, 19);
  time2 t = time2split("YMD", stamp);  // stops the test program if the stamp does not read
  EXPECT_EQ(ctime2str("YMD", t), stamp);
  ASSERT_EQ(zelk.size(), 5u + 15u + 4u);
  // The stamp starts at position 5, so the underscore after the four-digit year is at 9 and the
  // one after the three-digit day at 13.
  EXPECT_EQ(zelk[9], '_');
  EXPECT_EQ(zelk[13], '_');
}

}  // namespace
}  // namespace zelk
