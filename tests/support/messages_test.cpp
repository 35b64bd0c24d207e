#include "support/messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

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

// Stand-ins for the services of higher layers: they show what `say` hands them.
std::string fake_shorten(std::string_view path) {
  std::string out = "LOG:";
  out.append(path.substr(3));
  return out;
}
std::string fake_time(std::string_view format) {
  std::string out = "[";
  out.append(format);
  out.push_back(']');
  return out;
}
void fake_close_all() { std::fputs("all files closed\n", stderr); }

TEST(Say, FileAndTimeStatusesUseTheHooks) {
  SayHooks hooks;
  hooks.shorten_file = fake_shorten;
  hooks.local_time = fake_time;
  const SayHooks old = say_install_hooks(hooks);
  const LineCase cases[] = {
      // "#": the rest is a file name, shown in its shortened form
      {"r", "I", "#/a/b.fts", "text", "%r-I-LOG:b.fts, text\n"},
      {"r", "I", "#/a/b.fts  ", "x#y", "%r-I-LOG:b.fts, x\n-r-I-LOG:b.fts, y\n"},
      // "<format>": the local time in the format, exactly as wide as the format
      {"r", "I", "<hh:mm>", "text", "%r-I-[hh:m, text\n"},
      {"r", "I", "<time>", "text", "%r-I-[YYYY/MN/DD hh:mm:s, text\n"},
      {"", "", "<hh>", "text", "%[h, text\n"},
      // neither: the status as given
      {"r", "I", "<hh", "text", "%r-I-<hh, text\n"},
      {"r", "I", "a#b", "text", "%r-I-a#b, text\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(say_format(c.routine, c.severity, c.status, c.message), c.lines);
  }
  // A stamp shorter than its format is padded to the format's width.
  hooks.local_time = [](std::string_view) { return std::string("12"); };
  say_install_hooks(hooks);
  EXPECT_EQ(say_format("r", "I", "<hh:mm>", "text"), "%r-I-12   , text\n");
  say_install_hooks(old);
}

// The prefix is cut at column 80 too: what no longer starts before column 80 is left out.
TEST(Say, PrefixAtTheLineEnd) {
  struct Case {
    std::size_t routine;  // length of the routine name
    const char* message;
    const char* rest;  // the line after "%" and the routine name
  };
  const Case cases[] = {
      {79, "x", ""},       // "-" is cut
      {78, "x", "-"},      // severity, status, blank and text are cut
      {76, "x", "-I-"},    // the status does not start in column 80
      {74, "xyz", "-I-s,"},  // the blank and the text are cut
      {72, "xyz", "-I-s, x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.routine);
    const std::string routine(c.routine, 'r');
    EXPECT_EQ(say_format(routine, "I", "s", c.message), "%" + routine + c.rest + "\n");
  }
}

TEST(Say, CutsAtColumn80) {
  std::string text(200, 'x');
  std::string out = say_format("r", "I", "s", text);
  EXPECT_EQ(out.size(), 81u);
}

// Sets the line width for one test and puts back the previous one when it ends.
class LineWidth {
 public:
  explicit LineWidth(int columns) : previous_(say_set_line_width(columns)) {}
  ~LineWidth() { say_set_line_width(previous_); }
  LineWidth(const LineWidth&) = delete;
  LineWidth& operator=(const LineWidth&) = delete;

 private:
  int previous_;
};

// The width is a process setting: 0 writes lines whole (every piece, and a prefix longer than
// 80 columns), another width cuts there, and 80 is the width until a program sets one.
TEST(Say, LineWidthSetting) {
  EXPECT_EQ(say_set_line_width(80), 80) << "80 until a program sets another width";
  const std::string path = "/data/campaigns/" + std::string(120, 'p') + "/tasks.txt";
  const std::string routine(90, 'r');
  struct Case {
    int width;
    std::string routine;
    std::string message;
    std::string lines;
  };
  const Case cases[] = {
      {0, "zelk_campaign", path + " is missing",
       "%zelk_campaign-E-s, " + path + " is missing\n"},
      {0, "r", "first " + path + "#second " + path,
       "%r-E-s, first " + path + "\n-r-E-s, second " + path + "\n"},
      {0, routine, "x", "%" + routine + "-E-s, x\n"},
      {-1, "r", std::string(200, 'x'), "%r-E-s, " + std::string(200, 'x') + "\n"},
      {80, "r", std::string(200, 'x'), "%r-E-s, " + std::string(72, 'x') + "\n"},
      {80, routine, "x", "%" + routine.substr(0, 79) + "\n"},
      {12, "r", "abcdef#ghijk", "%r-E-s, abcd\n-r-E-s, ghij\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " " + c.message.substr(0, 20));
    LineWidth width(c.width);
    EXPECT_EQ(say_format(c.routine, "E", "s", c.message), c.lines);
  }
  // Each case put its width back.
  EXPECT_EQ(say_set_line_width(80), 80);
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

// say_stop writes, releases and ends exactly as say does for a stopping message.
TEST(SayDeathTest, SayStopEndsAsSayDoes) {
  struct Case {
    const char* severity;
    const char* status;
    int exit_status;
    const char* lines;
  };
  const Case cases[] = {
      {"E", "s", 2, "^%r-E-s, the end\n-r-E-s, second line\nall files closed\n$"},
      {"F", "s", 4, "^%r-F-s, the end\n-r-F-s, second line\nall files closed\n$"},
      {"S", "Stop", 1, "^%r-S-Stop, the end\n-r-S-Stop, second line\nall files closed\n$"},
      {"I", "Stop", 3, "^%r-I-Stop, the end\n-r-I-Stop, second line\nall files closed\n$"},
  };
  SayHooks hooks;
  hooks.close_all = fake_close_all;
  const SayHooks old = say_install_hooks(hooks);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.severity) + " " + c.status);
    EXPECT_EXIT(
        {
          dup2(2, 1);
          say_stop("r", c.severity, c.status, "the end#second line");
        },
        testing::ExitedWithCode(c.exit_status), c.lines);
  }
  say_install_hooks(old);
}

// Every open file is released before the process ends, after the message is out; messages
// that do not stop release nothing.
TEST(SayDeathTest, StopsCloseAllFilesFirst) {
  SayHooks hooks;
  hooks.close_all = fake_close_all;
  const SayHooks old = say_install_hooks(hooks);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        say("r", "E", "s", "the end");
      },
      testing::ExitedWithCode(2), "%r-E-s, the end\nall files closed\n");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        say("r", "W", "STOPPED", "");
      },
      testing::ExitedWithCode(0), "^all files closed\n$");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        say("r", "W", "s", "goes on");
        std::fflush(stdout);
        std::exit(7);
      },
      testing::ExitedWithCode(7), "^%r-W-s, goes on\n$");
  say_install_hooks(old);
}

// A failed allocation or another exception caught at the top of a program stops through the
// same path: the message line out first, then every file released, exit status 2. A routine
// name too long for the line is cut, the line still ends where the text ends.
TEST(SayDeathTest, OutOfMemoryAndExceptionStops) {
  SayHooks hooks;
  hooks.close_all = fake_close_all;
  const SayHooks old = say_install_hooks(hooks);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        say_stop_no_memory("zelk_qorm");
      },
      testing::ExitedWithCode(2), "^%zelk_qorm-E-memory, not enough memory\nall files closed\n$");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        say_stop_no_memory(std::string(100, 'r'));
      },
      testing::ExitedWithCode(2), "^%r{51}-E-memory, not enough memory\nall files closed\n$");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        say_stop_exception("zelk_sim", "vector::reserve");
      },
      testing::ExitedWithCode(2), "^%zelk_sim-E-exception, vector::reserve\nall files closed\n$");
  say_install_hooks(old);
}

}  // namespace
}  // namespace zelk
