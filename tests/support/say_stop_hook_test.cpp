// The stop hook of `say`: called once by the first stop, with the exit status and the last line
// the stopping message wrote, before the process ends; never by messages that do not stop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/run_program.h"
#include "support/messages.h"

namespace zelk {
namespace {

// The calls of the hook, written where the parent can read them: the child's standard output.
void note_stop(int exit_status, std::string_view last_line) {
  std::printf("[hook %d '%.*s']\n", exit_status, static_cast<int>(last_line.size()),
              last_line.data());
  std::fflush(stdout);
}

// A hook that stops again: the inner stop must not call it a second time.
void stop_again(int exit_status, std::string_view last_line) {
  note_stop(exit_status, last_line);
  say_stop("hook", "F", "again", "inner stop");
}

TEST(SayStopHook, CalledOnceWithTheLastLineOfTheStop) {
  struct Case {
    const char* what;
    void (*hook)(int, std::string_view);
    void (*body)();
    int status;
    const char* out;
  } const cases[] = {
      {"two-line error", note_stop,
       [] {
         say("r", "W", "warn", "goes on");
         say("r", "E", "x", "first#second");
       },
       2, "%r-W-warn, goes on\n%r-E-x, first\n-r-E-x, second\n[hook 2 '-r-E-x, second']\n"},
      {"stop status", note_stop, [] { say("r", "I", "Stop", "done"); }, 3,
       "%r-I-Stop, done\n[hook 3 '%r-I-Stop, done']\n"},
      {"blank message", note_stop, [] { say("r", "S", "stop", " "); }, 1, "[hook 1 '']\n"},
      {"hook that stops", stop_again, [] { say("r", "E", "x", "outer"); }, 4,
       "%r-E-x, outer\n[hook 2 '%r-E-x, outer']\n%hook-F-again, inner stop\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::ProgramResult r = test::run_in_child([&] {
      SayHooks hooks;
      hooks.before_stop = c.hook;
      say_install_hooks(hooks);
      c.body();
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
}  // namespace zelk
