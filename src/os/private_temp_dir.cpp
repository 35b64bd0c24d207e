#include "os/private_temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "os/stop_signals.h"
#include "os/unique_name.h"

namespace zelk {
namespace {

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string with_slash(const std::string& dir) {
  if (dir.empty()) return "./";
  return dir.back() == '/' ? dir : dir + "/";
}

// fsync of a file or directory opened read-only (enough for fsync on Linux).
int sync_path(const std::string& path, int extra_flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | extra_flags);
  if (fd < 0) return errno;
  int err = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

// A process of this host that no longer exists (and is not this one).
bool process_gone(long pid) {
  // kill takes 0 and negative ids as process groups, so they are refused first.
  if (pid <= 0 || pid > INT_MAX || pid == static_cast<long>(::getpid())) return false;
  // Signal 0 sends nothing and only tests for existence. EPERM means the process lives under
  // another user, so ESRCH alone counts as gone.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

std::string temp_host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  std::string host(name);
  for (char& c : host) {
    if (!host_char(c)) c = '-';
  }
  return host;
}

int make_private_temp_dir(const std::string& dir, std::string& made) {
  std::string templ = with_slash(dir) + std::string(OS__TEMP_DIR_PREFIX) + temp_host_name() +
                      "_" + std::to_string(static_cast<long>(::getpid())) + "_XXXXXX";
  // The name is known only once the directory exists: made and registered with the stop
  // signals held, so that no signal falls between the two.
  StopSignalsHeld held;
  if (::mkdtemp(templ.data()) == nullptr) return errno;
  stop_table_add(templ);
  made = templ;
  return 0;
}

bool parse_private_temp_dir(std::string_view name, std::string& host, long& pid) {
  if (!name.starts_with(OS__TEMP_DIR_PREFIX)) return false;
  name.remove_prefix(OS__TEMP_DIR_PREFIX.size());
  // host "_" pid "_" six characters of mkdtemp; the host holds no "_".
  const std::size_t a = name.find('_');
  if (a == std::string_view::npos) return false;
  const std::size_t b = name.find('_', a + 1);
  if (b == std::string_view::npos || name.find('_', b + 1) != std::string_view::npos) return false;
  // ".tmp_node-1_4711_aB3xYz" gives a = 6 and b = 11 after the prefix is cut, so host "node-1",
  // process id 4711 and six characters left.
  const std::string_view h = name.substr(0, a), p = name.substr(a + 1, b - a - 1);
  // At most nine digits keep stol within a 32-bit long.
  if (h.empty() || name.size() - b - 1 != 6 || !all_digits(p) || p.size() > 9) return false;
  for (char c : h) {
    if (!host_char(c)) return false;
  }
  host = std::string(h);
  pid = std::stol(std::string(p));
  return true;
}

int remove_private_temp_dir(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    ::unlinkat(fd, e->d_name, 0);  // a directory inside stays, and so does this one
  }
  ::closedir(d);
  if (::rmdir(path.c_str()) != 0) return errno;
  stop_table_forget(path);
  return 0;
}

std::vector<std::string> remove_stale_temp_dirs(const std::string& dir) {
  const std::string folder = with_slash(dir);
  const uid_t me = ::geteuid();
  const auto mine = [&](const std::string& path, bool directory) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_uid == me &&
           (directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
  };
  // The scratch files are listed before the private directories: a run makes its directory
  // before its scratch files, so every file seen here has its maker's directory seen below.
  struct Scratch {
    std::string path;
    long pid;
  };
  std::vector<Scratch> files;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const long pid = scratch_name_pid(e->d_name);
      if (pid > 0) files.push_back({folder + e->d_name, pid});
    }
    ::closedir(d);
  }
  struct Run {
    std::string path;
    long pid;
  };
  std::vector<Run> stale;
  std::vector<long> elsewhere;  // process ids of private directories of other hosts
  const std::string host = temp_host_name();
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return {};
  while (const dirent* e = ::readdir(d)) {
    std::string h;
    long pid = 0;
    if (!parse_private_temp_dir(e->d_name, h, pid)) continue;
    if (h != host) {
      elsewhere.push_back(pid);
    } else if (process_gone(pid) && mine(folder + e->d_name, true)) {
      stale.push_back({folder + e->d_name, pid});
    }
  }
  ::closedir(d);

  std::vector<std::string> removed;
  for (const Run& run : stale) {
    std::vector<std::string> left;
    for (const Scratch& f : files) {
      if (f.pid == run.pid && mine(f.path, false)) left.push_back(f.path);
    }
    // The same process id on another host: whose the files are cannot be told, so the files
    // and this directory, which speaks for them, wait until that host's directory is gone.
    if (!left.empty() &&
        std::find(elsewhere.begin(), elsewhere.end(), run.pid) != elsewhere.end()) {
      continue;
    }
    for (const std::string& f : left) {
      if (::unlink(f.c_str()) == 0) removed.push_back(f);
    }
    if (remove_private_temp_dir(run.path) == 0) removed.push_back(run.path);
  }
  return removed;
}

int mark_scratch_folder(const std::string& dir, std::string& mark,
                        std::vector<std::string>& removed) {
  removed = remove_stale_temp_dirs(dir);
  return make_private_temp_dir(dir, mark);
}

// The data is flushed before the rename, so the final name does not appear ahead of its content on
// disk. If the last step fails, the file already stands under `target`.
int publish_file(const std::string& path, const std::string& target, std::string& step) {
  step = "fsync";
  if (const int err = sync_path(path, 0)) return err;
  step = "rename";
  if (std::rename(path.c_str(), target.c_str()) != 0) return errno;
  step = "fsync of the directory";
  const std::size_t slash = target.rfind('/');
  // Keeping the slash makes the folder of "/x" come out as "/" rather than empty.
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  return sync_path(folder, O_DIRECTORY);
}

std::string system_reason(int err) {
  if (err == 0) return "reason unknown";
  return std::strerror(err);
}

}  // namespace zelk
