/*
 * Checks what os_install_message_hooks adds to the message output. A clock that was installed
 * before it stays in use, file names are shortened by a matching environment variable, and a
 * message that stops the run releases scratch files.
 */
#include "os/os_hooks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "os/handle_pool.h"
#include "os/stop_signals.h"
#include "os_test_util.h"
#include "support/messages.h"

namespace zelk {
namespace {

using test::EnvVar;
using test::TempDir;

std::string stamp(std::string_view format) { return "T" + std::string(format); }

TEST(OsHooks, KeepTheClockAndShortenFileNames) {
  SayHooks before = say_install_hooks(SayHooks{});
  SayHooks clock;
  clock.local_time = &stamp;
  say_install_hooks(clock);
  os_install_message_hooks();
  EnvVar root("ZELKTEST_HOOKROOT", "/zhook/root");
  std::string lines = say_format("r", "I", "#/zhook/root/a/b.fts", "is file") +
                      say_format("r", "I", "<hh>", "at");
  // The clock gets the text between the angle brackets, so <hh> becomes T plus hh, proof that
  // stamp still answers.
  EXPECT_EQ(lines, "%r-I-$ZELKTEST_HOOKROOT/a/b.fts, is file\n%r-I-Th, at\n");
  // Installing returns the hooks it replaces, so one call restores the earlier state and hands
  // over the merged set.
  SayHooks mine = say_install_hooks(before);
  EXPECT_EQ(mine.local_time, &stamp);
  EXPECT_NE(mine.close_all, nullptr);
}

TEST(OsHooks, AStopReleasesScratchFiles) {
  TempDir t;
  std::string scratch = t.touch("scratch.tmp");
  std::string handed = t.touch("handed.lst");
  EXPECT_EXIT(
      {
        os_install_message_hooks();
        int h = igetlun(scratch);
        iscratchlun(h);
        // Handed on by its maker and not yet taken by its reader: only the stop table has it.
        stop_table_add(handed);
        say("r", "E", "stop", "bye");
      },
      testing::ExitedWithCode(2), "");
  EXPECT_FALSE(std::filesystem::exists(scratch));
  EXPECT_FALSE(std::filesystem::exists(handed));
}

}  // namespace
}  // namespace zelk
