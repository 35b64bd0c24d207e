/*
 * Runs the file search against real temporary directories: a pattern goes to isearch with a flag
 * that starts a search or asks for the next name, and the tests check the return code, the
 * delivered path, the messages and the current file specification. A wildcard search that is still
 * open holds a pooled handle and a listing file in $TUB, and this state outlives the call, so
 * SEARCH__NEXT depends on the call before it. The fixture gives each test its own directories and
 * closes the search at the end. Wildcard matching, path parsing and directory listing are also
 * tested directly.
 */
#include "os/file_search.h"

#include <gtest/gtest.h>

#include <string>

#include "os/file_name_parts.h"
#include "os/handle_pool.h"
#include "os_test_util.h"
#include "support/messages.h"

namespace zelk {
namespace {

using test::EnvVar;
using test::TempDir;

// Shell rules with three points to keep: a leading dot is matched by a dot in the pattern but not
// by * or ?, brackets are ordinary characters, and upper and lower case differ. The whole name
// must match, so "*.fts" refuses "a.fts.gz".
TEST(Wildcard, ShellRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.fts", "a.fts", true},       {"*.fts", "a.fts.gz", false}, {"*.fts*", "a.fts.gz", true},
      {"?.fts", "ab.fts", false},     {"??.fts", "ab.fts", true},   {"*", "", true},
      {"*", ".hidden", false},        {".*", ".hidden", true},      {"?hidden", ".hidden", false},
      {"a*b*c", "aXbYbZc", true},     {"a*b*c", "aXbYbZ", false},   {"[ab]", "a", false},
      {"[ab]", "[ab]", true},         {"c1m0_*", "c1m0_2003", true}, {"", "", true},
      {"abc", "ABC", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.pattern) + " ~ " + k.name);
    EXPECT_EQ(wildcard_match(k.pattern, k.name), k.match);
  }
}

// Supplies a directory of files and subdirectories to search and a separate, initially empty one
// for listings, so that counting the entries of tub_ shows whether a listing file exists.
class SearchTest : public testing::Test {
 protected:
  SearchTest() : tub_env_("TUB", tub_.path()) {
    // The names are created out of order and chosen to tell byte order from alphabetical order:
    // 'B' (0x42) comes before '_' (0x5F), which comes before 'a' (0x61).
    for (const char* n : {"b.fts", "a.fts", "B.fts", "_u.fts", "c.txt", ".hidden.fts"}) d_.touch(n);
    d_.mkdir("sub2");
    d_.mkdir("sub1");
    d_.mkdir("dir.fts");
  }
  // The destructor body runs before the members are destroyed, so a search left open by a failed
  // test is closed while tub_ and the TUB setting still exist.
  ~SearchTest() override { bosfindclose(); }
  // tub_ must be declared before tub_env_, whose initialiser takes its path; members are built in
  // the order of declaration.
  TempDir d_, tub_;
  EnvVar tub_env_;
  // Messages of the test, captured for its whole life (released on every path).
  SayCapture capture_;
  // A reference, so clearing it inside a test empties the capture itself and the next check sees
  // new messages alone.
  std::string& messages_ = capture_.text;
};

TEST_F(SearchTest, ListsMatchesInByteOrderOneAtATime) {
  std::string r;
  EXPECT_EQ(isearch(SEARCH__NEW, d_.dir() + "*.fts", r), 1);
  EXPECT_EQ(r, d_.dir() + "B.fts");
  // The search also makes the file it found the current specification; parts 4 to 5 of it give the
  // name with its type.
  EXPECT_EQ(getfilespec(4, 5), "B.fts");
  EXPECT_EQ(tub_.count(), 1u);  // the listing file, while the search is open
  EXPECT_EQ(isearch(SEARCH__NEXT, "", r), 1);
  EXPECT_EQ(r, d_.dir() + "_u.fts");
  EXPECT_EQ(isearch(SEARCH__NEXT, "", r), 1);
  EXPECT_EQ(r, d_.dir() + "a.fts");
  EXPECT_EQ(isearch(SEARCH__NEXT, "", r), 1);
  EXPECT_EQ(r, d_.dir() + "b.fts");
  EXPECT_EQ(isearch(SEARCH__NEXT, "", r), 0);  // directories (dir.fts) and dot files are not files
  EXPECT_EQ(r, "");
  EXPECT_EQ(tub_.count(), 0u);  // the listing is deleted at its end
  // Asking again after the end is harmless: it returns 0 once more and, as the next check shows,
  // says nothing.
  EXPECT_EQ(isearch(SEARCH__NEXT, "", r), 0);
  EXPECT_EQ(messages_, "");
}

TEST_F(SearchTest, WholeDirectoryModesAndDotPatterns) {
  std::string r;
  std::vector<std::string> got;
  // No file is called "ignored", yet B.fts, the first name in byte order, is delivered:
  // SEARCH__ALL does not filter by the name part.
  for (int flag = SEARCH__ALL; isearch(flag, d_.dir() + "ignored", r) == 1; flag = SEARCH__NEXT)
    got.push_back(r);
  // The pattern names no wildcard: a new search stops after the first name.
  EXPECT_EQ(got, std::vector<std::string>{d_.dir() + "B.fts"});
  got.clear();
  for (int flag = SEARCH__NEW; isearch(flag, d_.dir() + "*.*", r) == 1; flag = SEARCH__NEXT)
    got.push_back(r);
  // The five are B.fts, _u.fts, a.fts, b.fts and c.txt; the dot file and the three directories are
  // left out.
  EXPECT_EQ(got.size(), 5u);
  got.clear();
  for (int flag = SEARCH__NEW; isearch(flag, d_.dir() + ".*", r) == 1; flag = SEARCH__NEXT)
    got.push_back(r);
  EXPECT_EQ(got, std::vector<std::string>{d_.dir() + ".hidden.fts"});
}

TEST_F(SearchTest, DirectorySearchSkipsDotEntries) {
  std::string r;
  std::vector<std::string> got;
  // The negated flag asks for directories instead of files, and the plain SEARCH__NEXT that
  // follows stays with that kind.
  for (int flag = -SEARCH__NEW; isearch(flag, d_.dir() + "*", r) == 1; flag = SEARCH__NEXT)
    got.push_back(r);
  // Directories found by a wildcard come back without a trailing slash, unlike a directory that is
  // named outright in a search for files.
  EXPECT_EQ(got, (std::vector<std::string>{d_.dir() + "dir.fts", d_.dir() + "sub1",
                                           d_.dir() + "sub2"}));
  // The pattern would match "." and "..", which every directory has; the empty result shows that
  // they are dropped.
  EXPECT_EQ(list_directory(d_.path(), ".*", SEARCH__NEW, SEARCH__DIRECTORIES),
            std::vector<std::string>{});
}

TEST_F(SearchTest, NameWithoutWildcardsDeliversAtMostOne) {
  std::string r;
  EXPECT_EQ(isearch(SEARCH__NEW, d_.dir() + "a.fts", r), 1);
  EXPECT_EQ(r, d_.dir() + "a.fts");
  // A name without wildcards is answered without a listing file, so nothing appears in tub_
  // although the search has just succeeded.
  EXPECT_EQ(tub_.count(), 0u);
  EXPECT_EQ(isearch(SEARCH__NEXT, "", r), 0);
  EXPECT_EQ(r, "");
}

TEST_F(SearchTest, ADirectoryNameBecomesTheDirectory) {
  std::string r;
  EXPECT_EQ(isearch(SEARCH__NEW, d_.dir() + "sub1", r), 1);
  EXPECT_EQ(r, d_.dir() + "sub1/");
  // Parts 1 to 3 hold the directory. The last component "sub1" has moved there from the name,
  // which is why the result gains a slash.
  EXPECT_EQ(getfilespec(1, 3), d_.dir() + "sub1/");
}

TEST_F(SearchTest, HandsBackThePartsItMakesCurrent) {
  // Every outcome: a match, a directory, no match, a bad path.
  for (const std::string& p : {d_.dir() + "a*.fts", d_.dir() + "sub1", d_.dir() + "*.none",
                               d_.dir() + "nosuchdir/*.fts"}) {
    SCOPED_TRACE(p);
    std::string r;
    FileSpecParts parts;
    // Filled beforehand so that a part which isearch leaves unset on one of the outcomes shows up
    // as "stale" in the comparison.
    parts.fill("stale");
    isearch(11, p, r, parts);
    EXPECT_EQ(parts, current_file_spec());
    // The directory parts (1 to 3) and the name parts (4 to 6) joined together must give exactly
    // the returned path, whatever the outcome.
    EXPECT_EQ(join_file_spec(parts, 1, 3) + join_file_spec(parts, 4, 6), r);
  }
}

TEST_F(SearchTest, NoMatchWarnsAndReturnsThePattern) {
  std::string r;
  EXPECT_EQ(isearch(SEARCH__NEW, d_.dir() + "*.none", r), 0);
  // A search that finds nothing at its start hands the pattern back, whereas running past the last
  // match, as in the listing test, gives an empty string.
  EXPECT_EQ(r, d_.dir() + "*.none");
  EXPECT_NE(messages_.find("%iSearch-W-error, searching for "), std::string::npos);
  messages_.clear();
  EXPECT_EQ(isearch(SEARCH__NEW_QUIET, d_.dir() + "*.none", r), 0);
  EXPECT_EQ(messages_, "");
}

TEST_F(SearchTest, BadPathsAreRefused) {
  // One example for each reason to refuse: a missing directory, a path that climbs above the root,
  // a blank, a semicolon, and shell characters.
  const std::string bad[] = {d_.dir() + "nosuchdir/*.fts", "/../etc/passwd", d_.dir() + "a b",
                             d_.dir() + "x;y", d_.dir() + "$(id)"};
  for (const std::string& p : bad) {
    SCOPED_TRACE(p);
    std::string r = "stale";
    messages_.clear();
    // The result 2 sets a refused path apart from 0, which means a valid path without a match;
    // here the result string is emptied as well.
    EXPECT_EQ(isearch(SEARCH__NEW, p, r), 2);
    EXPECT_EQ(r, "");
    EXPECT_NE(messages_.find("%iSearch-W-error, parsing "), std::string::npos);
  }
  std::string r;
  messages_.clear();
  EXPECT_EQ(isearch(SEARCH__NEW_QUIET, "/..", r), 2);
  EXPECT_EQ(messages_, "");
}

TEST_F(SearchTest, PatternStartingWithALogicalName) {
  EnvVar data("ZELKTEST_SEARCH", d_.path());
  std::string r;
  EXPECT_EQ(isearch(SEARCH__NEW, "$ZELKTEST_SEARCH/a*.fts", r), 1);
  EXPECT_EQ(r, d_.dir() + "a.fts");
  // With nothing after it, the logical name stands for a directory, so its value is returned with
  // a slash added.
  EXPECT_EQ(isearch(SEARCH__NEW, "$ZELKTEST_SEARCH", r), 1);
  EXPECT_EQ(r, d_.dir());
}

// The value of a path-valued logical name is honoured whole: a drive root with a blank is
// searched; a blank anywhere else is still refused, and paths the name check takes are
// untouched.
TEST_F(SearchTest, ALogicalNamesValueIsTakenWhole) {
  const std::string spaced = d_.mkdir("frames 2004");
  d_.touch("frames 2004/a.fts");
  d_.touch("frames 2004/b.txt");
  EnvVar drive("ZELKTEST_SPACED", spaced);
  struct Case {
    std::string path;
    bool valid;
    std::string dir, name;
  };
  // In the fourth case the blank is accepted as part of the value, and ".." then removes "frames
  // 2004", leaving sub1/ beside it. In "/x//./y/" the doubled slash and the dot vanish, and the
  // final slash leaves an empty name. In the seventh case the value is followed by "x" instead of
  // a slash, so it does not count as a prefix and its blank is refused.
  const Case cases[] = {
      {spaced + "/*.fts", true, spaced + "/", "*.fts"},
      {spaced + "/x//./y/", true, spaced + "/x/y/", ""},
      {spaced, true, spaced + "/", ""},
      {spaced + "/../sub1/f", true, d_.dir() + "sub1/", "f"},  // the rest as any path
      {spaced + "/x y/a.fts", false, "", ""},                  // a blank outside the value
      {spaced + "/a;b", false, "", ""},
      {spaced + "x/a.fts", false, "", ""},                     // not the whole value
      {d_.dir() + "./sub1/f", true, d_.dir() + "sub1/", "f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string dir, name;
    EXPECT_EQ(bsearchpath(c.path, dir, name), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(dir, c.dir);
    EXPECT_EQ(name, c.name);
  }

  std::string r;
  EXPECT_EQ(isearch(SEARCH__NEW, spaced + "/*.*", r), 1);
  EXPECT_EQ(r, spaced + "/a.fts");
  EXPECT_EQ(isearch(SEARCH__NEXT, "", r), 1);
  EXPECT_EQ(r, spaced + "/b.txt");
  EXPECT_EQ(isearch(SEARCH__NEW, "$ZELKTEST_SPACED/a*", r), 1);
  EXPECT_EQ(r, spaced + "/a.fts");
  EXPECT_EQ(icheckdirectory(spaced), 1);
  EXPECT_EQ(messages_, "");
}

TEST_F(SearchTest, ANewSearchEndsThePreviousListing) {
  // The pool is shared by the whole process, so the handles are counted relative to this starting
  // value and not to zero.
  int before = handle_pool().in_use();
  std::string r;
  EXPECT_EQ(isearch(SEARCH__NEW, d_.dir() + "*.fts", r), 1);
  EXPECT_EQ(handle_pool().in_use(), before + 1);
  EXPECT_EQ(isearch(SEARCH__NEW, d_.dir() + "*.txt", r), 1);
  // Still one more than before, not two: starting the second search gave back the handle of the
  // first, and its listing file went with it.
  EXPECT_EQ(handle_pool().in_use(), before + 1);
  EXPECT_EQ(tub_.count(), 1u);
  bosfindclose();
  EXPECT_EQ(handle_pool().in_use(), before);
  EXPECT_EQ(tub_.count(), 0u);
}

TEST(Search, UnreadableListingPlaceGivesNothingFound) {
  TempDir d;
  d.touch("a.fts");
  // This directory does not exist, so the search cannot create its listing file although the
  // pattern does match a.fts.
  EnvVar tub("TUB", d.dir() + "nosuchdir");
  std::string captured;
  {
    SayCapture capture;
    std::string r;
    EXPECT_EQ(isearch(SEARCH__NEW_QUIET, d.dir() + "*.fts", r), 0);
    // Copied out because the capture ends with this block and the check comes after it.
    captured = capture.text;
  }
  // Even a quiet search says why it found nothing: the listing could not be made.
  EXPECT_EQ(captured.rfind("%iOpenFile-W-", 0), 0u) << captured;
}

TEST(Search, NamesThatCannotBeReadBackAreNotListed) {
  TempDir d, tub;
  EnvVar tub_env("TUB", tub.path());
  d.touch("x.fts\r");  // would come back as x.fts, a name that is not there
  d.touch("y.fts");
  EXPECT_EQ(list_directory(d.path(), "*", SEARCH__NEW, SEARCH__FILES),
            std::vector<std::string>{"y.fts"});
  std::string r;
  // The pattern matches the name with the carriage return, so finding nothing shows that the name
  // was left out of the listing and not merely misread.
  EXPECT_EQ(isearch(SEARCH__NEW_QUIET, d.dir() + "x.fts*", r), 0);
  EXPECT_EQ(isearch(SEARCH__NEW, d.dir() + "*", r), 1);
  EXPECT_EQ(r, d.dir() + "y.fts");
  // No fixture closes the search here; reading to the end does, and deletes the listing file.
  EXPECT_EQ(isearch(SEARCH__NEXT, "", r), 0);
}

}  // namespace
}  // namespace zelk
