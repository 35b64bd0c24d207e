/*
 * Checks how logical names are read from environment variables, listed one after another, and put
 * back into paths in place of their values. Values are delivered into fixed character fields
 * padded with blanks, with the length as the return value, so the tests trim the field or compare
 * it whole. The listing keeps its position between calls and has a fixed capacity. Replacing a
 * path prefix follows the same longest whole directory rule as logical_prefix.
 */
#include "os/logical_names.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "os_test_util.h"
#include "support/stdout_capture.h"
#include "support/text.h"

namespace zelk {
namespace {

using test::EnvVar;

// Reads a name into a 64 character field and returns the value without its padding; the reported
// length comes back separately so that both can be checked.
std::string value_of(std::string_view name, int& length) {
  std::array<char, 64> v{};
  length = igetlogical(name, v);
  return std::string(trimmed(std::string_view(v.data(), v.size())));
}

TEST(LogicalNames, LookupWithAndWithoutDollar) {
  EnvVar a("ZELKTEST_ROOT", "/data/frames");
  int n1 = 0, n2 = 0, n3 = 0, n4 = 0;
  EXPECT_EQ(value_of("$ZELKTEST_ROOT", n1), "/data/frames");
  EXPECT_EQ(value_of("ZELKTEST_ROOT  ", n2), "/data/frames");
  // "/data/frames" has 12 characters; the padding of the field is not counted, nor do the dollar
  // sign or trailing blanks in the name matter.
  EXPECT_EQ(n1, 12);
  EXPECT_EQ(n2, 12);
  EXPECT_EQ(value_of("ZELKTEST_NOSUCH", n3), "");
  EXPECT_EQ(n3, 0);
  EXPECT_EQ(value_of("   ", n4), "");
  EXPECT_EQ(n4, 0);
  EXPECT_EQ(getlogical("$ZELKTEST_ROOT"), "/data/frames");
}

TEST(LogicalNames, ValueCutAtTheReceivingField) {
  EnvVar a("ZELKTEST_ROOT", "/a/rather/long/value");
  std::array<char, 6> v{};
  // The length returned is what fits into the field, 6, and not the 20 characters of the full
  // value.
  EXPECT_EQ(igetlogical("ZELKTEST_ROOT", v), 6);
  EXPECT_EQ(std::string(v.data(), 6), "/a/rat");
}

TEST(LogicalNames, SymbolsAnswerBlankOnLinux) {
  std::array<char, 8> v;
  // Filled with a visible character so that the check proves the field is overwritten with blanks.
  v.fill('x');
  EXPECT_EQ(igetsymbol("LIB__SIGNAL_STOP", v), 0);
  EXPECT_EQ(std::string(v.data(), 8), std::string(8, ' '));
  EXPECT_EQ(isetlogical("A", "/b"), 0);
  EXPECT_EQ(isetsymbol("A", "b"), 0);
}

TEST(LogicalNames, EnumerationDeliversPathValuedNamesThenStartsOver) {
  EnvVar a("ZELKTEST_ENUM", "/enum/dir");
  EnvVar b("ZELKTEST_NOTPATH", "relative/dir");
  std::array<char, 64> name{}, value{};
  bool seen = false;
  int count = 0;
  for (;;) {
    int n = igetlogical_next(name, value);
    std::string nm(trimmed(std::string_view(name.data(), name.size())));
    std::string v(trimmed(std::string_view(value.data(), value.size())));
    if (n == 0) {
      EXPECT_EQ(nm, "");
      EXPECT_EQ(v, "");
      break;
    }
    ++count;
    ASSERT_EQ(nm.front(), '$');
    ASSERT_EQ(v.front(), '/');
    // Variables whose value does not begin with a slash are passed over by the listing.
    EXPECT_NE(nm, "$ZELKTEST_NOTPATH");
    if (nm == "$ZELKTEST_ENUM") seen = v == "/enum/dir";
    // Keeps the loop from running forever if the end of the listing were never reported.
    ASSERT_LE(count, OS__LOGICALS);
  }
  EXPECT_TRUE(seen);
  // After the end the enumeration starts again from the first record.
  EXPECT_GT(igetlogical("#next_name#", value), 0);
}

TEST(LogicalNames, VariablesBeyondCapacityAreReported) {
  std::vector<std::unique_ptr<EnvVar>> vars;
  // Two more than the table holds, so it overflows however few other variables the environment
  // has.
  for (int i = 0; i < OS__LOGICALS + 2; ++i) {
    vars.push_back(std::make_unique<EnvVar>(("ZELKTEST_MANY" + std::to_string(i)).c_str(),
                                            "/many/" + std::to_string(i)));
  }
  std::array<char, 64> name{}, value{};
  test::StdoutCapture capture;
  igetlogical_next(name, value);
  std::string out = capture.text();
  EXPECT_NE(out.find("iGetLogical, not all env vars processed\n"), std::string::npos);
  // The table is filled up to its capacity and the surplus is left out.
  EXPECT_EQ(logical_names().ISET, OS__LOGICALS);
}

TEST(LogicalNames, HideLogicalPutsBackTheLongestWholeDirectory) {
  EnvVar a("ZELKTEST_DATA", "/zdata");
  // Lies inside the value above, so a path below it matches both and the longer one must win.
  EnvVar b("ZELKTEST_FRAMES", "/zdata/frames");
  EnvVar c("ZELKTEST_SLASH", "/zslash/");
  struct Case {
    const char* path;
    const char* hidden;
  } cases[] = {
      {"/zdata/frames/2003_123/c1/x.fts.gz", "$ZELKTEST_FRAMES/2003_123/c1/x.fts.gz"},
      {"/zdata/other/x", "$ZELKTEST_DATA/other/x"},
      {"/zdata/frames", "$ZELKTEST_FRAMES/"},
      {"/zslash/y", "$ZELKTEST_SLASH/y"},
      // A value only claims a whole leading directory.
      {"/zdatabase/x", "/zdatabase/x"},
      {"/zdata/framesets/x", "$ZELKTEST_DATA/framesets/x"},
      {"relative/x", "relative/x"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    EXPECT_EQ(chidelogical(k.path), k.hidden);
    std::array<char, 20> out{};
    // The same answer cut to a 20 character field: the first case gives "$ZELKTEST_FRAMES/200".
    int n = ihidelogical(k.path, out);
    EXPECT_EQ(std::string(out.data(), static_cast<std::size_t>(n)),
              std::string(k.hidden).substr(0, 20));
  }
}

// The prefix that the search honours whole: a value is matched as it stands, blanks and all.
TEST(LogicalNames, PrefixIsTheLongestWholeValue) {
  EnvVar a("ZELKTEST_DATA", "/zdata");
  EnvVar b("ZELKTEST_SPACED", "/zdata/frames 2004");
  // The value "/zdata/frames 2004" has 18 characters. In "/zdata/frames 20045/x" it is followed by
  // "5" and not by a slash, so the shorter "/zdata" with 6 characters is taken. No match gives
  // length 0 and an empty name.
  struct Case {
    const char* path;
    std::size_t length;
    const char* name;
  } cases[] = {
      {"/zdata/frames 2004/2004_200/c1/", 18, "ZELKTEST_SPACED"},
      {"/zdata/frames 2004  ", 18, "ZELKTEST_SPACED"},  // the path's trailing blanks do not count
      {"/zdata/frames 20045/x", 6, "ZELKTEST_DATA"},
      {"/zdata/frames", 6, "ZELKTEST_DATA"},
      {"/zdatabase/x", 0, ""},
      {"relative/zdata", 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    const LogicalPrefix p = logical_prefix(k.path);
    EXPECT_EQ(p.length, k.length);
    EXPECT_EQ(p.name, k.name);
  }
  EXPECT_EQ(chidelogical("/zdata/frames 2004/x"), "$ZELKTEST_SPACED/x");
}

}  // namespace
}  // namespace zelk
