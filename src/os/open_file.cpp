#include "os/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "os/ask.h"
#include "os/file_search.h"
#include "os/file_name_parts.h"
#include "os/handle_pool.h"
#include "os/logical_names.h"
#include "os/regular_input.h"
#include "os/unique_name.h"
#include "support/messages.h"
#include "support/text.h"

namespace zelk {
namespace {

bool ends_with_gz(std::string_view s) {
  return s.size() >= 3 && s.substr(s.size() - 3) == ".gz";
}

// Opens a file by descriptor flags and wraps it in a stream; errno tells why on failure, or is
// 0 with `refused` saying why when the name is not a regular file. Only regular files are
// opened: a file to read is checked before its open (open_regular_input), any other open does
// not wait (O_NONBLOCK) and its descriptor is checked after it.
std::FILE* open_stream(const std::string& name, int flags, const char* mode,
                       std::string& refused) {
  int fd = -1;
  if (flags == O_RDONLY) {
    fd = open_regular_input(name, refused);
  } else {
    fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd >= 0 && !fd_is_regular(fd, refused)) {
      const int e = errno;
      ::close(fd);
      errno = e;
      fd = -1;
    } else if (fd >= 0) {
      const int fl = ::fcntl(fd, F_GETFL);
      if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
  }
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, mode);
  if (f == nullptr) {
    int e = errno;
    ::close(fd);
    errno = e;
  }
  return f;
}

}  // namespace

int iosdeletefile(std::string_view file) {
  std::string name(trimmed(file));
  if (name.empty()) return 0;
  return ::unlink(name.c_str()) == 0 ? 1 : 0;
}

// Changes `dir` in place, trimmed and with a closing "/", even when the answer is 0.
int ioscheckdirectory(std::string& dir) {
  dir = std::string(trimmed(dir));
  if (dir.empty()) return 0;
  if (dir.back() != '/') dir += '/';
  // Checked without changing the working directory: a directory we may enter.
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  return ::access(dir.c_str(), X_OK) == 0 ? 1 : 0;
}

int iosgunzip(std::string_view file, std::string& unzipped) {
  std::string name(trimmed(file));
  isetfilespec(name);
  std::string nametype = getfilespec(4, 5);
  if (!ends_with_gz(nametype)) return 0;
  std::string temp = getlogical("TEMP");
  if (temp.empty()) return 0;
  if (temp.back() != '/') temp += '/';
  std::string copy =
      temp + "_tmp_" + private_tag() + "_" + nametype.substr(0, nametype.size() - 3);

  std::string refused;
  const int in_fd = open_regular_input(name, refused);
  if (in_fd < 0) return 0;
  gzFile in = gzdopen(in_fd, "rb");
  if (in == nullptr) {
    ::close(in_fd);
    return 0;
  }
  int fd = create_private_file(copy);
  if (fd < 0) {
    gzclose(in);
    return 0;
  }
  std::array<char, 1 << 16> buf;
  bool ok = true;
  bool first = true;
  for (;;) {
    int n = gzread(in, buf.data(), static_cast<unsigned>(buf.size()));
    if (n < 0) {
      ok = false;
      break;
    }
    // A file that is not in gzip form is not passed through as if it were.
    if (first && gzdirect(in)) {
      ok = false;
      break;
    }
    first = false;
    if (n == 0) break;
    if (::write(fd, buf.data(), static_cast<std::size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  if (gzclose(in) != Z_OK) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(copy.c_str());
    return 0;
  }
  unzipped = copy;
  return 1;
}

int iopenfile(int options, std::string_view file, int recl) {
  std::string name(trimmed(file));
  int handle = igetlun(name);
  if (handle == 0) return 0;

  bool sequential = options & OPEN__SEQUENTIAL;
  bool append = !sequential && (options & OPEN__APPEND);
  bool direct = !sequential && !append;
  bool created = options & (OPEN__NEW | OPEN__SCRATCH);
  if (append && (created || (options & OPEN__NORECL))) {
    append = false;  // sequential
    direct = false;
  }
  long bytes = (options & OPEN__RECLBYTES) ? recl : 4L * recl;
  std::FILE* f = nullptr;
  std::string refused;
  errno = 0;
  if (direct && recl <= 0) {
    errno = EINVAL;
  } else if (options & OPEN__SCRATCH) {
    f = std::tmpfile();
  } else if (options & OPEN__NEW) {
    f = open_stream(name, O_RDWR | O_CREAT | O_EXCL, "w+", refused);
  } else if (options & OPEN__UNKNOWN) {
    // Written from its start: an existing file is emptied, a missing one created. A symbolic link
    // placed under the name is not followed.
    f = open_stream(name, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, "w+", refused);
  } else if (append) {
    f = open_stream(name, O_WRONLY | O_APPEND, "a", refused);
  } else {
    f = open_stream(name, O_RDONLY, "r", refused);
  }
  if (f == nullptr) {
    int status = errno;
    ifreelun(handle);
    say("iOpenFile", "W", name,
        status == 0 && !refused.empty() ? refusal_lines(refused)
                                        : "error status " + std::to_string(status));
    return 0;
  }
  lun_attach(handle, f, direct ? bytes : 0);
  return handle;
}

bool bopenfile(int options, int& handle, std::string& file, int recl) {
  handle = 0;
  FileSpecParts saved;
  ifilestructure(0, saved);
  const std::string caller = file;
  std::string name(trimmed(file));

  bool create = options & OPEN__NEW;
  const char* status = create ? "NEW" : (options & OPEN__UNKNOWN) ? "???" : "OLD";
  if (name.empty()) {
    if (options & OPEN__NAMED) {
      say_stop("bOpenFile", "E", "Try", "input requested, but no file specified");
    }
    // Every open of the program names its file, so a batch run never gets here. The default
    // would be the last file opened (DEF_FILE), a process symbol that Linux does not keep.
    std::array<char, 1> def_file{};
    igetsymbol("DEF_FILE", def_file);
    std::string answer;
    askchar(std::string(status) + " data file (0=STOP)", answer);
    name = std::string(trimmed(answer));
    if (name == "0") name.clear();
  }
  if (!name.empty() && !(options & OPEN__QUIET)) say("bOpenFile", "I", "#" + name, status);

  bool ok = !name.empty();
  int open_options = options;
  if (ok && !((options & OPEN__NAMED) && (options & OPEN__ASGIVEN))) {
    std::string found;
    int r = isearch((options & OPEN__UNKNOWN) ? SEARCH__NEW_QUIET : SEARCH__NEW, name, found);
    if (r == 1) {
      name = found;
    } else if (r == 0 && (options & (OPEN__NEW | OPEN__UNKNOWN))) {
      name = found;
      create = true;
      open_options |= OPEN__NEW;
    } else {
      ok = false;
    }
  }
  if (ok && !create && !(options & OPEN__UNKNOWN)) {
    // A FIFO or a device is never opened for reading: its open or its reads could wait for ever.
    std::string refused;
    if (!is_regular_input(name, refused) && errno == 0) {
      say("bOpenFile", "W", "#" + name, refusal_lines(refused));
      ok = false;
    }
  }
  bool scratch = false;
  if (ok && !create && !(options & OPEN__UNKNOWN) && ends_with_gz(name)) {
    std::string copy;
    if (iosgunzip(name, copy) == 1) {
      name = copy;
      scratch = true;
    } else {
      // A compressed file is never handed to its reader as it is.
      say("bOpenFile", "W", "#" + name, "cannot decompress");
      ok = false;
    }
  }
  if (ok) {
    handle = iopenfile(open_options, name, recl);
    if (handle != 0 && scratch) iscratchlun(handle);
    if (handle == 0 && scratch) ::unlink(name.c_str());
    ok = handle != 0;
  }
  if (ok) {
    isetfilespec(name);
    file = name;
    return true;
  }
  if (options & OPEN__STOP) say_stop("bOpenFile", "E", "StopPlay", "Exit");
  ifilestructure(1, saved);
  file = caller;
  handle = 0;
  return false;
}

bool bopenfile(int options, int& handle, std::span<char> file, int recl) {
  std::string name(trimmed(std::string_view(file.data(), file.size())));
  bool ok = bopenfile(options, handle, name, recl);
  if (ok) put_field(file, name);
  return ok;
}

// The command is not run here but left as one line in OSExitCmd.tmp under TEMP. Without a command,
// a TEMP value or a free handle nothing is written, and a failed write does not stop the exit.
void osexitcmd(std::string_view command, int status) {
  std::string cmd(trimmed(command));
  if (!cmd.empty() && handle_pool().in_use() < OS__HANDLES) {
    std::string temp = getlogical("TEMP");
    if (!temp.empty()) {
      if (temp.back() != '/') temp += '/';
      std::string path = temp + "OSExitCmd.tmp";
      // O_TRUNC replaces the command of an earlier run instead of adding to it.
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        cmd += '\n';
        ssize_t written = ::write(fd, cmd.data(), cmd.size());
        (void)written;
        ::close(fd);
      }
    }
  }
  std::fflush(stdout);
  // std::exit does not unwind the stack, so a LunGuard still alive in a caller never runs;
  // emptying the pool here closes the streams and deletes the scratch files.
  ifreealllun();
  std::exit(status);
}

}  // namespace zelk
