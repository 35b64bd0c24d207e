/*
 * Checks that generated file names put 14 digits where the template asks for them and leave the
 * rest alone. It also checks that process tags do not repeat.
 */
#include "os/unique_name.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <set>
#include <string>

#include "os/file_name_parts.h"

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

}  // namespace
}  // namespace zelk
