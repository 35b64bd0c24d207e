// What a user sees from the command line: usage text, version answers and the early stops.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace zelk {
namespace {

using test::run_program;

// Runs zelk_qorm with arguments that end it before any mapping and checks its exit status and
// printed text. The fixture gives each test its own scratch directory, puts it in TUB and TEMP
// before the test body runs, and deletes it afterwards. The tests then compare whole outputs, the
// layout of the usage text, or a single expected message.
class Cli : public testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path& base = test::scratch_root();
    // Process id plus test name keeps tests apart when several test processes share the scratch
    // root.
    dir_ = base /
           ("zelk_cli_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    setenv("TUB", dir_.c_str(), 1);
    setenv("TEMP", dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// Answers and early stops that are the whole output of a run.
TEST_F(Cli, ShortRunsAnswerOrStopWithTheirMessage) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool without_tub;  // $TUB unset: no default destination either
    // Not the usual shell convention: in these rows 1 is a stop with success, 2 a stop on an
    // error, and 0 comes only from -dumpversion.
    int status;
    const char* out;
  };
  const Case cases[] = {
      {"-dumpversion prints the number alone", {"-dumpversion"}, false, 0, "7.06\n"},
      {"-version stops with success", {"-version"}, false, 1, "%zelk_qorm-S-Stop, Version 7.06\n"},
      {"no arguments asks for times", {}, false, 2,
       "%zelk_qorm-E-times, please, specify begin and end time\n"
       "-zelk_qorm-E-times, type \"zelk_qorm -help\" for more info\n"},
      {"a repeated keyword stops", {"-camera=1", "-camera=2"}, false, 2,
       "%ForeignArgFind-E-camera, keyword abbreviation not unique\n"},
      {"a missing source stops even a help request", {"-help", "-source=/nonexistent/frames"},
       false, 2, "%zelk_foreign-E-/nonexistent/frames, source does not exist\n"},
      {"a missing destination stops", {"-destination=/nonexistent/maps"}, true, 2,
       "%zelk_foreign-E-/nonexistent/maps, destination does not exist\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.without_tub) unsetenv("TUB");
    auto r = run_program("zelk_qorm", c.args);
    // Set again after every row, so a row that ran without TUB does not change the rows after it.
    setenv("TUB", dir_.c_str(), 1);
    EXPECT_EQ(r.status, c.status);
    // Exact match, so one extra line of output fails the row.
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Cli, HelpWritesTheUsageText) {
  auto r = run_program("zelk_qorm", {"-help"});
  EXPECT_EQ(r.status, 1);
  std::istringstream in(r.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 33u);
  EXPECT_EQ(lines[0], "   zelk_qorm                          ");
  EXPECT_EQ(lines[1], "      <pattern_file>                  ");
  EXPECT_EQ(lines[2], "      -start_time=<start_time>       YYYY_DOY_hhmmss, orbit nr");
  EXPECT_EQ(lines[4], "      -camera=<1,2,3>                 ");
  EXPECT_EQ(lines[25], "      -avoidmoon                     same as -avoidmoon=-42,42,-6.5,6.5");
  EXPECT_EQ(lines[29], "      -keepglitches                  suppress glitch removal (CR,space debris)");
  EXPECT_EQ(lines[30], "      -c3mask=<0,1>                  cal pattern without/with \"bad-pixel\" mask");
  EXPECT_EQ(lines[31], "      -break=<n>                     make skymaps after processing <n> frames");
  EXPECT_EQ(lines[32], "%zelk_qorm-S-Stop, End syntax");
  // Every second column starts in column 38.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    // Must be fatal, since the checks below read indices 36 and 37.
    ASSERT_GE(lines[i].size(), 38u);
    EXPECT_EQ(lines[i][36], ' ');
    // A blank passes too: lines without an explanation are padded to this column.
    EXPECT_NE(lines[i][37], '\0');
  }
}

TEST_F(Cli, GarbageCameraStopsCleanly) {
  auto r = run_program("zelk_qorm", {"-camera=x"});
  // No times are given either, and the stop expected here is the one for the missing times.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("%zelk_qorm-E-times"), std::string::npos);
}

}  // namespace
}  // namespace zelk
