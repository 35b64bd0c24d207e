// Private temporary directories: their names, the removal of a dead run's leftovers (and only
// those), publishing a file under its final name, the scratch release of a directory, and the
// check that a gzip file is whole.
#include "os/private_temp_dir.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "os/gzip_check.h"
#include "os/handle_pool.h"
#include "os_test_util.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended (a child that exited and was reaped).
long dead_pid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

TEST(PrivateTempDir, NamesSayHostAndProcess) {
  struct Case {
    const char* name;
    bool ok;
    const char* host;
    long pid;
  };
  const Case cases[] = {
      {".tmp_node-7.lab_12345_aB3xYz", true, "node-7.lab", 12345},
      {".tmp_h_1_abcdef", true, "h", 1},
      {".tmp_h_1_abcde", false, "", 0},           // mkdtemp leaves six characters
      {".tmp_h_x1_abcdef", false, "", 0},         // the process id is digits
      {".tmp_a_b_1_abcdef", false, "", 0},        // "_" never stands in a host
      {".tmp__1_abcdef", false, "", 0},           // no host
      {"tmp_h_1_abcdef", false, "", 0},
      {".tmp_27122_7_15460460512163_c2sky_2004_200_025811.fts.gz", false, "", 0},  // a file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string host;
    long pid = 0;
    EXPECT_EQ(parse_private_temp_dir(c.name, host, pid), c.ok);
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(pid, c.pid);
    }
  }
  test::TempDir t;
  std::string made;
  ASSERT_EQ(make_private_temp_dir(t.path(), made), 0);
  std::string host;
  long pid = 0;
  ASSERT_TRUE(parse_private_temp_dir(fs::path(made).filename().string(), host, pid));
  EXPECT_EQ(host, temp_host_name());
  EXPECT_EQ(pid, static_cast<long>(getpid()));
  struct stat st {};
  ASSERT_EQ(lstat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(fs::path(made).parent_path(), fs::path(t.path()));
}

TEST(PrivateTempDir, OnlyDeadRunsOfThisHostAreSwept) {
  test::TempDir t;
  const std::string host = temp_host_name();
  const auto dir_of = [&](const std::string& h, long pid) {
    const std::string path = t.mkdir(".tmp_" + h + "_" + std::to_string(pid) + "_abc123");
    std::ofstream(path + "/c2sky_2004_200_025811.fts.gz") << "partial";
    return path;
  };
  const std::string dead = dir_of(host, dead_pid());
  const std::string other_host = dir_of(host + "-elsewhere", dead_pid());
  const std::string live = dir_of(host, getppid());
  const std::string own = dir_of(host, getpid());
  const std::string map = t.touch("c2sky_2004_200_025811.fts.gz", "a finished map");

  const std::vector<std::string> removed = remove_stale_temp_dirs(t.path());
  EXPECT_EQ(removed, std::vector<std::string>{dead});
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(other_host));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(own));
  EXPECT_TRUE(fs::exists(map));
}

TEST(PrivateTempDir, PublishMovesTheFileAndScratchReleaseRemovesTheDirectory) {
  test::TempDir t;
  std::string made;
  ASSERT_EQ(make_private_temp_dir(t.path(), made), 0);
  std::ofstream(made + "/map.fts.gz") << "whole";
  std::string step;
  EXPECT_EQ(publish_file(made + "/map.fts.gz", t.dir() + "map.fts.gz", step), 0);
  EXPECT_TRUE(fs::exists(t.dir() + "map.fts.gz"));
  EXPECT_EQ(publish_file(made + "/gone", t.dir() + "x", step), ENOENT);
  EXPECT_EQ(step, "fsync");

  // A stop while the file is being written: the scratch handle takes the directory along.
  std::ofstream(made + "/unfinished.fts.gz") << "partial";
  const int h = igetlun(made);
  ASSERT_NE(h, 0);
  iscratchlun(h);
  ifreelun(h);
  EXPECT_FALSE(fs::exists(made));
  EXPECT_EQ(system_reason(ENOSPC), "No space left on device");
}

TEST(GzipCheck, WholeAndCutFiles) {
  test::TempDir t;
  const std::string whole = t.dir() + "whole.gz";
  gzFile gz = gzopen(whole.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  std::string text(100000, 'x');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7919) % 26);
  gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
  gzclose(gz);
  std::string reason;
  EXPECT_TRUE(gzip_is_whole(whole, reason)) << reason;

  const auto size = fs::file_size(whole);
  fs::copy_file(whole, t.dir() + "cut.gz");
  fs::resize_file(t.dir() + "cut.gz", size - 1);  // the last byte of the length field lost
  EXPECT_FALSE(gzip_is_whole(t.dir() + "cut.gz", reason));
  t.touch("empty.gz");
  EXPECT_FALSE(gzip_is_whole(t.dir() + "empty.gz", reason));
  t.touch("plain.gz", "not compressed");
  EXPECT_FALSE(gzip_is_whole(t.dir() + "plain.gz", reason));
  EXPECT_FALSE(gzip_is_whole(t.dir() + "absent.gz", reason));
  EXPECT_EQ(reason, "No such file or directory");
}

}  // namespace
}  // namespace zelk
