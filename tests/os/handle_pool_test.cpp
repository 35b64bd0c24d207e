/*
 * Checks the pool that hands out numbered file handles: which number is given, what happens when
 * none is left, and which files are deleted on release. Most tests use a pool of their own, while
 * those for igetlun, bgetlun and LunGuard work on the shared one and must give back what they
 * take. Files marked as scratch are also followed through the table that a stop signal uses for
 * its cleanup.
 */
#include "os/handle_pool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "os/stop_signals.h"
#include "os_test_util.h"
#include "support/messages.h"

namespace zelk {
namespace {

using test::TempDir;

TEST(HandlePool, LowestFreeNumberThenExhaustionIsReported) {
  HandlePool pool;
  // Handles are numbered from 30, so the 11 of them run from 30 to 40, and 29 and 41, used below,
  // are the nearest numbers outside.
  for (int i = 0; i < OS__HANDLES; ++i) EXPECT_EQ(pool.get("f" + std::to_string(i)), 30 + i);
  std::string captured;
  {
    SayCapture capture;
    EXPECT_EQ(pool.get("/one/too/many.txt"), 0);
    captured = capture.text;
  }
  EXPECT_EQ(captured,
            "%iGetLun-W-/one/too/many.txt, no free file handle, all OS__HANDLES = 11 in use\n");
  EXPECT_EQ(pool.free(33), 0);
  EXPECT_EQ(pool.free(36), 0);
  // With 33 and 36 both free the lower one is given out, which leaves 36 as the single free handle
  // for the checks that follow.
  EXPECT_EQ(pool.get("again"), 33);
  EXPECT_EQ(pool.in_use(), OS__HANDLES - 1);
  // Numbers outside the pool and free handles are ignored.
  EXPECT_EQ(pool.free(29), 0);
  EXPECT_EQ(pool.free(41), 0);
  EXPECT_EQ(pool.free(36), 0);
  EXPECT_EQ(pool.entry(36), nullptr);
}

TEST(HandlePool, ScratchAndNegatedHandlesDeleteTheirFiles) {
  TempDir t;
  HandlePool pool;
  std::string keep = t.touch("keep.txt"), scratch = t.touch("scratch.txt"),
              negated = t.touch("negated.txt"), all = t.touch("all.txt");
  int hk = pool.get(keep), hs = pool.get(scratch), hn = pool.get(negated), ha = pool.get(all);
  pool.mark_scratch(hs);
  pool.mark_scratch(ha);
  pool.free(hk);
  pool.free(hs);
  // A negated number asks for the file to be deleted on release, even though this handle was never
  // marked as scratch.
  pool.free(-hn);
  EXPECT_TRUE(std::filesystem::exists(keep));
  EXPECT_FALSE(std::filesystem::exists(scratch));
  EXPECT_FALSE(std::filesystem::exists(negated));
  // The handle for all.txt is still held and marked, so releasing everything must delete its file
  // too.
  pool.free_all();
  EXPECT_FALSE(std::filesystem::exists(all));
  EXPECT_EQ(pool.in_use(), 0);
}

TEST(HandlePool, ScratchFilesStayRegisteredForAStopUntilDeleted) {
  TempDir t;
  HandlePool pool;
  const std::string scratch = t.touch("scratch.txt"), handed = t.touch("handed.lst");
  const int hs = pool.get(scratch);
  pool.mark_scratch(hs);
  EXPECT_TRUE(stop_table_holds(scratch));
  pool.free(hs);
  EXPECT_FALSE(stop_table_holds(scratch));

  // A maker that clears the mark hands the file on: it stays registered (a stop signal before
  // the next owner takes it still removes it) until a scratch release by that owner deletes it.
  int h = pool.get(handed);
  pool.mark_scratch(h);
  // Clearing the mark changes what the release does with the file, but does not take the file off
  // the stop table.
  pool.entry(h)->scratch = false;
  pool.free(h);
  EXPECT_TRUE(std::filesystem::exists(handed));
  EXPECT_TRUE(stop_table_holds(handed));
  h = pool.get(handed);
  pool.mark_scratch(h);
  pool.free(h);
  EXPECT_FALSE(std::filesystem::exists(handed));
  EXPECT_FALSE(stop_table_holds(handed));
}

TEST(HandlePool, LinesAndRecordsThroughAHandle) {
  TempDir t;
  std::string name = t.touch("lines.txt", "first\r\nsecond\n\nlast");
  int h = igetlun(name);
  ASSERT_NE(h, 0);
  // The guard releases the handle even when a failed ASSERT leaves the test early.
  LunGuard guard(h);
  ASSERT_TRUE(lun_attach(h, std::fopen(name.c_str(), "rb"), 4));
  EXPECT_EQ(lun_name(h), name);
  std::string line;
  std::vector<std::string> lines;
  while (lun_read_line(h, line)) lines.push_back(line);
  // The line end is removed whether it is "\r\n" or "\n", an empty line is kept, and the last line
  // counts although no newline ends it.
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "", "last"}));
  std::array<unsigned char, 4> rec{};
  // Records count from 1 and are 4 bytes long here, so record 2 is bytes 4 to 7, line ends
  // included. The position comes from the number, not from the line reading before it.
  ASSERT_TRUE(lun_read_record(h, 2, rec));
  EXPECT_EQ(std::string(rec.begin(), rec.end()), "t\r\ns");
  EXPECT_FALSE(lun_read_record(h, 6, rec));  // only 3 bytes left there
  EXPECT_FALSE(lun_read_record(h, 0, rec));
}

TEST(HandlePool, GuardReleases) {
  int before = handle_pool().in_use();
  {
    int h = 0;
    ASSERT_TRUE(bgetlun(h, "guarded"));
    LunGuard g(h);
    EXPECT_EQ(handle_pool().in_use(), before + 1);
  }
  // Compared with the starting count because other holders of the shared pool may exist.
  EXPECT_EQ(handle_pool().in_use(), before);
}

}  // namespace
}  // namespace zelk
