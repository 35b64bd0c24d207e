/*
 * Tests the splitting, joining and checking of file names and paths. isetfilespec splits a name
 * into parts that are kept as one current specification; the get, put and fragment functions then
 * work on it, so a test sets it before reading it. Several results land in fixed-width character
 * fields, which text() trims of their blanks for the comparison. Logical names and the home folder
 * come from environment variables that the tests set themselves.
 */
#include "os/file_name_parts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>

#include "os_test_util.h"
#include "support/text.h"

namespace zelk {
namespace {

using test::EnvVar;
using test::TempDir;

std::string text(std::span<const char> f) { return std::string(trimmed(std::string_view(f.data(), f.size()))); }

TEST(FileSpec, ParsesIntoDirectoryNameAndType) {
  struct Case {
    const char* text;
    const char* dir;
    const char* name;
    const char* type;
  } cases[] = {
      {"/data/x/c1m0_2003_123_010203.fts.gz", "/data/x/", "c1m0_2003_123_010203", ".fts.gz"},
      {"x.tar.gz", "", "x", ".tar.gz"},
      {"README", "", "README", "."},
      {".profile", "", "", ".profile"},
      {"/a/b/", "/a/b/", "", ""},
      {"/a//b", "/a/", "b", "."},  // the first "//" at the end of the directory is repaired
      {"//a//b", "//a//", "b", "."},
      {"a.b/c", "a.b/", "c", "."},
      {"   ", "", "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    // The directory ends at the last slash and the type starts at the first dot after it:
    // "x.tar.gz" gives "x" and ".tar.gz", and the dot in "a.b/c" stays in the directory. A name
    // without a dot gets the type ".", but no name at all gets an empty type. In "//a//b" the
    // first "//" is the leading one, so nothing is repaired.
    isetfilespec(k.text);
    const FileSpecParts& p = current_file_spec();
    EXPECT_EQ(p[0], "");
    EXPECT_EQ(p[1], "");
    EXPECT_EQ(p[2], k.dir);
    EXPECT_EQ(p[3], k.name);
    EXPECT_EQ(p[4], k.type);
    EXPECT_EQ(p[5], "");
  }
}

TEST(FileSpec, GetJoinsPartsAndMarksAFullField) {
  isetfilespec("/a/b/c1m0_x.fts.gz");
  struct Case {
    int first, last;
    const char* out;
  } cases[] = {{4, 0, "c1m0_x.fts.gz"}, {4, 4, "c1m0_x"}, {0, 3, "/a/b/"},
               {1, 6, "/a/b/c1m0_x.fts.gz"}, {5, 9, ".fts.gz"}, {3, 5, "/a/b/c1m0_x.fts.gz"}};
  // Parts count from 1 here but from 0 in FileSpecParts, so 4 is the name, p[3]. A first of 0
  // means part 1, and a last of 0 or above 6 runs to the end: 4,0 gives name and type.
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.first) + "," + std::to_string(k.last));
    std::array<char, 64> out{};
    int n = igetfilespec(k.first, k.last, out);
    EXPECT_EQ(text(out), k.out);
    EXPECT_EQ(n, static_cast<int>(std::string(k.out).size()));
    EXPECT_EQ(getfilespec(k.first, k.last), k.out);
  }
  std::array<char, 8> small{};
  igetfilespec(1, 6, small);
  // The 18 characters do not fit in 8: six are kept, '@' marks the cut and the last place stays
  // blank.
  EXPECT_EQ(std::string(small.data(), 8), "/a/b/c@ ");
}

TEST(FileSpec, PutReplacesOnlyNonBlankParts) {
  isetfilespec("/a/b/name.fts.gz");
  iputfilespec(4, 5, "other");  // type "." does not replace
  EXPECT_EQ(getfilespec(1, 6), "/a/b/other.fts.gz");
  iputfilespec(3, 5, "/c/.txt");  // a blank name does not replace
  EXPECT_EQ(getfilespec(1, 6), "/c/other.txt");
  FileSpecParts saved;
  ifilestructure(0, saved);
  isetfilespec("zzz");
  // Mode 0 copied the parts out and mode 1 puts them back, so the "zzz" set in between leaves no
  // trace.
  ifilestructure(1, saved);
  EXPECT_EQ(getfilespec(1, 6), "/c/other.txt");
}

TEST(FileSpec, DirectoryFragments) {
  struct Case {
    const char* dir;
    const char* full;
    const char* top;
    const char* parent;
    const char* last;
    const char* top_dir;
    const char* parent_dir;
  } cases[] = {
      {"/a/b/c/", "/a/b/c", "", "/a/b", "c", "/", "/a/b/"},
      {"a/b/c/", "a/b/c", "a", "a/b", "c", "a/", "a/b/"},
      {"/a/", "/a", "", "", "a", "/", "/"},
      {"a/", "a", "a", "@@", "a", "a/", "@@"},
      {"/", "", "", "@@", "", "/", "@@"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dir);
    isetfilespec(std::string(k.dir) + "f.txt");
    std::array<char, 32> out{};
    igetdirectoryfragment(0, out);
    EXPECT_EQ(text(out), k.full);
    igetdirectoryfragment(1, out);
    EXPECT_EQ(text(out), k.top);
    // "@@" says that there is no parent, as for "a/" and "/". An empty text is a real answer: the
    // parent of "/a/" is the root, which igetparentdirectory below writes as "/".
    igetdirectoryfragment(2, out);
    EXPECT_EQ(text(out), k.parent);
    igetdirectoryfragment(3, out);
    EXPECT_EQ(text(out), k.last);
    igettopdirectory(out);
    EXPECT_EQ(text(out), k.top_dir);
    igetparentdirectory(out);
    EXPECT_EQ(text(out), k.parent_dir);
  }
}

TEST(FileSpec, FileAsDirectoryAndBack) {
  std::array<char, 32> out{};
  EXPECT_EQ(ifile2dir("a/b/c", out), 6);
  EXPECT_EQ(text(out), "a/b/c/");
  EXPECT_EQ(ifile2dir("a/b/c.ext", out), 10);
  EXPECT_EQ(text(out), "a/b/c.ext/");
  EXPECT_EQ(ifile2dir("a/b/", out), 0);
  EXPECT_EQ(text(out), "");

  EXPECT_EQ(idir2file("a/b/c/", out), 5);
  EXPECT_EQ(text(out), "a/b/c");
  EXPECT_EQ(idir2file("/a/", out), 2);
  EXPECT_EQ(text(out), "/a");
  EXPECT_EQ(idir2file("a/b/c.txt", out), 0);
  EXPECT_EQ(text(out), "");
  // The root has no file form: the length is 0 although the field holds "@@", so the length tells,
  // not the text.
  EXPECT_EQ(idir2file("/", out), 0);
  EXPECT_EQ(text(out), "@@");
}

TEST(FileSpec, FilePathExpandsLogicalNamesWithoutDoubledSeparators) {
  EnvVar d("ZELKTEST_DB", "/d");
  EnvVar s("ZELKTEST_SUB", "sub/dir");
  unsetenv("ZELKTEST_NOSUCH");
  struct Case {
    const char* root;
    std::vector<std::string_view> parts;
    const char* file;
    const char* path;
  } cases[] = {
      {"$ZELKTEST_DB", {"cal"}, "x.fts", "/d/cal/x.fts"},
      {"$ZELKTEST_DB", {}, "", "/d/"},
      {"/data/", {"2003_123"}, "", "/data/2003_123/"},
      {"/data", {"2003_123", "c1"}, "f.fts", "/data/2003_123/c1/f.fts"},
      {"/data", {"$ZELKTEST_NOSUCH"}, "f", "/data/ZELKTEST_NOSUCH/f"},
      {"/data", {"$ZELKTEST_SUB", "x"}, "f", "/data/sub/dir/x/f"},
      {"/data", {"a/", "", "b"}, "f", "/data/a/b/f"},
      {"", {"x"}, "f", "./x/f"},
      {"$ZELKTEST_DB/cal", {}, "f", "$ZELKTEST_DB/cal/f"},  // a root is one logical name
      {"$ZELKTEST_NOSUCH", {"cal"}, "f", "$ZELKTEST_NOSUCH/cal/f"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.root) + " | " + k.file);
    std::array<char, 64> out{};
    // An unknown logical name loses its "$" as a part but stays whole as a root. Separators are
    // added just where one is lacking, empty parts are skipped, and an empty root becomes "./".
    int n = ifilepath(k.root, std::span<const std::string_view>(k.parts), k.file, out);
    EXPECT_EQ(text(out), k.path);
    EXPECT_EQ(n, static_cast<int>(std::string(k.path).size()));
  }
  EXPECT_EQ(file_path("$ZELKTEST_DB", {"cal"}, "c2cal_*.fts.gz"), "/d/cal/c2cal_*.fts.gz");
}

TEST(FileSpec, NameCheck) {
  struct Case {
    std::string fragment;
    bool valid;
  } cases[] = {
      {"file.txt", true},       {"*.fts", true},     {"f?le", true},
      {"a,b-c_d.e.f", true},    {".profile", true},  {"name.", true},
      {"with blank", false},    {"semi;colon", false}, {"dollar$", false},
      {"back\\slash", false},   {"br[a]ck", false},  {".", false},
      {"", false},              {std::string(128, 'n') + "." + std::string(128, 'e'), true},
      {std::string(129, 'n') + ".e", false},          {"n." + std::string(129, 'e'), false},
  };
  // The limit is 128 characters for the name and 128 for the type after its dot; 129 on either
  // side fails. One side may be empty, as in ".profile" and "name.", but not both.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fragment);
    EXPECT_EQ(bvalidname(k.fragment), k.valid);
  }
}

TEST(FileSpec, PathValidation) {
  EnvVar home("HOME", "/home/someone");
  std::string cwd = std::filesystem::current_path().string();
  if (cwd.back() != '/') cwd += '/';
  struct Case {
    const char* path;
    bool valid;
    std::string dir;
    const char* name;
  } cases[] = {
      {"/a/b/../c/file.txt", true, "/a/c/", "file.txt"},
      {"/a/./b//x", true, "/a/b/", "x"},
      {"/a/b/", true, "/a/b/", ""},
      {"/a/b/..", true, "/a/", ""},
      {"/..", false, "", ""},
      {"/a/../../x", false, "", ""},
      {"~/x", true, "/home/someone/", "x"},
      {"rel/f.fts", true, cwd + "rel/", "f.fts"},
      {"", true, cwd, ""},
      {"/a b/x", false, "", ""},
      {"/a/x;rm", false, "", ""},
      {"/data/*.fts", true, "/data/", "*.fts"},
      {"/da?a/x", true, "/da?a/", "x"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    std::string dir, name;
    // ".." is worked out along the path: "/a/b/../c/file.txt" gives "/a/c/", while "/a/../../x"
    // would climb above the root and is refused.
    EXPECT_EQ(bvalidpath(k.path, dir, name), k.valid);
    if (k.valid) {
      EXPECT_EQ(dir, k.dir);
      EXPECT_EQ(name, k.name);
    }
  }
  // With an empty home, plain replacement would turn "~/x" into "/x"; the path is refused instead.
  EnvVar empty_home("HOME", "");
  std::string dir, name;
  EXPECT_FALSE(bvalidpath("~/x", dir, name));
}

TEST(FileSpec, CheckDirectory) {
  TempDir t;
  t.mkdir("sub");
  t.touch("file.txt");
  EXPECT_EQ(icheckdirectory(t.dir() + "sub"), 1);
  EXPECT_EQ(icheckdirectory(t.dir() + "sub/"), 1);
  EXPECT_EQ(icheckdirectory(t.path()), 1);
  EXPECT_EQ(icheckdirectory(t.dir() + "nosuch"), 0);
  EXPECT_EQ(icheckdirectory(t.dir() + "file.txt"), 0);
}

TEST(FileSpec, TextJoiningModes) {
  struct Case {
    int mode;
    std::string src;
    std::size_t width;
    std::string field;
    int result;
  } cases[] = {
      {1, "ab  ", 5, "ab   ", 2},      {1, "abcdefg", 5, "abcde", 5},
      {2, "ab  ", 5, "ab   ", 4},      {3, "ab", 5, "ab   ", 5},
      {4, "ab", 5, "   ab", 5},        {4, "ab  ", 5, "   ab", 5},
      {4, "abcdefg", 5, "abcde", 5},   {0, "ab", 5, "xxxxx", 0},
      {7, "ab", 5, "xxxxx", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.mode) + " " + k.src);
    // The x's show what was written: short texts are padded with blanks, while modes 0 and 7
    // return 0 and leave the field alone. The result is the trimmed length in mode 1, the length
    // with its blanks in mode 2 and the field width in modes 3 and 4. Mode 4 sets the text to the
    // right, yet a text too long still keeps its start.
    std::string dst(k.width, 'x');
    EXPECT_EQ(str2str(k.src, dst, k.mode), k.result);
    EXPECT_EQ(dst, k.field);
  }
  // Without a mode: the trimmed length.
  std::string dst(5, 'x');
  EXPECT_EQ(str2str("ab  ", dst), 2);
  EXPECT_EQ(dst, "ab   ");
}

}  // namespace
}  // namespace zelk
