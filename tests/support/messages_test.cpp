#include "support/messages.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

struct LineCase {
  const char* routine;
  const char* severity;
  const char* status;
  const char* message;
  const char* lines;
};

TEST(Say, FormatsLines) {
  const LineCase cases[] = {
      {"zelk_qorm", "E", "times", "please, specify begin and end time#type ...",
       "%zelk_qorm-E-times, please, specify begin and end time\n-zelk_qorm-E-times, type ...\n"},
      {"ForeignArgFind", "E", "sil", "keyword abbreviation not unique",
       "%ForeignArgFind-E-sil, keyword abbreviation not unique\n"},
      {"routine", "", "", "text", "%routine- text\n"},
      {"r", "I", "s", "#first", "-r-I-s, first\n"},
      {"r", "e", "s", "x", "%r-e-s, x\n"},
      {"", "", "", "plain text", "plain text\n"},
      {"r", "W", "s", "   ", ""},
      {"", "", "... fts", "library text", "%... fts, library text\n"},
      {"r", "I", "s", "a##b", "%r-I-s, a\n-r-I-s, b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(say_format(c.routine, c.severity, c.status, c.message), c.lines);
  }
}

TEST(Say, CutsAtColumn80) {
  std::string text(200, 'x');
  std::string out = say_format("r", "I", "s", text);
  EXPECT_EQ(out.size(), 81u);
}

TEST(Say, ExitStatusOfSeverity) {
  EXPECT_EQ(say_exit_status("W"), 0);
  EXPECT_EQ(say_exit_status("S"), 1);
  EXPECT_EQ(say_exit_status("e"), 2);
  EXPECT_EQ(say_exit_status("I"), 3);
  EXPECT_EQ(say_exit_status("F"), 4);
  EXPECT_EQ(say_exit_status(" "), 1);
  EXPECT_EQ(say_exit_status("Q"), 1);
  EXPECT_TRUE(say_stops("I", "stop"));
  EXPECT_FALSE(say_stops("I", "sto"));
}

TEST(SayDeathTest, StoppingSeverities) {
  EXPECT_EXIT(say("r", "e", "s", "x"), testing::ExitedWithCode(2), "");
  EXPECT_EXIT(say("r", "I", "stop", "x"), testing::ExitedWithCode(3), "");
  EXPECT_EXIT(say("r", "F", "s", ""), testing::ExitedWithCode(4), "");
}

}  // namespace
}  // namespace zelk
