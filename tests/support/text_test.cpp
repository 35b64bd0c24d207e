/*
 * Checks the text helpers on small tables and on buffers they change in place. Positions are
 * 1-based with 0 for not found, and fixed-width fields are padded with blanks or cut to the width
 * they have. The tests share no state, but in the capacity test each call overwrites what the one
 * before left in the buffer.
 */
#include "support/text.h"

#include <array>
#include <climits>
#include <string>

#include <gtest/gtest.h>

namespace zelk {
namespace {

using namespace std::string_view_literals;

TEST(Text, TrimmedLengthIgnoresBlanksTabsAndNuls) {
  struct Case {
    std::string_view text;
    std::size_t length;
  };
  // The sv suffix takes the length from the literal, so embedded and trailing NULs reach itrim
  // instead of ending the text.
  const Case cases[] = {
      {""sv, 0},
      {"   "sv, 0},
      {"abc"sv, 3},
      {"abc   "sv, 3},
      {"abc\t \t"sv, 3},
      {"abc\0\0 "sv, 3},
      {"\0\0\0"sv, 0},
      {"  a b  "sv, 5},
      {"a\0b\0"sv, 3},  // an inner NUL counts
      {"\tx"sv, 2},     // leading fillers count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(itrim(c.text), c.length);
    EXPECT_EQ(trimmed(c.text), c.text.substr(0, c.length));
  }
}

TEST(Text, CaseChangesTouchAsciiLettersOnly) {
  // The at sign, both opening brackets and the backquote are the direct neighbours of the letter
  // ranges, where a range check off by one would show; \xe9 lies outside ASCII.
  std::string s = "Abc-xyz_09 [@`{] \xe9";
  uppercase(s);
  EXPECT_EQ(s, "ABC-XYZ_09 [@`{] \xe9");
  lowercase(s);
  EXPECT_EQ(s, "abc-xyz_09 [@`{] \xe9");

  std::array<char, 4> a = {'q', 'O', 'r', 'M'};
  uppercase(a);
  EXPECT_EQ(std::string_view(a.data(), a.size()), "QORM");
  char c[3] = {'A', 'b', 'C'};
  lowercase(c);
  EXPECT_EQ(std::string_view(c, 3), "abc");

  EXPECT_EQ(uppercased("camera=2"), "CAMERA=2");
  EXPECT_EQ(lowercased("ZELKDB"), "zelkdb");
}

TEST(Text, Locations) {
  struct Case {
    std::string_view chars;
    std::string_view text;
    std::size_t first, last, firstlen;
  };
  // With nothing found, locfirstlen gives the length plus one, so the part before it is the whole
  // text: 4 for "abc". An empty search text counts as not found. "aa" in "aaa" has its last match
  // at 2, overlapping the first.
  const Case cases[] = {
      {"/", "/a/b/c", 1, 5, 1},
      {"/", "abc", 0, 0, 4},
      {"_", "c2m1_2003_123_010203", 5, 14, 5},
      {"aa", "aaa", 1, 2, 1},
      {"abc", "ab", 0, 0, 3},
      {"x", "", 0, 0, 1},
      {"", "abc", 0, 0, 4},
      {" ", "ab  ", 3, 4, 3},  // trailing blanks are searched
      {"ab", "ab", 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chars) + " in " + std::string(c.text));
    EXPECT_EQ(locfirst(c.chars, c.text), c.first);
    EXPECT_EQ(loclast(c.chars, c.text), c.last);
    EXPECT_EQ(locfirstlen(c.chars, c.text), c.firstlen);
  }
}

TEST(Text, DigitCharacter) {
  EXPECT_EQ(d2c(0), '0');
  EXPECT_EQ(d2c(3), '3');
  EXPECT_EQ(d2c(9), '9');
  EXPECT_EQ(d2c(10), '0');
  EXPECT_EQ(d2c(123), '3');
  EXPECT_EQ(d2c(-7), '7');
  EXPECT_EQ(d2c(-1234), '4');
  // The magnitude of INT_MIN does not fit in an int, so negating first would overflow; the last
  // digit of 2147483648 is 8.
  EXPECT_EQ(d2c(INT_MIN), '8');
  EXPECT_EQ(d2c(LLONG_MIN), '8');
  // Three digits with leading zeros, as in "SDARK003".
  const int n = 10;
  std::string three{d2c(n / 100), d2c(n / 10), d2c(n)};
  EXPECT_EQ(three, "010");
}

TEST(Text, FieldIsCutOrPadded) {
  EXPECT_EQ(field("abc", 5), "abc  ");
  EXPECT_EQ(field("abcdef", 3), "abc");
  EXPECT_EQ(field("", 2), "  ");
  EXPECT_EQ(field("abc", 0), "");
  EXPECT_EQ(field("abc", 3), "abc");
}

TEST(Text, PutFieldKeepsCapacityAndReturnsTrimmedLength) {
  std::string f = "xxxxxxxx";
  EXPECT_EQ(put_field(f, "ab"), 2u);
  EXPECT_EQ(f, "ab      ");
  EXPECT_EQ(put_field(f, "0123456789"), 8u);
  EXPECT_EQ(f, "01234567");
  EXPECT_EQ(put_field(f, "a c  "), 3u);
  EXPECT_EQ(f, "a c     ");
  EXPECT_EQ(put_field(f, ""), 0u);
  EXPECT_EQ(f, "        ");

  char a[6] = {'z', 'z', 'z', 'z', 'z', 'z'};
  EXPECT_EQ(put_field(a, "hi"), 2u);
  EXPECT_EQ(std::string_view(a, 6), "hi    ");
}

TEST(Text, PutFieldFromItsOwnStorage) {
  // Shift left (source after destination) and right (source before destination).
  std::string f = "..abcdef";
  EXPECT_EQ(put_field(f, std::string_view(f).substr(2)), 6u);
  EXPECT_EQ(f, "abcdef  ");

  std::string g = "abcdef..";
  std::span<char> tail(g.data() + 2, 6);
  // Source and destination share four characters. Copying forwards one at a time would read
  // already overwritten ones and give "abababab".
  EXPECT_EQ(put_field(tail, std::string_view(g).substr(0, 6)), 6u);
  EXPECT_EQ(g, "ababcdef");
}

}  // namespace
}  // namespace zelk
