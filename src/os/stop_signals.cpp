#include "os/stop_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "support/messages.h"
#include "support/text.h"

namespace zelk {
namespace {

// The life of a table entry. Only a free entry is filled, only a held one is removed; the handler
// takes a held entry by moving it to `removing`, so that nothing else touches it meanwhile.
enum SlotState : int { SLOT_FREE = 0, SLOT_FILLING = 1, SLOT_HELD = 2, SLOT_REMOVING = 3 };

struct StopSlot {
  std::atomic<int> state{SLOT_FREE};
  std::atomic<pid_t> owner{0};  // the process that registered the path
  char path[OS__STOP_PATH_MAX]{};
};

// Changes to the table in ordinary code are made under the mutex; the handler never takes it (it
// may have interrupted its holder) and works on the entry states alone.
struct StopTable {
  std::mutex mutex;
  std::array<StopSlot, OS__STOP_PATHS> slots{};
};

constinit StopTable TABLE;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the handler reads the table's states without locks");

// The message line of each stop signal, built at installation, and the exit status of a stop.
constexpr std::size_t STOP__LINE_ROOM = 256;
struct SignalLine {
  char text[STOP__LINE_ROOM]{};
  std::size_t size = 0;
};
constexpr std::size_t STOP__SIGNALS = std::size(STOP_SIGNALS);
constexpr std::array<std::string_view, STOP__SIGNALS> SIGNAL_NAMES = {"SIGTERM", "SIGINT",
                                                                       "SIGHUP", "SIGPIPE"};
constinit std::array<SignalLine, STOP__SIGNALS> LINES{};
constinit int EXIT_STATUS = 2;

// The stop hook that a held stop passes on to.
void (*NEXT_BEFORE_STOP)(int, std::string_view) = nullptr;

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : STOP_SIGNALS) sigaddset(&set, sig);
  return set;
}

// The layout of the entries that getdents64 delivers.
struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

bool dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes `path`: a file or link by unlink, a directory by unlinking the entries inside it (not
// directories within it) and then rmdir. System calls only, so that the handler may use it. A
// pass that removed something is followed by another from the start, in case the listing skipped
// an entry while entries were removed (at most STOP__PASSES passes).
void remove_path(const char* path) {
  if (::unlink(path) == 0 || errno != EISDIR) return;
  constexpr int STOP__PASSES = 4;
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    alignas(8) char buffer[4096];
    bool removed = true;
    for (int pass = 0; pass < STOP__PASSES && removed; ++pass) {
      removed = false;
      if (::lseek(fd, 0, SEEK_SET) != 0) break;
      long n;
      while ((n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < n;) {
          const auto* e = reinterpret_cast<const LinuxDirent64*>(buffer + at);
          if (!dot_or_dotdot(e->d_name) && ::unlinkat(fd, e->d_name, 0) == 0) removed = true;
          at += e->d_reclen;
        }
      }
    }
    ::close(fd);
  }
  ::rmdir(path);
}

void write_all(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

void on_stop_signal(int sig) {
  const pid_t me = ::getpid();
  if (static_cast<pid_t>(::syscall(SYS_gettid)) != me) {
    // Another thread: the main thread runs the stop (or holds it off while it ends on its own).
    const int saved = errno;
    ::syscall(SYS_tgkill, me, me, sig);
    errno = saved;
    return;
  }
  for (StopSlot& s : TABLE.slots) {
    if (s.owner.load(std::memory_order_relaxed) != me) continue;
    int held = SLOT_HELD;
    if (s.state.compare_exchange_strong(held, SLOT_REMOVING, std::memory_order_acquire)) {
      remove_path(s.path);
    }
  }
  for (std::size_t i = 0; i < STOP__SIGNALS; ++i) {
    if (STOP_SIGNALS[i] == sig) write_all(LINES[i].text, LINES[i].size);
  }
  ::_exit(EXIT_STATUS);
}

// The entry holding `path` for process `me`; REQUIRES: the table's mutex is held.
StopSlot* find_held(std::string_view path, pid_t me) {
  for (StopSlot& s : TABLE.slots) {
    if (s.state.load(std::memory_order_acquire) == SLOT_HELD &&
        s.owner.load(std::memory_order_relaxed) == me && std::string_view(s.path) == path) {
      return &s;
    }
  }
  return nullptr;
}

// A free entry, taken for filling; null when there is none. REQUIRES: the mutex is held.
StopSlot* take_free() {
  for (StopSlot& s : TABLE.slots) {
    int free = SLOT_FREE;
    if (s.state.compare_exchange_strong(free, SLOT_FILLING, std::memory_order_acquire)) return &s;
  }
  return nullptr;
}

// Frees the entries of other processes (inherited through fork) and those whose path is gone.
// REQUIRES: the mutex is held.
void make_room(pid_t me) {
  for (StopSlot& s : TABLE.slots) {
    if (s.state.load(std::memory_order_acquire) != SLOT_HELD) continue;
    struct stat st {};
    const bool gone = ::lstat(s.path, &st) != 0 && errno == ENOENT;
    if (s.owner.load(std::memory_order_relaxed) != me || gone) {
      int held = SLOT_HELD;
      s.state.compare_exchange_strong(held, SLOT_FREE, std::memory_order_release);
    }
  }
}

}  // namespace

StopHold stop_table_add(std::string_view path) {
  path = trimmed(path);
  if (path.empty() || path.size() >= OS__STOP_PATH_MAX) return StopHold::not_held;
  const pid_t me = ::getpid();
  {
    std::lock_guard<std::mutex> lock(TABLE.mutex);
    if (find_held(path, me) != nullptr) return StopHold::already_held;
    StopSlot* s = take_free();
    if (s == nullptr) {
      make_room(me);
      s = take_free();
    }
    if (s != nullptr) {
      std::memcpy(s->path, path.data(), path.size());
      s->path[path.size()] = '\0';
      s->owner.store(me, std::memory_order_relaxed);
      s->state.store(SLOT_HELD, std::memory_order_release);
      return StopHold::added;
    }
  }
  say("stop_table", "W", "#" + std::string(path), "not registered for removal");
  say_stop("stop_table", "E", "full",
           "all OS__STOP_PATHS = " + std::to_string(OS__STOP_PATHS) + " in use");
}

void stop_table_forget(std::string_view path) {
  path = trimmed(path);
  std::lock_guard<std::mutex> lock(TABLE.mutex);
  if (StopSlot* s = find_held(path, ::getpid())) {
    int held = SLOT_HELD;
    s->state.compare_exchange_strong(held, SLOT_FREE, std::memory_order_release);
  }
}

void stop_table_remove_all() {
  const pid_t me = ::getpid();
  std::lock_guard<std::mutex> lock(TABLE.mutex);
  for (StopSlot& s : TABLE.slots) {
    if (s.owner.load(std::memory_order_relaxed) != me) continue;
    int held = SLOT_HELD;
    if (s.state.compare_exchange_strong(held, SLOT_REMOVING, std::memory_order_acquire)) {
      remove_path(s.path);
      s.state.store(SLOT_FREE, std::memory_order_release);
    }
  }
}

bool stop_table_holds(std::string_view path) {
  std::lock_guard<std::mutex> lock(TABLE.mutex);
  return find_held(trimmed(path), ::getpid()) != nullptr;
}

void stop_signals_install(std::string_view routine) {
  EXIT_STATUS = say_exit_status("E");
  for (std::size_t i = 0; i < STOP__SIGNALS; ++i) {
    const std::string line =
        say_format(routine, "E", "signal", "stopped by " + std::string(SIGNAL_NAMES[i]));
    LINES[i].size = std::min(line.size(), STOP__LINE_ROOM);
    std::memcpy(LINES[i].text, line.data(), LINES[i].size);
  }
  struct sigaction action {};
  action.sa_handler = &on_stop_signal;
  action.sa_mask = stop_set();  // one stop at a time
  action.sa_flags = SA_RESTART;  // a thread that passed the signal on goes on as it was
  for (int sig : STOP_SIGNALS) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
}

namespace {

void hold_then_stop(int exit_status, std::string_view last_line) {
  const sigset_t set = stop_set();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (NEXT_BEFORE_STOP != nullptr) NEXT_BEFORE_STOP(exit_status, last_line);
}

}  // namespace

void stop_signals_hold_during_stops() {
  SayHooks hooks = say_install_hooks(SayHooks{});
  if (hooks.before_stop != &hold_then_stop) {
    NEXT_BEFORE_STOP = hooks.before_stop;
    hooks.before_stop = &hold_then_stop;
  }
  say_install_hooks(hooks);
}

StopSignalsHeld::StopSignalsHeld() {
  const sigset_t set = stop_set();
  ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

StopSignalsHeld::~StopSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace zelk
