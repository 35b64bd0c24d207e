// The stop table and the stop signals: what is registered is removed (a directory with what lies
// in it), by a stop and by each stop signal, in the process that registered it only; the
// message line and exit status of a signal; an ignored signal stays ignored; a signal that
// reaches another thread is run by the main thread; a stop under way is not cut short; the
// table's capacity.
#include "os/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/os_hooks.h"
#include "os_test_util.h"
#include "support/messages.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

struct ChildResult {
  int status = -1;  // exit status, -1 when the child did not exit normally
  std::string out;  // its standard output
};

// Runs `body` in a child process with its standard output captured; the child ends with 99 when
// `body` returns.
template <typename Body>
ChildResult in_child(const Body& body) {
  ChildResult r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    body();
    std::fflush(stdout);
    _exit(99);
  }
  close(fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) r.out.append(buffer, std::size_t(n));
  close(fds[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return r;
}

// A directory holding a file and a subdirectory with a file: what a private temporary directory
// holds while a map is written (the subdirectory stands for anything unexpected).
std::string filled_dir(const TempDir& t, const std::string& name) {
  const std::string d = t.mkdir(name);
  std::ofstream(d + "/map.fts.gz") << "partial";
  fs::create_directories(d + "/inner");
  return d;
}

TEST(StopTable, HoldsOnceForgetsAndRemovesFilesAndDirectories) {
  TempDir t;
  const std::string file = t.touch("c2m1_list.lst");
  const std::string dir = filled_dir(t, ".tmp_h_1_abcdef");
  const std::string kept = t.touch("kept.txt");
  EXPECT_EQ(stop_table_add(file), StopHold::added);
  EXPECT_EQ(stop_table_add(file + "   "), StopHold::already_held);  // trimmed, held once
  EXPECT_EQ(stop_table_add(dir), StopHold::added);
  EXPECT_EQ(stop_table_add(kept), StopHold::added);
  stop_table_forget(kept);
  EXPECT_FALSE(stop_table_holds(kept));
  EXPECT_EQ(stop_table_add(std::string(OS__STOP_PATH_MAX, 'x')), StopHold::not_held);
  EXPECT_EQ(stop_table_add(""), StopHold::not_held);

  // A forked child never removes what its parent registered.
  const ChildResult child = in_child([] { stop_table_remove_all(); });
  EXPECT_EQ(child.status, 99);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::exists(dir));

  stop_table_remove_all();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(dir + "/map.fts.gz"));
  EXPECT_TRUE(fs::exists(dir + "/inner"));  // a directory within is left, and so is its parent
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(stop_table_holds(file));
  EXPECT_FALSE(stop_table_holds(dir));
}

TEST(StopTable, GonePathsMakeRoomAndAFullTableStopsTheRun) {
  TempDir t;
  // A table full of existing paths of this process: one more stops the run with the capacity
  // named, and the stop removes them all. (The child's entries inherited from this process make
  // room: they are not its own.)
  const ChildResult full = in_child([&] {
    os_install_message_hooks();
    for (int i = 0; i <= OS__STOP_PATHS; ++i) stop_table_add(t.touch("f" + std::to_string(i)));
  });
  EXPECT_EQ(full.status, 2);
  const std::string last = "%stop_table-E-full, all OS__STOP_PATHS = 32 in use\n";
  ASSERT_GE(full.out.size(), last.size()) << full.out;
  EXPECT_EQ(full.out.substr(full.out.size() - last.size()), last);
  EXPECT_EQ(full.out.rfind("%stop_table-W-", 0), 0u) << full.out;  // naming the path
  // The one that found no room stays: it was never registered.
  EXPECT_EQ(t.count(), 1u);
  fs::remove(t.dir() + "f32");

  // Files removed (or renamed away) by their makers make room.
  stop_table_remove_all();  // whatever earlier tests left held
  for (int i = 0; i < OS__STOP_PATHS; ++i) {
    ASSERT_EQ(stop_table_add(t.touch("f" + std::to_string(i))), StopHold::added);
  }
  for (int i = 0; i < OS__STOP_PATHS; ++i) fs::remove(t.dir() + "f" + std::to_string(i));
  for (int i = 0; i < OS__STOP_PATHS; ++i) {
    EXPECT_EQ(stop_table_add(t.touch("g" + std::to_string(i))), StopHold::added);
  }
  stop_table_remove_all();
  EXPECT_EQ(t.count(), 0u);
}

struct SignalCase {
  int sig;
  const char* line;
};
const SignalCase SIGNAL_CASES[] = {
    {SIGTERM, "%zelk_qorm-E-signal, stopped by SIGTERM"},
    {SIGINT, "%zelk_qorm-E-signal, stopped by SIGINT"},
    {SIGHUP, "%zelk_qorm-E-signal, stopped by SIGHUP"},
    {SIGPIPE, "%zelk_qorm-E-signal, stopped by SIGPIPE"},
};

TEST(StopSignals, EachSignalRemovesWhatIsRegisteredReportsAndExitsWith2) {
  for (const SignalCase& c : SIGNAL_CASES) {
    SCOPED_TRACE(c.line);
    TempDir t;
    const std::string file = t.touch("LNXfind1_1_12345678901234.tmp");
    const std::string dir = filled_dir(t, ".tmp_h_1_abcdef");
    fs::remove(dir + "/inner");
    const std::string other = t.touch("not_registered.txt");
    const ChildResult r = in_child([&] {
      stop_signals_install("zelk_qorm");
      stop_table_add(file);
      stop_table_add(dir);
      std::printf("before\n");
      std::fflush(stdout);
      raise(c.sig);
      std::printf("not reached\n");
    });
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "before\n" + std::string(c.line) + "\n");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::exists(other));
  }
}

TEST(StopSignals, AnIgnoredSignalStaysIgnored) {
  const ChildResult r = in_child([] {
    signal(SIGINT, SIG_IGN);
    stop_signals_install("zelk_qorm");
    raise(SIGINT);
    std::printf("went on\n");
    std::fflush(stdout);
    raise(SIGTERM);
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "went on\n%zelk_qorm-E-signal, stopped by SIGTERM\n");
}

// A thread that raises SIGTERM at itself once the byte on `fd` arrives.
void* raise_term_when_told(void* fd) {
  char go = 0;
  if (read(*static_cast<int*>(fd), &go, 1) == 1) raise(SIGTERM);
  return nullptr;
}

TEST(StopSignals, ASignalOnAnotherThreadIsRunByTheMainThread) {
  TempDir t;
  const std::string file = t.touch("scratch.tmp");
  const ChildResult r = in_child([&] {
    stop_signals_install("zelk_qorm");
    stop_table_add(file);
    int fds[2];
    if (pipe(fds) != 0) return;
    pthread_t thread;
    pthread_create(&thread, nullptr, &raise_term_when_told, &fds[0]);  // signals not held
    {
      // While the main thread holds the signals off, the other thread's signal waits for it.
      StopSignalsHeld held;
      if (write(fds[1], "x", 1) != 1) return;
      pthread_join(thread, nullptr);
      std::printf("joined, file %s\n", fs::exists(file) ? "there" : "gone");
      std::fflush(stdout);
    }
    std::printf("not reached\n");
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "joined, file there\n%zelk_qorm-E-signal, stopped by SIGTERM\n");
  EXPECT_FALSE(fs::exists(file));
}

// A stop hook that takes a while and meets a signal on its way: the hook of a provenance record.
void hook_meeting_a_signal(int exit_status, std::string_view last_line) {
  raise(SIGTERM);
  std::printf("hook done: %d, %.*s\n", exit_status, static_cast<int>(last_line.size()),
              last_line.data());
}

TEST(StopSignals, AStopUnderWayEndsAsItBegan) {
  TempDir t;
  const std::string file = t.touch("scratch.tmp");
  const ChildResult r = in_child([&] {
    os_install_message_hooks();
    stop_signals_install("zelk_qorm");
    SayHooks hooks = say_install_hooks(SayHooks{});
    hooks.before_stop = &hook_meeting_a_signal;
    say_install_hooks(hooks);
    stop_signals_hold_during_stops();
    stop_signals_hold_during_stops();  // twice is once
    stop_table_add(file);
    say("zelk_qorm", "S", "Stop", "All done");
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "%zelk_qorm-S-Stop, All done\nhook done: 1, %zelk_qorm-S-Stop, All done\n");
  EXPECT_FALSE(fs::exists(file));  // the stop's own release removed it
}

}  // namespace
}  // namespace zelk
