/*
 * Tests opening files through bopenfile and the layers under it. An option word selects how to
 * open, whether a failure ends the process or returns, and how much is said; the file name goes in
 * and may come back changed, and the handle is 0 on failure. A compressed file is unpacked into a
 * scratch copy in $TEMP, which releasing the handle deletes. Cases that end the process or might
 * block run in a child through EXPECT_EXIT. Private file creation, deletion, directory checks and
 * the exit command are covered at the end.
 */
#include "os/open_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "os/file_search.h"
#include "os/file_name_parts.h"
#include "os/handle_pool.h"
#include "os/os_hooks.h"
#include "os/unique_name.h"
#include "os_test_util.h"
#include "support/messages.h"

namespace zelk {
namespace {

using test::EnvVar;
using test::TempDir;

// The option words of the program's calls.
constexpr int READ_QUIET =
    OPEN__NAMED | OPEN__ONCE | OPEN__SEQUENTIAL | OPEN__FORMATTED | OPEN__ASGIVEN | OPEN__QUIET;
// With OPEN__STOP a failure in bopenfile ends the process with status 2, whereas iopenfile given
// the same word returns 0; the tests below rely on both.
constexpr int LIST_WRITE =
    OPEN__NAMED | OPEN__ONCE | OPEN__STOP | OPEN__SEQUENTIAL | OPEN__FORMATTED | OPEN__UNKNOWN |
    OPEN__QUIET;
// READ_QUIET with OPEN__STOP added and OPEN__QUIET taken away, so that a failure ends the process
// and a success is announced.
constexpr int READ_LOUD_STOP =
    OPEN__NAMED | OPEN__ONCE | OPEN__STOP | OPEN__SEQUENTIAL | OPEN__FORMATTED | OPEN__ASGIVEN;
// Without OPEN__SEQUENTIAL the file is read by record number, and OPEN__RECLBYTES makes the last
// argument of the open a length in bytes.
constexpr int NIC_READ =
    OPEN__NAMED | OPEN__ONCE | OPEN__NORECL | OPEN__ASGIVEN | OPEN__RECLBYTES | OPEN__QUIET;

// Returns void because the ASSERT macros leave the function with a plain return; a failure here
// ends this helper, not the calling test.
void write_gz(const std::string& path, const std::string& text) {
  gzFile f = gzopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(gzwrite(f, text.data(), static_cast<unsigned>(text.size())),
            static_cast<int>(text.size()));
  ASSERT_EQ(gzclose(f), Z_OK);
}

// Redirects both TEMP and TUB into directories of its own, so that a test can count leftover
// copies in temp_. The search is closed at the end because opening without OPEN__ASGIVEN goes
// through it.
class OpenTest : public testing::Test {
 protected:
  OpenTest() : temp_env_("TEMP", temp_.path()), tub_env_("TUB", tub_.path()) {}
  ~OpenTest() override { bosfindclose(); }
  TempDir d_, temp_, tub_;
  EnvVar temp_env_, tub_env_;
  // Messages of the test, captured for its whole life (released on every path).
  SayCapture capture_;
  std::string& messages_ = capture_.text;
};

TEST_F(OpenTest, GzipRoundTripThroughAScratchCopy) {
  // The text ends with a newline, so reading it by lines and adding "\n" to each gives back
  // exactly the same bytes.
  std::string body = "line one\nline two\n" + std::string(200000, 'z') + "\nend\n";
  write_gz(d_.dir() + "x.fts.gz", body);
  // The name is once used as it stands and once found by the search first; both ways must end in
  // the same kind of copy.
  for (int options : {READ_QUIET, READ_QUIET & ~OPEN__ASGIVEN}) {
    SCOPED_TRACE(options);
    // Set anew in each round because a successful open replaces it with the name of the copy.
    std::string file = d_.dir() + "x.fts.gz";
    int h = -1;
    ASSERT_TRUE(bopenfile(options, h, file, 0));
    ASSERT_NE(h, 0);
    // The copy lives in $TEMP, named after the file, and is what was opened.
    EXPECT_EQ(file.rfind(temp_.dir() + "_tmp_", 0), 0u);
    // The copy keeps the original name without ".gz"; "_x.fts" is its last 6 characters.
    EXPECT_EQ(file.substr(file.size() - 6), "_x.fts");
    EXPECT_EQ(getfilespec(1, 6), file);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::string line, all;
    while (lun_read_line(h, line)) all += line + "\n";
    EXPECT_EQ(all, body);
    // The copy belongs to the handle, so this release is also what removes it from $TEMP.
    EXPECT_EQ(ifreelun(h), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(temp_.count(), 0u);
  }
  EXPECT_EQ(messages_, "");
}

TEST_F(OpenTest, BrokenCompressedFilesFailAndLeaveNothing) {
  d_.touch("plain.txt.gz", "not compressed at all\n");
  write_gz(d_.dir() + "cut.txt.gz", std::string(100000, 'q'));
  // The 60 bytes left keep the gzip header but lose the end of the data, so the failure comes
  // after unpacking has begun and a partial copy has to be cleaned up.
  std::filesystem::resize_file(d_.dir() + "cut.txt.gz", 60);
  for (const char* name : {"plain.txt.gz", "cut.txt.gz", "missing.txt.gz"}) {
    SCOPED_TRACE(name);
    std::string file = d_.dir() + name;
    int h = -1;
    EXPECT_FALSE(bopenfile(READ_QUIET, h, file, 0));
    EXPECT_EQ(h, 0);
    // After a failure the caller still has the name it asked for, not that of a copy that no
    // longer exists.
    EXPECT_EQ(file, d_.dir() + name);
    EXPECT_EQ(temp_.count(), 0u);
  }
  EnvVar no_temp("TEMP", "");
  std::string copy;
  EXPECT_EQ(iosgunzip(d_.dir() + "plain.txt.gz", copy), 0);
  EXPECT_EQ(iosgunzip(d_.dir() + "plain.txt", copy), 0);
}

// A FIFO, a device or a directory under a name to read is refused before it is opened, by every
// program option word that reads, compressed names included: the warning names the file and its
// kind, and nothing waits for a writer (each open runs in a child that an alarm would end).
// With OPEN__STOP the run stops. A symbolic link to a regular file opens as the file, and
// the list file is never written through a FIFO.
TEST_F(OpenTest, SpecialFilesAreRefusedBeforeTheyAreOpened) {
  const std::string text = d_.touch("real.txt", "one line\n");
  std::filesystem::create_symlink(text, d_.dir() + "link.txt");
  std::string file = d_.dir() + "link.txt";
  int h = 0;
  ASSERT_TRUE(bopenfile(READ_QUIET, h, file, 0));
  std::string line;
  EXPECT_TRUE(lun_read_line(h, line));
  EXPECT_EQ(line, "one line");
  ifreelun(h);

  ASSERT_EQ(::mkfifo((d_.dir() + "fifo.txt").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((d_.dir() + "fifo.txt.gz").c_str(), 0600), 0);
  // The link is followed to what it points at, so the refusal reports a character device and not a
  // link.
  std::filesystem::create_symlink("/dev/zero", d_.dir() + "zero.txt");
  d_.mkdir("folder.txt");
  struct Case {
    const char* name;
    int options;
    const char* kind;
  };
  const Case cases[] = {
      {"fifo.txt", READ_QUIET, "FIFO"},
      {"fifo.txt", READ_QUIET & ~OPEN__ASGIVEN, "FIFO"},  // found by the search
      {"fifo.txt.gz", READ_QUIET, "FIFO"},
      {"fifo.txt", NIC_READ, "FIFO"},
      {"zero.txt", READ_QUIET, "character device"},
      {"folder.txt", NIC_READ, "directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.options));
    const std::string name = d_.dir() + c.name;
    // The child works on its own copy of messages_, so it prints them to stderr, where the pattern
    // is compared. The handle starts at 7 to show that it is reset to 0, and an end by the alarm
    // does not count as exit code 0.
    EXPECT_EXIT(
        {
          ::alarm(60);
          std::string f = name;
          int handle = 7;
          const bool opened = bopenfile(c.options, handle, f, 2);
          std::fputs(messages_.c_str(), stderr);
          std::exit(!opened && handle == 0 && f == name && temp_.count() == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "%bOpenFile-W-" + name + ", not a regular file\n-bOpenFile-W-" + name + ", \\(" +
            c.kind + "\\)");
  }
  // Here the stop is expected: status 2 comes from the failed open itself, while a blocked open
  // would be ended by the alarm signal.
  EXPECT_EXIT(
      {
        ::alarm(60);
        say_capture(nullptr);
        std::string f = d_.dir() + "fifo.txt";
        bopenfile(READ_LOUD_STOP, h, f, 0);
      },
      testing::ExitedWithCode(2), "");

  // The lower layers refuse as well: the decompressor and the open of a list file.
  EXPECT_EXIT(
      {
        ::alarm(60);
        std::string copy;
        const int unzipped = iosgunzip(d_.dir() + "fifo.txt.gz", copy);
        const int handle = iopenfile(LIST_WRITE, d_.dir() + "fifo.txt", 0);
        std::fputs(messages_.c_str(), stderr);
        std::exit(unzipped == 0 && handle == 0 && temp_.count() == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "%iOpenFile-W-.*fifo.txt, not a regular file\n-iOpenFile-W-.*fifo.txt, \\(FIFO\\)");
}

TEST_F(OpenTest, ListFileIsCreatedOrWrittenFromItsStart) {
  std::string file = d_.dir() + "list.txt";
  int h = 0;
  ASSERT_TRUE(bopenfile(LIST_WRITE, h, file, 0));
  EXPECT_EQ(file, d_.dir() + "list.txt");
  lun_write_line(h, "a long first line   ");
  ifreelun(h);
  // The second text is shorter than the first, so anything left over from the earlier contents
  // would show in the comparison.
  ASSERT_TRUE(bopenfile(LIST_WRITE, h, file, 0));
  lun_write_line(h, "b");
  ifreelun(h);
  EXPECT_EQ(test::read_all(file), "b\n");
  // A symbolic link placed under the name is not written through.
  std::string victim = d_.touch("victim.txt", "keep");
  std::filesystem::create_symlink(victim, d_.dir() + "link.txt");
  file = d_.dir() + "link.txt";
  // The child shares the file system with the test, so the check of victim.txt afterwards would
  // see a write made there.
  EXPECT_EXIT(bopenfile(LIST_WRITE, h, file, 0), testing::ExitedWithCode(2), "");
  EXPECT_EQ(test::read_all(victim), "keep");
}

TEST_F(OpenTest, FailuresStopOrReturn) {
  std::string file = d_.dir() + "nosuch.txt";
  // Starts with a value other than 0 to show that a failed open resets the handle.
  int h = 5;
  EXPECT_FALSE(bopenfile(READ_QUIET, h, file, 0));
  EXPECT_EQ(h, 0);
  EXPECT_NE(messages_.find("%iOpenFile-W-" + file + ", error status 2"), std::string::npos);
  // This open runs the search, which sets the current file specification; after a failure the
  // previous one must be back in place.
  isetfilespec("/kept/name.txt");
  EXPECT_FALSE(bopenfile(READ_QUIET & ~OPEN__ASGIVEN, h, file, 0));
  EXPECT_EQ(getfilespec(1, 6), "/kept/name.txt");
  EXPECT_EXIT(
      {
        say_capture(nullptr);
        bopenfile(READ_LOUD_STOP, h, file, 0);
      },
      testing::ExitedWithCode(2), "");
  std::string blank = "   ";
  // A blank name ends the process even though READ_QUIET does not contain OPEN__STOP.
  EXPECT_EXIT(
      {
        say_capture(nullptr);
        bopenfile(READ_QUIET, h, blank, 0);
      },
      testing::ExitedWithCode(2), "");
}

TEST_F(OpenTest, StopMessagesNameTheShortenedFile) {
  EnvVar root("ZELKTEST_OPENROOT", d_.path());
  // The check at the end expects the directory in the message to be replaced by the logical name;
  // the hooks are installed before anything is opened.
  os_install_message_hooks();
  std::string file = d_.dir() + "nosuch.txt";
  int h = 0;
  EXPECT_EXIT(
      {
        say_capture(nullptr);
        bopenfile(READ_LOUD_STOP, h, file, 0);
      },
      testing::ExitedWithCode(2),
      "");
  std::string out;
  {
    // A separate capture, so that the comparison at the end sees the messages of this one open and
    // release.
    SayCapture capture;
    d_.touch("there.txt", "x\n");
    file = d_.dir() + "there.txt";
    ASSERT_TRUE(bopenfile(READ_LOUD_STOP, h, file, 0));
    ifreelun(h);
    out = capture.text;
  }
  EXPECT_EQ(out, "%bOpenFile-I-$ZELKTEST_OPENROOT/there.txt, OLD\n");
}

TEST_F(OpenTest, DirectAccessRecords) {
  // Seven bytes: with 2 byte records, number 3 is "CC" and number 4 has a single byte left, which
  // is not enough.
  std::string file = d_.touch("frame.nic", "AABBCCD");
  int h = 0;
  ASSERT_TRUE(bopenfile(NIC_READ, h, file, 2));
  std::array<unsigned char, 2> rec{};
  ASSERT_TRUE(lun_read_record(h, 3, rec));
  EXPECT_EQ(rec[0], 'C');
  EXPECT_FALSE(lun_read_record(h, 4, rec));
  ifreelun(h);
  // Direct access needs a record length; in 4-byte words without bit 15.
  EXPECT_FALSE(bopenfile(NIC_READ, h, file, 0));
  // The length 1 now means one 4 byte word, so record 2 starts at byte 4, the first "C". Just 3
  // bytes remain there, but the buffer asks for 2 and the read succeeds.
  ASSERT_TRUE(bopenfile(NIC_READ & ~OPEN__RECLBYTES, h, file, 1));
  ASSERT_TRUE(lun_read_record(h, 2, rec));
  EXPECT_EQ(rec[0], 'C');
  ifreelun(h);
}

TEST_F(OpenTest, PoolExhaustionFailsTheOpen) {
  std::vector<int> held;
  while (int h = igetlun("filler")) held.push_back(h);
  // The last igetlun of the loop has already reported the full pool; without clearing, that
  // message would satisfy the check below.
  messages_.clear();
  std::string file = d_.touch("f.txt");
  int h = 0;
  EXPECT_FALSE(bopenfile(READ_QUIET, h, file, 0));
  EXPECT_NE(messages_.find("%iGetLun-W-"), std::string::npos);
  // The pool is shared, so later tests in the same process would find it full if these were kept.
  for (int x : held) ifreelun(x);
}

// Creation must fail for anything already under the name, including a link whose target does not
// exist; following that one would create "nowhere".
TEST(PrivateFiles, ExclusiveCreationRefusesWhatIsThere) {
  TempDir t;
  std::string existing = t.touch("existing", "mine");
  std::filesystem::create_symlink(existing, t.dir() + "link");
  std::filesystem::create_symlink(t.dir() + "nowhere", t.dir() + "dangling");
  for (const char* name : {"existing", "link", "dangling"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(create_private_file(t.dir() + name), -1);
  }
  EXPECT_EQ(test::read_all(existing), "mine");
  EXPECT_FALSE(std::filesystem::exists(t.dir() + "nowhere"));
  // On success the descriptor belongs to the caller, who has to close it.
  int fd = create_private_file(t.dir() + "fresh");
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(std::filesystem::status(t.dir() + "fresh").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(FileSystem, DeleteAndCheckDirectory) {
  TempDir t;
  std::string f = t.touch("f");
  EXPECT_EQ(iosdeletefile(f), 1);
  // The second call finds nothing to delete and reports 0 instead of 1.
  EXPECT_EQ(iosdeletefile(f), 0);
  std::string dir = t.path();
  EXPECT_EQ(ioscheckdirectory(dir), 1);
  // The argument is also changed: a directory that exists comes back with a trailing slash.
  EXPECT_EQ(dir, t.dir());
  std::string file = t.touch("g");
  EXPECT_EQ(ioscheckdirectory(file), 0);
}

TEST(ExitCommand, WritesTheCommandWithoutRunningIt) {
  TempDir t;
  EnvVar temp("TEMP", t.path());
  std::string marker = t.dir() + "ran";
  // The process ends with the status it was given, and the command is left as a line in
  // OSExitCmd.tmp in $TEMP. The missing marker file proves that it was not carried out.
  EXPECT_EXIT(osexitcmd("touch " + marker, 3), testing::ExitedWithCode(3), "");
  EXPECT_EQ(test::read_all(t.dir() + "OSExitCmd.tmp"), "touch " + marker + "\n");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace zelk
