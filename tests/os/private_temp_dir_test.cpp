// Private temporary directories: their names, the removal of a dead run's leftovers (and only
// those, its scratch files in the folder included), the mark of a scratch folder, publishing a
// file under its final name, the scratch release of a directory, and the check that a gzip file
// is whole.
#include "os/private_temp_dir.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "os/gzip_check.h"
#include "os/handle_pool.h"
#include "os/stop_signals.h"
#include "os_test_util.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended (a child that exited and was reaped).
long dead_pid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  // Until it is waited for, an ended child stays a zombie whose process id still exists, so it
  // would not pass for a dead run.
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
  // The fields are split at underscores, while dots and hyphens belong to the host:
  // .tmp_node-7.lab_12345_aB3xYz gives the host node-7.lab, the process id 12345 and six closing
  // characters.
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
  // A name that was really made has to survive the parser, so maker and parser must change
  // together.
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
    // The file inside makes the sweep deal with a directory that is not empty, which a plain rmdir
    // would refuse.
    std::ofstream(path + "/c2sky_2004_200_025811.fts.gz") << "partial";
    return path;
  };
  const std::string dead = dir_of(host, dead_pid());
  // This process id is dead here too, so the host name is the one thing that keeps the directory.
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

TEST(PrivateTempDir, ADeadRunsScratchFilesGoWithItsDirectory) {
  test::TempDir t;
  const std::string host = temp_host_name();
  const std::string u = "18064993119789";  // a unique part
  const auto list = [&](long pid) {
    return "c2m1_2003_123_000000_2003_124_000000_" + std::to_string(pid) + "_" + u + ".lst";
  };
  const auto listing = [&](long pid) { return "LNXfind" + std::to_string(pid) + "_3_" + u + ".tmp"; };
  const auto mark = [&](const std::string& h, long pid) {
    return ".tmp_" + h + "_" + std::to_string(pid) + "_abc123";
  };
  // Each group of entries gets a process id of its own, because that number is what ties a list or
  // listing to a directory.
  const long dead = dead_pid(), live = getppid(), dead_elsewhere = dead_pid(),
             shared = dead_pid(), unmarked = dead_pid();
  struct Entry {
    std::string name;
    bool directory;
    bool removed;
    const char* why;
  };
  // Scratch file names carry a process id but no host. A file may go when a directory of this host
  // with that id marks a dead run and no other host's directory bears the same id: list(dead)
  // goes, while list(shared) stays because two hosts claim it and list(unmarked) because none
  // does.
  const std::vector<Entry> entries = {
      {mark(host, dead), true, true, "a dead run of this host"},
      {list(dead), false, true, "its frame list"},
      {listing(dead), false, true, "its directory listing"},
      {"c2m1_" + std::to_string(dead) + "_kept.lst", false, false, "not a scratch name"},
      {list(dead) + ".d", true, false, "a directory is not a scratch file"},
      {mark(host, live), true, false, "a live run"},
      {list(live), false, false, "its list"},
      {mark(host + "-elsewhere", dead_elsewhere), true, false, "another host's run"},
      {list(dead_elsewhere), false, false, "its list"},
      {mark(host, shared), true, false, "a dead run whose process id another host has too"},
      {mark(host + "-elsewhere", shared), true, false, "that other host's run"},
      {list(shared), false, false, "whose list cannot be told"},
      {list(unmarked), false, false, "a list without a run's directory: whose is not known"},
      {"c2sky_2004_200_025811.fts.gz", false, false, "a map"},
  };
  for (const Entry& e : entries) {
    if (e.directory) {
      t.mkdir(e.name);
    } else {
      t.touch(e.name, "x");
    }
  }
  std::vector<std::string> removed = remove_stale_temp_dirs(t.path());
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name + ": " + e.why);
    EXPECT_EQ(fs::exists(t.dir() + e.name), !e.removed);
  }
  // Files first, then the directory that spoke for them.
  ASSERT_EQ(removed.size(), 3u);
  EXPECT_EQ(removed.back(), t.dir() + mark(host, dead));
  // The order among the files is left open, so they are sorted, with the directory at the end kept
  // out of it. LNXfind sorts before c2m1 because capitals come first in ASCII.
  std::sort(removed.begin(), removed.end() - 1);
  EXPECT_EQ(removed[0], t.dir() + listing(dead));
  EXPECT_EQ(removed[1], t.dir() + list(dead));
}

TEST(PrivateTempDir, AMarkedFolderIsSweptAndMarkedForThisRun) {
  test::TempDir t;
  const std::string stale = t.mkdir(".tmp_" + temp_host_name() + "_" + std::to_string(dead_pid()) +
                                    "_abc123");
  std::string mark;
  std::vector<std::string> removed;
  // removed receives what the sweep took away and mark the path of the new directory; the result
  // is 0 or an errno value, as the absent folder at the end shows.
  ASSERT_EQ(mark_scratch_folder(t.path(), mark, removed), 0);
  EXPECT_EQ(removed, std::vector<std::string>{stale});
  EXPECT_TRUE(fs::is_directory(mark));
  EXPECT_TRUE(stop_table_holds(mark));
  EXPECT_EQ(t.count(), 1u);
  // The mark is this run's: another sweep leaves it.
  EXPECT_TRUE(remove_stale_temp_dirs(t.path()).empty());
  EXPECT_EQ(remove_private_temp_dir(mark), 0);
  EXPECT_FALSE(stop_table_holds(mark));
  EXPECT_EQ(mark_scratch_folder(t.dir() + "absent", mark, removed), ENOENT);
}

TEST(PrivateTempDir, PublishMovesTheFileAndScratchReleaseRemovesTheDirectory) {
  test::TempDir t;
  std::string made;
  ASSERT_EQ(make_private_temp_dir(t.path(), made), 0);
  EXPECT_TRUE(stop_table_holds(made));  // a stop signal from here on removes it
  std::ofstream(made + "/map.fts.gz") << "whole";
  std::string step;
  EXPECT_EQ(publish_file(made + "/map.fts.gz", t.dir() + "map.fts.gz", step), 0);
  EXPECT_TRUE(fs::exists(t.dir() + "map.fts.gz"));
  // step names the operation that failed: with no source file it is already fsync, and the errno
  // value comes back as the result.
  EXPECT_EQ(publish_file(made + "/gone", t.dir() + "x", step), ENOENT);
  EXPECT_EQ(step, "fsync");

  // A stop while the file is being written: the scratch handle takes the directory along.
  std::ofstream(made + "/unfinished.fts.gz") << "partial";
  const int h = igetlun(made);
  ASSERT_NE(h, 0);
  // The handle has to be marked as scratch before it is released: ifreelun then removes the
  // directory, unfinished file included, and its path leaves the stop table.
  iscratchlun(h);
  ifreelun(h);
  EXPECT_FALSE(fs::exists(made));
  EXPECT_FALSE(stop_table_holds(made));
  EXPECT_EQ(system_reason(ENOSPC), "No space left on device");
}

TEST(GzipCheck, WholeAndCutFiles) {
  test::TempDir t;
  const std::string whole = t.dir() + "whole.gz";
  gzFile gz = gzopen(whole.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  std::string text(100000, 'x');
  // The letters advance by 15 places each time, as 7919 % 26 is 15: a, p, e, t and so on, with all
  // 26 used before the pattern repeats.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7919) % 26);
  gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
  // gzclose writes the remaining data and the closing checksum and length, so the file is whole
  // from here on.
  gzclose(gz);
  std::string reason;
  EXPECT_TRUE(gzip_is_whole(whole, reason)) << reason;

  const auto size = fs::file_size(whole);
  fs::copy_file(whole, t.dir() + "cut.gz");
  // A gzip file ends in a four-byte checksum and a four-byte length, so the compressed data itself
  // is intact here and just the trailer gives the cut away.
  fs::resize_file(t.dir() + "cut.gz", size - 1);  // the last byte of the length field lost
  EXPECT_FALSE(gzip_is_whole(t.dir() + "cut.gz", reason));
  // zlib reads an empty file as plain end of file and passes uncompressed bytes through unchanged,
  // so a read without error does not yet prove a gzip file.
  t.touch("empty.gz");
  EXPECT_FALSE(gzip_is_whole(t.dir() + "empty.gz", reason));
  t.touch("plain.gz", "not compressed");
  EXPECT_FALSE(gzip_is_whole(t.dir() + "plain.gz", reason));
  EXPECT_FALSE(gzip_is_whole(t.dir() + "absent.gz", reason));
  EXPECT_EQ(reason, "No such file or directory");
}

}  // namespace
}  // namespace zelk
