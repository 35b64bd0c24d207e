#include "os/regular_input.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "os/gzip_check.h"
#include "os_test_util.h"

namespace zelk {
namespace {

using test::TempDir;

// A Unix socket bound at `path`; -1 when the path is too long for one.
int bind_socket(const std::string& path) {
  sockaddr_un a{};
  if (path.size() >= sizeof a.sun_path) return -1;
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What each kind of name gives: a regular file (directly or through a link) opens, every other
// kind is refused with its name in words and errno 0, a missing name with the system's reason.
// The opens run in a child that an alarm would end, should one wait for a writer.
TEST(RegularInput, OnlyRegularFilesAreOpened) {
  TempDir d;
  const std::string file = d.touch("file.txt", "text");
  std::filesystem::create_symlink(file, d.dir() + "link.txt");
  ASSERT_EQ(::mkfifo((d.dir() + "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/null", d.dir() + "null");
  std::filesystem::create_symlink(d.dir() + "fifo", d.dir() + "fifo_link");
  d.mkdir("folder");
  const int socket_fd = bind_socket(d.dir() + "sock");
  struct Case {
    const char* name;
    const char* reason;  // "" when it opens
  };
  const Case cases[] = {
      {"file.txt", ""},
      {"link.txt", ""},
      {"fifo", "not a regular file (FIFO)"},
      {"fifo_link", "not a regular file (FIFO)"},
      {"null", "not a regular file (character device)"},
      {"folder", "not a regular file (directory)"},
      {"sock", socket_fd >= 0 ? "not a regular file (socket)" : "No such file or directory"},
      {"missing", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = d.dir() + c.name;
    const bool regular = *c.reason == '\0';
    std::string why;
    EXPECT_EQ(is_regular_input(path, why), regular);
    EXPECT_EQ(why, c.reason);
    EXPECT_EXIT(
        {
          ::alarm(60);
          std::string reason;
          const int fd = open_regular_input(path, reason);
          const int error = errno;
          bool ok = regular ? fd >= 0 && (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0
                            : fd < 0 && reason == c.reason;
          if (!regular && std::strncmp(c.reason, "not a", 5) == 0) ok = ok && error == 0;
          if (!regular && c.reason[0] == 'N') ok = ok && error == ENOENT;
          std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
  // Extra flags reach the open: O_NOFOLLOW refuses the link, with the system's reason.
  std::string why;
  EXPECT_LT(open_regular_input(d.dir() + "link.txt", why, O_NOFOLLOW), 0);
  EXPECT_EQ(why, std::strerror(ELOOP));
  // The check of a descriptor opened elsewhere.
  const int fd = ::open((d.dir() + "folder").c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_FALSE(fd_is_regular(fd, why));
  EXPECT_EQ(why, "not a regular file (directory)");
  ::close(fd);
  if (socket_fd >= 0) ::close(socket_fd);
}

// The gzip check of a written map refuses what is no regular file before reading it.
TEST(RegularInput, GzipCheckRefusesAFifo) {
  TempDir d;
  ASSERT_EQ(::mkfifo((d.dir() + "map.fts.gz").c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        ::alarm(60);
        std::string reason;
        const bool whole = gzip_is_whole(d.dir() + "map.fts.gz", reason);
        std::exit(!whole && reason == "not a regular file (FIFO)" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(RegularInput, KindsInWords) {
  struct Case {
    mode_t mode;
    const char* kind;
  } cases[] = {{S_IFREG, "regular file"},    {S_IFIFO, "FIFO"},
               {S_IFSOCK, "socket"},         {S_IFCHR, "character device"},
               {S_IFBLK, "block device"},    {S_IFDIR, "directory"},
               {S_IFLNK, "symbolic link"},   {0, "special file"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_STREQ(file_kind(c.mode | 0644), c.kind);
  }
  EXPECT_EQ(refusal_lines("not a regular file (FIFO)"), "not a regular file#(FIFO)");
  EXPECT_EQ(refusal_lines("No such file or directory"), "No such file or directory");
}

}  // namespace
}  // namespace zelk
