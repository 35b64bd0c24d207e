#include "support/keyword_scanner.h"

#include <array>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/messages.h"
#include "support/text.h"

namespace zelk {
namespace {

using Capture = SayCapture;

// Death tests see standard error only: message lines go there in the dying child.
void to_stderr() { dup2(2, 1); }

// The run driver's call: 5 slots of 256 characters, "quiet", a 256-character keyword text.
struct Scan {
  std::vector<std::string> slots;
  std::string keywords;
  int n = 0;

  explicit Scan(const std::vector<std::string>& args, std::size_t slot_width = FOREIGN__SLOT,
                std::size_t keyword_width = FOREIGN__KEYWORDS)
      : slots(FOREIGN__SLOTS, std::string(slot_width, ' ')), keywords(keyword_width, 'x') {
    put_field(slots[0], "quiet");
    n = static_cast<int>(FOREIGN__SLOTS);
    foreignarg(args, CBLANK, n, slots, keywords);
  }
  std::vector<std::string> positional() const {
    std::vector<std::string> out;
    for (int k = 0; k < n; ++k) out.emplace_back(trimmed(slots[static_cast<std::size_t>(k)]));
    return out;
  }
  std::string_view key() const { return trimmed(keywords); }
};

TEST(KeywordScanner, Gathering) {
  std::string text(20, 'x');
  int length = -1;
  EXPECT_EQ(iosgetforeign(std::vector<std::string>{}, length, text), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(text, std::string(20, ' '));
  EXPECT_EQ(iosgetforeign(std::vector<std::string>{"", "ab  ", "", " c", "   "}, length, text),
            1);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(text, field("ab  c", 20));
  EXPECT_EQ(iosgetforeign(std::vector<std::string>{"0123456789", "abcdefghijkl"}, length, text),
            1);
  EXPECT_EQ(length, 20);  // cut at the field
  EXPECT_EQ(text, "0123456789 abcdefghi");

  const char* argv[] = {"zelk_qorm", "-camera=1", "p"};
  EXPECT_EQ(foreign_args(3, argv), (std::vector<std::string>{"-camera=1", "p"}));
}

TEST(KeywordScanner, Tokens) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> positional;
    const char* keywords;
  };
  const Case cases[] = {
      {{}, {}, ""},
      {{"-camera=1", "-mode=2", "-onesky"}, {}, "-camera=1-mode=2-onesky"},
      {{"-a=1", "-b=2"}, {}, "-a=1-b=2"},
      {{"2003_100_000000", "2003_101_000000", "-camera=2"},
       {"2003_100_000000 2003_101_000000"},
       "-camera=2"},
      {{"-5"}, {"-5"}, ""},
      {{"2003-100"}, {"2003-100"}, ""},
      {{"a--b"}, {"a-b"}, ""},
      {{"-x--y=3"}, {}, "-x--y=3"},  // the pair stays in the keyword text
      {{"-destination=/data/sky--maps"}, {}, "-destination=/data/sky--maps"},
      {{"-avoidmoon=-42,42,-6.5,6.5"}, {}, "-avoidmoon=-42,42,-6.5,6.5"},
      {{"-avoidmoon=-.5"}, {}, "-avoidmoon=-.5"},  // ".5" follows a "-": a keyword token
      {{"pat.fts", "-silent=2", "b", "c"}, {"pat.fts", "b", "c"}, "-silent=2"},
      {{"1", "-", "x"}, {"1", "x"}, ""},  // a lone "-" followed by a blank is no keyword
      {{"a", "b", "c", "d", "e", "f", "g"}, {"a", "b", "c", "d", "e"}, ""},  // extra dropped
      {{"-source=/data/frames", "-dest=$TUB"}, {}, "-source=/data/frames-dest=$TUB"},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    Scan s(c.args);
    EXPECT_EQ(s.positional(), c.positional);
    EXPECT_EQ(s.key(), c.keywords);
  }
}

TEST(KeywordScanner, SeparatorCharacter) {
  std::vector<std::string> slots(3, std::string(10, ' '));
  std::string keywords(40, ' ');
  int n = 3;
  Capture cap;
  foreignarg(std::vector<std::string>{"a,b,-k=1"}, ',', n, slots, keywords);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(trimmed(slots[0]), "a");
  EXPECT_EQ(trimmed(slots[1]), "b");
  EXPECT_EQ(trimmed(keywords), "-k=1");
}

TEST(KeywordScanner, ArgumentsThatFitAreKeptWhole) {
  Scan s({"positi--on", "-first=1234-5", "-second=7"}, 9, 24);
  EXPECT_EQ(s.positional(), std::vector<std::string>{"positi-on"});
  EXPECT_EQ(s.key(), "-first=1234-5-second=7");
  // A word as wide as its slot, and arguments filling the 500 characters exactly.
  Scan t({std::string(FOREIGN__SLOT, 'p'), std::string(233, 'q'), "-camera=2"});
  EXPECT_EQ(t.positional()[0].size(), FOREIGN__SLOT);
  EXPECT_EQ(t.key(), "-camera=2");
}

// Arguments that would not come through whole stop the program with the argument quoted; each
// is the smallest of its kind.
TEST(KeywordScannerDeathTest, ArgumentsThatWouldBeCutAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::size_t slot_width, keyword_width;
    const char* quoted;  // the argument as the message shows it
  };
  const Case cases[] = {
      {{"-d=a-b"}, FOREIGN__SLOT, FOREIGN__KEYWORDS, "\"-d=a-b\""},        // "-" before a letter
      {{"-d=a- "}, FOREIGN__SLOT, FOREIGN__KEYWORDS, "\"-d=a-\""},         // "-" at the end
      {{"-d=a---b"}, FOREIGN__SLOT, FOREIGN__KEYWORDS, "\"-d=a---b\""},    // odd run of "-"
      {{"-a=1-b=2"}, FOREIGN__SLOT, FOREIGN__KEYWORDS, "\"-a=1-b=2\""},    // joined keywords
      {{"-d=a b"}, FOREIGN__SLOT, FOREIGN__KEYWORDS, "\"-d=a b\""},        // a blank
      {{"a-b"}, FOREIGN__SLOT, FOREIGN__KEYWORDS, "\"a-b\""},              // a positional word
      {{"abc"}, 2, FOREIGN__KEYWORDS, "\"abc\""},                          // longer than its slot
      {{"-a=1", "-b=2"}, FOREIGN__SLOT, 7, "\"-b=2\""},                    // beyond the keywords
      {{std::string(166, 'p'), std::string(166, 'q'), std::string(166, 'r'), "-c=2"},
       FOREIGN__SLOT, FOREIGN__KEYWORDS, "\"-c=2\""},  // beyond the 500-character command text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EXIT(
        {
          to_stderr();
          Scan s(c.args, c.slot_width, c.keyword_width);
        },
        testing::ExitedWithCode(2),
        std::string("%ForeignArg-E-argument, would be cut: write a minus sign inside a value as "
                    "--\n-ForeignArg-E-argument, ") +
            c.quoted);
  }
}

TEST(KeywordScanner, DoubledMinusIsALiteralMinusOfAValue) {
  struct Case {
    const char* keywords;
    const char* name;
    const char* value;  // foreignstrarg with default "dflt"
  };
  const Case cases[] = {
      {"-destination=/data/sky--maps", "destination", "/data/sky-maps"},
      {"-destination=/data/sky--maps-camera=2", "camera", "2"},
      {"-d=a----b", "d", "a--b"},
      {"-d=a--", "d", "a-"},
      {"-d=a---5", "d", "a--5"},               // a pair, then a negative number
      {"-x=a--camera=3", "camera", "dflt"},    // inside a value: no keyword of its own
      {"-x=a--camera=3-camera=4", "camera", "4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keywords) + " " + c.name);
    EXPECT_EQ(foreignstrarg(field(c.keywords, 256), c.name, "dflt"), c.value);
  }
  // Through the scanner, from the arguments as a user writes them.
  Scan s({"-destination=/data/sky--maps", "-camera=2"});
  EXPECT_EQ(foreignstrarg(s.keywords, "destination", ""), "/data/sky-maps");
  EXPECT_EQ(foreigni4arg(s.keywords, "camera", 0), 2);
}

TEST(KeywordScanner, Listing) {
  Capture cap;
  std::vector<std::string> slots(2, std::string(16, ' '));
  std::string keywords(32, ' ');
  int n = 2;
  foreignarg(std::vector<std::string>{"file", "-onesky"}, CBLANK, n, slots, keywords);
  EXPECT_EQ(cap.text,
            "%ForeignArg-I-=, ========\n"
            "%ForeignArg-I-Arg 1, file\n"
            "%ForeignArg-I-key, -onesky\n"
            "%ForeignArg-I-=, ========\n");
  const std::size_t listed = cap.text.size();
  n = 2;
  foreignarg(std::vector<std::string>{}, CBLANK, n, slots, keywords);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(cap.text.size(), listed);  // nothing found, nothing listed
}

TEST(KeywordScanner, Switches) {
  struct Case {
    const char* keywords;
    const char* name;
    bool set;
  };
  const Case cases[] = {
      {"", "onesky", false},
      {"-onesky", "onesky", true},
      {"-onesky-camera=2", "onesky", true},
      {"-onesky=1", "onesky", false},
      {"-oneskyx", "onesky", false},
      {"-avoidmoon=-42,42,-6.5,6.5", "avoidmoon", false},
      {"-avoidmoon", "avoidmoon", true},
      {"-dig", "digsource", true},  // abbreviation
      {"-sdark=3", "silent", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keywords) + " " + c.name);
    EXPECT_EQ(foreignargset(field(c.keywords, 256), c.name), c.set);
  }
}

TEST(KeywordScanner, Find) {
  std::size_t match = 9;
  std::size_t after = 9;
  const std::string kw = field("-sdark=3-silent=2", 256);
  foreignargfind(false, kw, "silent", match, after);
  EXPECT_EQ(match, 9u);
  EXPECT_EQ(after, 17u);
  foreignargfind(true, kw, "silent", match, after);  // as a switch the longest part decides too
  EXPECT_EQ(match, 9u);
  foreignargfind(false, kw, "mode", match, after);
  EXPECT_EQ(match, 0u);
  foreignargfind(false, kw, "", match, after);
  EXPECT_EQ(match, 0u);
}

TEST(KeywordScanner, Values) {
  struct Case {
    const char* keywords;
    const char* name;
    std::int32_t i4;  // foreigni4arg with default -1
    const char* str;  // foreignstrarg with default "dflt"
  };
  const Case cases[] = {
      {"", "camera", -1, "dflt"},
      {"-camera=2-mode=1", "camera", 2, "2"},
      {"-camera=2-mode=1", "mode", 1, "1"},
      {"-cam=3", "camera", 3, "3"},
      {"-sdark=3-silent=2", "silent", 2, "2"},
      {"-sdark=3-silent=2", "sdark", 3, "3"},
      {"-sdark=3-sil=2", "silent", 2, "2"},
      {"-s=2", "silent", 2, "2"},
      {"-s=2", "sdark", 2, "2"},
      {"-source=-camera=2", "source", -1, "dflt"},  // empty value: not given
      {"-source=", "source", -1, "dflt"},
      {"-break=-5", "break", -5, "-5"},
      {"-x=a-b", "x", -1, "a"},  // "-" before a letter ends the value
      {"-x=1-", "x", 1, "1"},
      {"-source=/a/b", "source", -1, "/a/b"},
      {"-camera=two", "camera", -1, "two"},  // no number: the default stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keywords) + " " + c.name);
    const std::string kw = field(c.keywords, 256);
    EXPECT_EQ(foreigni4arg(kw, c.name, -1), c.i4);
    EXPECT_EQ(foreignstrarg(kw, c.name, "dflt"), c.str);
    std::array<char, 10> value;
    EXPECT_EQ(foreignstrarg(kw, c.name, "dflt", value), std::string(c.str).size());
    EXPECT_EQ(std::string(value.data(), value.size()), field(c.str, 10));
  }
  EXPECT_EQ(foreignr8arg(field("-f=-.5", 64), "f", 0), -0.5);
  Capture cap;  // 2.5e3 holds two numbers for a reader without exponents: the first is taken
  EXPECT_EQ(foreignr8arg(field("-f=2.5e3", 64), "f", 0), 2.5);
  std::array<char, 3> small;
  EXPECT_EQ(foreignstrarg("-source=/data/frames", "source", "", small), 3u);
  EXPECT_EQ(std::string(small.data(), 3), "/da");
}

TEST(KeywordScanner, NumberLists) {
  const std::string kw = field("-avoidmoon=-42,42,-6.5,6.5-orbits=1,2-none=", 256);
  std::array<double, 6> r{};
  int n = 4;
  foreignr8argn(kw, "avoidmoon", 0, n, r);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(r[0], -42);
  EXPECT_EQ(r[1], 42);
  EXPECT_EQ(r[2], -6.5);
  EXPECT_EQ(r[3], 6.5);

  std::array<std::int32_t, 4> v{};
  n = 4;
  foreigni4argn(kw, "orbits", 9, n, v);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(v, (std::array<std::int32_t, 4>{1, 2, 9, 9}));  // the rest keeps the default
  n = 3;
  foreigni4argn(kw, "none", 7, n, v);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(v[0], 7);
  n = 3;
  foreigni4argn(kw, "absent", 5, n, v);
  EXPECT_EQ(n, 0);

  Capture cap;
  n = 2;
  foreignr8argn(kw, "avoidmoon", 0, n, r);
  EXPECT_EQ(n, -2);  // the reader's count: more numbers than asked for
  EXPECT_EQ(r[1], 42);
  EXPECT_NE(cap.text.find("too small to contain all numbers"), std::string::npos);
}

TEST(KeywordScannerDeathTest, AbbreviationNotUnique) {
  struct Case {
    const char* keywords;
    bool is_switch;
    const char* name;
  };
  const Case cases[] = {
      {"-onesky-onesky", true, "onesky"},
      {"-onesky-onesky-mode=1", true, "onesky"},
      {"-sil=2-sil=3", false, "silent"},
      {"-sil=2-sil", false, "silent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keywords);
    const std::string kw = field(c.keywords, 256);
    std::size_t m = 0;
    std::size_t a = 0;
    EXPECT_EXIT(
        {
          to_stderr();
          foreignargfind(c.is_switch, kw, c.name, m, a);
        },
        testing::ExitedWithCode(2),
                "keyword abbreviation not unique");
  }
  // From the argument list to the stop, with the message line.
  Scan s({"-onesky", "-onesky"});
  EXPECT_EXIT(
      {
        to_stderr();
        foreignargset(s.keywords, "onesky");
      },
      testing::ExitedWithCode(2),
              "%ForeignArgFind-E-onesky, keyword abbreviation not unique");
}

TEST(KeywordScanner, AbbreviationOnceAsPartOfALongerWordIsUnique) {
  // "-sil" occurs again only as the start of "-silly": not a keyword of its own.
  const std::string kw = field("-sil=2-silly=3", 256);
  EXPECT_EQ(foreigni4arg(kw, "silent", 0), 2);
  EXPECT_EQ(foreigni4arg(kw, "silly", 0), 3);
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

TEST(KeywordScannerDeathTest, MoreSlotsThanGivenStops) {
  std::vector<std::string> slots(2, std::string(8, ' '));
  std::string keywords(16, ' ');
  int n = 3;
  EXPECT_EXIT(foreignarg(std::vector<std::string>{"a"}, CBLANK, n, slots, keywords),
              testing::ExitedWithCode(2), "");
  std::array<double, 2> v{};
  n = 3;
  EXPECT_EXIT(foreignr8argn("-x=1", "x", 0, n, v), testing::ExitedWithCode(2), "");
}

}  // namespace
}  // namespace zelk
