#include "os/regular_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace zelk {
namespace {

// Fails with the system's text for `error`, keeping it in errno for the caller.
bool system_failure(int error, std::string& reason) {
  reason = std::strerror(error);
  errno = error;
  return false;
}

bool kind_failure(mode_t mode, std::string& reason) {
  reason = std::string("not a regular file (") + file_kind(mode) + ")";
  errno = 0;
  return false;
}

}  // namespace

const char* file_kind(mode_t mode) {
  if (S_ISREG(mode)) return "regular file";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISDIR(mode)) return "directory";
  if (S_ISLNK(mode)) return "symbolic link";
  return "special file";
}

std::string refusal_lines(std::string reason) {
  constexpr std::string_view NOT_REGULAR = "not a regular file (";
  if (reason.rfind(NOT_REGULAR, 0) == 0) reason[NOT_REGULAR.size() - 2] = '#';
  return reason;
}

bool is_regular_input(const std::string& path, std::string& reason) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return system_failure(errno, reason);
  if (!S_ISREG(st.st_mode)) return kind_failure(st.st_mode, reason);
  return true;
}

bool fd_is_regular(int fd, std::string& reason) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return system_failure(errno, reason);
  if (!S_ISREG(st.st_mode)) return kind_failure(st.st_mode, reason);
  return true;
}

int open_regular_input(const std::string& path, std::string& reason, int extra_flags) {
  // A device is not even opened (an open can rewind a tape or claim a line).
  if (!is_regular_input(path, reason)) return -1;
  // Should a FIFO take the name's place now, the open still returns at once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags);
  if (fd < 0) {
    system_failure(errno, reason);
    return -1;
  }
  if (!fd_is_regular(fd, reason)) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  // Reads of a regular file never wait; the flag goes so that nothing downstream sees it.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace zelk
