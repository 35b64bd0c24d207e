#include "os/unique_name.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "os/file_name_parts.h"
#include "os/stop_signals.h"

namespace zelk {
namespace {

bool all_digits(std::string_view s) {
  return s.find_first_not_of("0123456789") == std::string_view::npos;
}

TEST(UniqueName, FourteenDigitsInPlaceOfTheMark) {
  isetfilespec("/kept/as/it/was.txt");
  struct Case {
    const char* templ;
    std::size_t at;          // where the 14 characters go
    const char* before;
    const char* after;
  } cases[] = {
      {"/tmp/LNXfind?.tmp", 12, "/tmp/LNXfind", ".tmp"},
      {"/tmp/a?b?c", 6, "/tmp/a", "b?c"},
      {"/tmp/list.fts.gz", 9, "/tmp/list", ".fts.gz"},
      {"plain", 5, "plain", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.templ);
    std::string u = unique_name(k.templ);
    // Only the first '?' gives up its place: "/tmp/a?b?c" goes from 10 to 23 characters, "plain"
    // from 5 to 19. A wrong size stops here, before substr could throw.
    ASSERT_EQ(u.size(), std::string(k.templ).size() + 14 - (std::string(k.templ).find('?') != std::string::npos ? 1 : 0));
    EXPECT_EQ(u.substr(0, k.at), k.before);
    EXPECT_TRUE(all_digits(u.substr(k.at, 14))) << u;
    EXPECT_EQ(u.substr(k.at + 14), k.after);
  }
  EXPECT_EQ(getfilespec(1, 6), "/kept/as/it/was.txt");
  std::array<char, 10> cut{};
  // The full name would take 3 + 14 = 17 characters; the count stops at the buffer's 10.
  EXPECT_EQ(iuniquename("abc?", cut), 10);
}

TEST(UniqueName, PrivateTagsNeverRepeatInARun) {
  std::set<std::string> tags;
  for (int i = 0; i < 1000; ++i) tags.insert(private_tag());
  EXPECT_EQ(tags.size(), 1000u);
  std::string t = private_tag();
  EXPECT_EQ(t.rfind(std::to_string(getpid()) + "_", 0), 0u);
}

TEST(UniqueName, ScratchNamesCarryTheirProcessId) {
  struct Case {
    const char* name;
    long pid;
  } cases[] = {
      // Frame lists: the process id before the unique part at the end.
      {"c2m1_2003_123_000000_2003_124_000000_12345_18064993119789.lst", 12345},
      {"c1m2_2004_200_023749_2004_200_050018_7_18064993119789.lst", 7},
      // Private tags: directory listings, decompressed copies, picture temporaries.
      {"LNXfind3742_1_18064908428706.tmp", 3742},
      {"_tmp_3742_12_18064908428706_sat61574.txt", 3742},
      {".tmp_27122_7_15460460512163_c2sky_2004_200_025811.fts.gz", 27122},
      // Not scratch names: frames, maps, private directories (whose host may hold digits), a
      // unique part one digit short, process ids that cannot be.
      {"c1m2_2004_200_033348.fts.gz", -1},
      {"c2sky_2004_200_025811.fts.gz", -1},
      {".tmp_node7_3742_abcdef", -1},
      {".tmp_vm_3742_pHQim2", -1},
      {"c2m1_2003_123_000000_2003_124_000000_12345_1806499311978.lst", -1},
      {"c2m1_2003_123_000000_2003_124_000000_012345_18064993119789.lst", -1},
      {"c2m1_x_1234567890_18064993119789.lst", -1},
      {"LNXfind_18064908428706.tmp", -1},
      {"12345_18064993119789.lst", -1},
      {"README.txt", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scratch_name_pid(c.name), c.pid);
  }
  // What this process makes parses back to it.
  const long me = static_cast<long>(getpid());
  EXPECT_EQ(scratch_name_pid("LNXfind" + private_tag() + ".tmp"), me);
  EXPECT_EQ(scratch_name_pid("_tmp_" + private_tag() + "_frame.nic"), me);
  EXPECT_EQ(scratch_name_pid("c2m1_2003_123_000000_2003_124_000000_" + std::to_string(me) + "_" +
                             unique_part() + ".lst"),
            me);
}

TEST(UniqueName, PrivateFilesAreRegisteredForAStopFromTheirCreation) {
  const std::string dir = std::filesystem::temp_directory_path() /
                          ("zelk_unique_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/LNXfind" + private_tag() + ".tmp";
  const int fd = create_private_file(path);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(stop_table_holds(path));
  // A second creation fails and leaves the first one's registration as it was.
  EXPECT_EQ(create_private_file(path), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(stop_table_holds(path));
  // A creation that fails for want of a directory holds nothing.
  const std::string nowhere = dir + "/no/such/dir/x.tmp";
  EXPECT_EQ(create_private_file(nowhere), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(stop_table_holds(nowhere));
  stop_table_remove_all();
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelk
