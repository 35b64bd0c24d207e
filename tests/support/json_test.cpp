/*
 * Checks the JSON value type, its writer and its parser against each other and against fixed
 * texts. A value is built with set and push_back, turned into text by json_write and read back by
 * json_parse; the fixed tables pin both ends, so that a matching error in writer and parser can't
 * cancel out. sample_value feeds the two round trips, one direct and one through Python, and both
 * depend on the order in which it adds its members and list elements. The remaining tests cover
 * error positions, the nesting limit and how the accessors treat missing members and wrong types.
 */
#include "support/json.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace zelk {
namespace {

// A value with every kind of member, the edges of each kind included.
Json sample_value() {
  Json inner = Json::object();
  inner.set("empty_array", Json::array());
  inner.set("empty_object", Json::object());
  inner.set("null", Json());
  // RoundTrip reads this list by position: element 4 is the largest int64, 8 is 12.0 and 12 is the
  // time stamp. Add new elements at the end, or change those indices as well.
  Json list = Json::array();
  list.push_back(true);
  list.push_back(false);
  list.push_back(0);
  list.push_back(-1);
  list.push_back(std::numeric_limits<std::int64_t>::max());
  list.push_back(std::numeric_limits<std::int64_t>::min());
  list.push_back(0.0);
  list.push_back(-0.5);
  list.push_back(12.0);  // integral double: stays a double
  list.push_back(0.1);
  list.push_back(1e300);
  // The smallest positive double; a writer that gave too few digits or rounded to zero would lose
  // it.
  list.push_back(5e-324);
  list.push_back(1767200000123456789LL);  // ns time stamps stay exact
  Json v = Json::object();
  v.set("program", "zelk_qorm");
  // The NUL is joined on as a one-character string because a string built from a literal ends at
  // the first NUL, which would drop the rest of the text.
  v.set("text", std::string("quote \" backslash \\ slash / tab \t nl \n nul ") +
                    std::string(1, '\0') + " del \x7f bell \x07 end");
  // Characters of two, three and four bytes in UTF-8.
  v.set("utf8", "d\xc3\xa9j\xc3\xa0 \xe2\x82\xac \xf0\x9f\x9b\xb0");
  // Must stay the fourth member: the Python test erases it by position.
  v.set("raw_bytes", "\xff\xfe\x80");  // not UTF-8: passed through as bytes
  v.set("list", list);
  v.set("inner", inner);
  v.set("", "empty key");
  return v;
}

// Pins the exact layout: two blanks per level, members in the order they were first set, empty
// containers closed on the same line and no newline at the end.
TEST(Json, WriterLayout) {
  Json v = Json::object();
  v.set("a", 1);
  Json b = Json::array();
  b.push_back("x");
  b.push_back(Json::object());
  b.push_back(2.5);
  v.set("b", b);
  v.set("c", Json::array());
  v.set("a", 3);  // replaces in place, keeps the order
  EXPECT_EQ(json_write(v),
            "{\n"
            "  \"a\": 3,\n"
            "  \"b\": [\n"
            "    \"x\",\n"
            "    {},\n"
            "    2.5\n"
            "  ],\n"
            "  \"c\": []\n"
            "}");
}

TEST(Json, WriterEscapes) {
  struct Case {
    std::string text;
    const char* json;
  } const cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r", "\"\\u000a\\u0009\\u000d\""},
      {std::string(1, '\0') + "\x1f\x7f", "\"\\u0000\\u001f\\u007f\""},
      {"/ \xc3\xa9 \xff", "\"/ \xc3\xa9 \xff\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json_write(Json(c.text)), c.json);
  }
}

// A double with an integral value keeps its ".0", so that reading it back gives a double and not
// an integer. JSON has no notation for NaN or infinity, hence null.
TEST(Json, NumbersWriteExactly) {
  struct Case {
    Json value;
    const char* json;
  } const cases[] = {
      {Json(0), "0"},
      {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Json(12.0), "12.0"},
      {Json(-0.0), "-0.0"},
      {Json(0.1), "0.1"},
      {Json(1e300), "1e+300"},
      {Json(12.3), "12.3"},
      {Json(std::nan("")), "null"},
      {Json(std::numeric_limits<double>::infinity()), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json_write(c.value), c.json);
  }
  // 2^64 - 1 does not fit int64, so construction throws instead of wrapping to -1; an unsigned
  // value that fits, such as 42, is taken.
  EXPECT_THROW(Json(std::numeric_limits<unsigned long long>::max()), std::runtime_error);
  EXPECT_EQ(Json(std::size_t{42}).as_int(), 42);
}

TEST(Json, RoundTrip) {
  const Json v = sample_value();
  const std::string text = json_write(v);
  const Json back = json_parse(text);
  EXPECT_EQ(back, v);
  // Equal text also proves that member order and number forms such as "12.0" came through.
  EXPECT_EQ(json_write(back), text);
  EXPECT_EQ(back["list"].as_array()[4].as_int(), std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(back["list"].as_array()[8].is_double());
  EXPECT_EQ(back["list"].as_array()[12].as_int(), 1767200000123456789LL);
}

// A folder of the test's own, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "zelk_json_XXXXXX").string();
    // mkdtemp writes the final name into templ itself, so it needs a writable buffer. On failure
    // it returns null and the path stays empty, which the user of the class must check.
    path_ = mkdtemp(templ.data()) ? templ : std::string();
  }
  ~ScratchDir() {
    // With an error code the removal reports failure without a filesystem exception, which must
    // not leave a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Python's json module reads what we write and writes what we read: the value survives a trip
// through it. (Bytes that are not UTF-8 are left out: Python reads text, not bytes.)
TEST(Json, RoundTripThroughPython) {
  if (std::system("python3 -c 'import json' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  Json v = sample_value();
  v.as_object().erase(v.as_object().begin() + 3);  // "raw_bytes"
  // Guards the index above: if the order in sample_value changes, the test stops here.
  ASSERT_TRUE(v.find("raw_bytes") == nullptr);
  const std::string in = dir.path() + "/in.json", out = dir.path() + "/out.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // Python opens it.
  std::ofstream(in, std::ios::binary) << json_write(v);
  const std::string command = "python3 -c 'import json,sys; "
                              "v=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
                              "open(sys.argv[2],\"w\",encoding=\"utf-8\").write("
                              "json.dumps(v,indent=1,ensure_ascii=True))' " +
                              in + " " + out;
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream f(out, std::ios::binary);
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_EQ(json_parse(text.str()), v);
}

TEST(Json, ParsesValidInput) {
  struct Case {
    const char* text;
    Json value;
  } const cases[] = {
      {" \t\r\n null \n", Json()},
      {"true", Json(true)},
      {"-0", Json(0)},
      {"9223372036854775807", Json(std::numeric_limits<std::int64_t>::max())},
      {"-9223372036854775808", Json(std::numeric_limits<std::int64_t>::min())},
      {"9223372036854775808", Json(9223372036854775808.0)},  // beyond int64: a double
      {"1.5e2", Json(150.0)},
      {"1E-2", Json(0.01)},
      {"2e+0", Json(2.0)},
      {"\"\\u00e9\\u20AC\"", Json("\xc3\xa9\xe2\x82\xac")},
      {"\"\\ud83d\\udef0\"", Json("\xf0\x9f\x9b\xb0")},
      {"\"\\/\\b\\f\\n\\r\\t\"", Json("/\b\f\n\r\t")},
      {"[1,[],{}]", Json(Json::Array{Json(1), Json::array(), Json::object()})},
      {"{\"a\":{\"b\":[null]}}",
       Json(Json::Object{{"a", Json(Json::Object{{"b", Json(Json::Array{Json()})}})}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json_parse(c.text), c.value);
  }
}

TEST(Json, RejectsBadInputWithPosition) {
  struct Case {
    // A std::string, since one case holds a NUL and needs its length of 5 given.
    std::string text;
    const char* where;  // the position part of the message
  } const cases[] = {
      {"", "at byte 0 (line 1, column 1)"},
      {"   ", "at byte 3"},
      {"nul", "at byte 0"},
      {"nulls", "at byte 4"},
      {"True", "at byte 0"},
      {"[1,]", "at byte 3"},
      {"[1 2]", "at byte 3"},
      {"{\"a\":1,}", "at byte 7"},
      {"{\"a\" 1}", "at byte 5"},
      {"{a:1}", "at byte 1"},
      {"{\"a\":1,\"a\":2}", "at byte 7"},
      {"01", "at byte 0"},
      {"-", "at byte 1"},
      {"1.", "at byte 2"},
      {".5", "at byte 0"},
      {"1e", "at byte 2"},
      {"+1", "at byte 0"},
      {"1e999", "at byte 0"},
      {"NaN", "at byte 0"},
      {"\"abc", "at byte 4"},
      {"\"a\nb\"", "at byte 2"},
      {std::string("\"a\0b\"", 5), "at byte 2"},
      {"\"\\x\"", "at byte 1"},
      {"\"\\u12\"", "at byte 3"},
      {"\"\\u12g4\"", "at byte 5"},
      {"\"\\ud800\"", "at byte 1"},
      {"\"\\ud800\\u0041\"", "at byte 1"},
      {"\"\\udc00\"", "at byte 1"},
      {"[1]\n[2]", "at byte 4 (line 2, column 1)"},
      {"{\n  \"a\": tru\n}", "at byte 9 (line 2, column 8)"},
      {"// comment\n1", "at byte 0"},
      {"[", "at byte 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      json_parse(c.text);
      // Records the failure without throwing, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << e.what();
      // rfind from position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(std::string(e.what()).rfind("JSON: ", 0), 0u) << e.what();
    }
  }
}

TEST(Json, DepthIsLimited) {
  auto nested = [](int depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  // The limit is inclusive: exactly kJsonMaxDepth levels parse, one more throws.
  EXPECT_NO_THROW(json_parse(nested(kJsonMaxDepth, '[', ']')));
  EXPECT_THROW(json_parse(nested(kJsonMaxDepth + 1, '[', ']')), std::runtime_error);
  // Far deeper than any stack would take: rejected at the limit, not by a crash.
  EXPECT_THROW(json_parse(std::string(1000000, '[')), std::runtime_error);
  // Objects must count towards the limit like arrays. The text is never closed, so it has to be
  // rejected in any case; the point is that this happens by an exception at such a depth.
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_THROW(json_parse(objects), std::runtime_error);
}

TEST(Json, Accessors) {
  const Json v = json_parse("{\"n\": 3, \"d\": 2.5, \"s\": \"x\", \"a\": [1], \"o\": {}}");
  EXPECT_TRUE(v.is_object());
  EXPECT_EQ(v["n"].as_int(), 3);
  EXPECT_EQ(v["n"].as_double(), 3.0);  // an integer reads as a double too
  EXPECT_EQ(v["d"].as_double(), 2.5);
  EXPECT_THROW(v["d"].as_int(), std::runtime_error);  // never silently truncated
  EXPECT_EQ(v["s"].as_string(), "x");
  EXPECT_THROW(v["s"].as_int(), std::runtime_error);
  EXPECT_EQ(v["a"].as_array().size(), 1u);
  EXPECT_TRUE(v["o"].as_object().empty());
  EXPECT_TRUE(v["missing"].is_null());
  EXPECT_EQ(v.find("missing"), nullptr);
  EXPECT_TRUE(v["a"]["x"].is_null());  // not an object: null, no throw
  // Members keep the order of the text: n, d, s, so index 2 is "s".
  EXPECT_EQ(v.as_object()[2].first, "s");
  // The lookup itself gives null, as above; the throw comes from reading that null as a string.
  EXPECT_THROW(v["missing"].as_string(), std::runtime_error);
}

}  // namespace
}  // namespace zelk
