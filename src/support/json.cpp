/*
 * Converts between Json values and text, and gives checked access to the values. json_parse runs a
 * recursive-descent parser whose methods share one position in the text; each consumes what it
 * recognises and leaves the position just behind it. The first error throws std::runtime_error, so
 * a caller gets a whole document or nothing. json_write walks a value recursively and appends
 * indented text to one string. The as_ accessors throw on a type mismatch, while find and
 * operator[] treat a wrong type like a missing member.
 */
#include "support/json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

namespace zelk {

namespace {

// Values above 9223372036854775807 throw, because the cast would otherwise turn them into negative
// numbers.
std::int64_t checked_unsigned(unsigned long long i) {
  if (i > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
    throw std::runtime_error("JSON: integer " + std::to_string(i) + " is beyond the int64 range");
  }
  return static_cast<std::int64_t>(i);
}

const char* type_name(Json::Type type) {
  switch (type) {
    case Json::Type::null: return "null";
    case Json::Type::boolean: return "a boolean";
    case Json::Type::integer: return "an integer";
    case Json::Type::real: return "a double";
    case Json::Type::string: return "a string";
    case Json::Type::array: return "an array";
    case Json::Type::object: return "an object";
  }
  return "?";
}

// Being noreturn, this lets an accessor test the type and go straight on to std::get.
[[noreturn]] void wrong_type(Json::Type is, const char* wanted) {
  throw std::runtime_error(std::string("JSON: value is ") + type_name(is) + ", not " + wanted);
}

// ---- writer ----

void write_string(std::string& out, std::string_view s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : s) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test below as
    // control characters; as unsigned they are copied unchanged, which keeps UTF-8 text intact.
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20 || u == 0x7f) {
      out += "\\u00";
      out.push_back(kDigits[u >> 4]);
      out.push_back(kDigits[u & 0x0f]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    // JSON has no spelling for infinity or NaN, so they do not survive a round trip: they read
    // back as null.
    out += "null";
    return;
  }
  char buf[64];
  // Without a precision argument to_chars gives the shortest text that reads back as the same
  // double. That fits easily in 64 bytes, so ec needs no test.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out += text;
  // Keeps the type through a round trip: 3.0 comes out of to_chars as "3", which the parser would
  // read as an integer, so it is written "3.0". 1e+20 already has an 'e' and stays as it is.
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

// indent is the nesting level of the line on which v starts. The opening bracket continues that
// line, the elements go one level deeper, and the closing bracket returns to indent.
void write_value(std::string& out, const Json& v, int indent) {
  auto newline = [&](int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(2 * level), ' ');
  };
  switch (v.type()) {
    case Json::Type::null: out += "null"; break;
    case Json::Type::boolean: out += v.as_bool() ? "true" : "false"; break;
    case Json::Type::integer: out += std::to_string(v.as_int()); break;
    case Json::Type::real: write_double(out, v.as_double()); break;
    case Json::Type::string: write_string(out, v.as_string()); break;
    case Json::Type::array: {
      const auto& a = v.as_array();
      if (a.empty()) {
        out += "[]";
        break;
      }
      out.push_back('[');
      for (std::size_t i = 0; i < a.size(); ++i) {
        // The comma goes before every element but the first, so none trails the last one; the
        // parser rejects a trailing comma.
        if (i) out.push_back(',');
        newline(indent + 1);
        write_value(out, a[i], indent + 1);
      }
      newline(indent);
      out.push_back(']');
      break;
    }
    case Json::Type::object: {
      const auto& o = v.as_object();
      if (o.empty()) {
        out += "{}";
        break;
      }
      out.push_back('{');
      for (std::size_t i = 0; i < o.size(); ++i) {
        if (i) out.push_back(',');
        newline(indent + 1);
        write_string(out, o[i].first);
        out += ": ";
        write_value(out, o[i].second, indent + 1);
      }
      newline(indent);
      out.push_back('}');
      break;
    }
  }
}

// ---- parser ----

class Parser {
 public:
  // Only a view is kept, so the text must outlive the parser.
  explicit Parser(std::string_view text) : text_(text) {}

  // The text must hold exactly one value: "1 2" fails at the 2, and empty or blank text fails in
  // parse_value.
  Json parse_document() {
    skip_space();
    Json v = parse_value(0);
    skip_space();
    if (pos_ != text_.size()) fail("unexpected text after the value");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const { fail_at(what, pos_); }

  [[noreturn]] void fail_at(const std::string& what, std::size_t at) const {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    throw std::runtime_error("JSON: " + what + " at byte " + std::to_string(at) + " (line " +
                             std::to_string(line) + ", column " + std::to_string(column) + ")");
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // A NUL byte in the text gives the same result as the end, so at_end() is what tells the two
  // apart.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  void skip_space() {
    while (!at_end()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  void expect(char c, const char* what) {
    if (peek() != c || at_end()) fail(std::string("expected ") + what);
    ++pos_;
  }

  void literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off word such as "tru" compares unequal and
    // fails here. Letters after the word are left for the caller: "truex" fails there.
    if (text_.substr(pos_, word.size()) != word) fail("invalid literal");
    pos_ += word.size();
  }

  // Expects white space to be skipped already. depth is the number of arrays and objects open
  // around this value; only a nested container raises it.
  Json parse_value(int depth) {
    if (at_end()) fail("unexpected end of input");
    switch (text_[pos_]) {
      case '{': return parse_object(depth + 1);
      case '[': return parse_array(depth + 1);
      case '"': return Json(parse_string());
      case 't': literal("true"); return Json(true);
      case 'f': literal("false"); return Json(false);
      case 'n': literal("null"); return Json();
      default:
        if (text_[pos_] == '-' || (text_[pos_] >= '0' && text_[pos_] <= '9')) return parse_number();
        fail("unexpected character");
    }
  }

  Json parse_array(int depth) {
    // Bounds the recursion, and with it the stack that a deeply nested text can use. The outermost
    // container has depth 1, so exactly kJsonMaxDepth levels are accepted.
    if (depth > kJsonMaxDepth) fail("nesting deeper than " + std::to_string(kJsonMaxDepth));
    ++pos_;  // '['
    Json result = Json::array();
    skip_space();
    // The empty array is recognised only here, before the loop. After a comma a value must follow,
    // so "[1,]" fails in parse_value at the bracket.
    if (peek() == ']' && !at_end()) {
      ++pos_;
      return result;
    }
    for (;;) {
      skip_space();
      result.push_back(parse_value(depth));
      skip_space();
      if (peek() == ',' && !at_end()) {
        ++pos_;
        continue;
      }
      expect(']', "',' or ']'");
      return result;
    }
  }

  Json parse_object(int depth) {
    if (depth > kJsonMaxDepth) fail("nesting deeper than " + std::to_string(kJsonMaxDepth));
    ++pos_;  // '{'
    Json result = Json::object();
    std::unordered_set<std::string> keys;  // duplicate check in constant time per member
    skip_space();
    if (peek() == '}' && !at_end()) {
      ++pos_;
      return result;
    }
    for (;;) {
      skip_space();
      // Kept so that a duplicate is reported at the start of its name rather than behind it.
      std::size_t key_at = pos_;
      if (peek() != '"' || at_end()) fail("expected a member name");
      std::string key = parse_string();
      if (!keys.insert(key).second) fail_at("duplicate member \"" + key + "\"", key_at);
      skip_space();
      expect(':', "':'");
      skip_space();
      // Appending keeps the members in text order. set() would search all earlier members each
      // time, though the key set has already ruled out a duplicate.
      result.as_object().emplace_back(std::move(key), parse_value(depth));
      skip_space();
      if (peek() == ',' && !at_end()) {
        ++pos_;
        continue;
      }
      expect('}', "',' or '}'");
      return result;
    }
  }

  unsigned hex4() {
    // pos_ never exceeds the size, so this subtraction cannot wrap around.
    if (text_.size() - pos_ < 4) fail("incomplete \\u escape");
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_];
      unsigned d;
      if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
      else fail("invalid \\u escape");
      // Each digit shifts the earlier ones up by four bits: 00e9 gives 14 * 16 + 9 = 233.
      value = value * 16 + d;
      ++pos_;
    }
    return value;
  }

  // Writes one to four bytes, the lead byte holding the top bits and each following byte six more:
  // 0xe9 becomes 0xc3 0xa9. parse_string has joined surrogate pairs before calling, so cp is never
  // a surrogate half.
  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }

  std::string parse_string() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      if (at_end()) fail("unterminated string");
      char c = text_[pos_];
      auto u = static_cast<unsigned char>(c);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (u < 0x20) fail("control character in a string");
      if (c != '\\') {
        out.push_back(c);
        ++pos_;
        continue;
      }
      // Position of the backslash, so that errors found further on still point at the start of the
      // escape.
      std::size_t escape_at = pos_;
      ++pos_;
      if (at_end()) fail("unterminated string");
      char e = text_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          unsigned cp = hex4();
          // The low half of a valid pair is consumed together with its high half below, so one met
          // here has no partner.
          if (cp >= 0xdc00 && cp <= 0xdfff) fail_at("lone low surrogate", escape_at);
          if (cp >= 0xd800 && cp <= 0xdbff) {
            if (text_.substr(pos_, 2) != "\\u") fail_at("lone high surrogate", escape_at);
            pos_ += 2;
            unsigned low = hex4();
            if (low < 0xdc00 || low > 0xdfff) fail_at("lone high surrogate", escape_at);
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
          }
          append_utf8(out, cp);
          break;
        }
        default: fail_at("invalid escape", escape_at);
      }
    }
  }

  // Checks the JSON grammar by hand before converting, because from_chars is more lenient: it
  // would take "01" or "1.". A number without fraction and exponent becomes an integer, any other
  // a double.
  Json parse_number() {
    std::size_t start = pos_;
    auto digit = [&] { return !at_end() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
    bool integral = true;
    if (peek() == '-') ++pos_;
    if (!digit()) fail("expected a digit");
    if (text_[pos_] == '0') {
      ++pos_;
      if (digit()) fail_at("leading zero", start);
    } else {
      while (digit()) ++pos_;
    }
    if (peek() == '.' && !at_end()) {
      integral = false;
      ++pos_;
      if (!digit()) fail("expected a digit after '.'");
      while (digit()) ++pos_;
    }
    if ((peek() == 'e' || peek() == 'E') && !at_end()) {
      integral = false;
      ++pos_;
      if ((peek() == '+' || peek() == '-') && !at_end()) ++pos_;
      if (!digit()) fail("expected a digit in the exponent");
      while (digit()) ++pos_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (integral) {
      std::int64_t i = 0;
      auto [end, ec] = std::from_chars(first, last, i);
      // An integer beyond the int64 range is not an error: it falls through and is read as a
      // double, as 9223372036854775808 is.
      if (ec == std::errc() && end == last) return Json(static_cast<long long>(i));
    }
    double d = 0;
    auto [end, ec] = std::from_chars(first, last, d);
    if (ec == std::errc::result_out_of_range) fail_at("number out of the double range", start);
    if (ec != std::errc() || end != last) fail_at("invalid number", start);
    return Json(d);
  }

  std::string_view text_;
  // Never passes text_.size(): each step forward follows a check that the bytes are there, and the
  // substr calls rely on this.
  std::size_t pos_ = 0;
};

}  // namespace

Json::Json(unsigned long i) : value_(checked_unsigned(i)) {}
Json::Json(unsigned long long i) : value_(checked_unsigned(i)) {}

bool Json::as_bool() const {
  if (!is_bool()) wrong_type(type(), "a boolean");
  return std::get<bool>(value_);
}

std::int64_t Json::as_int() const {
  if (!is_int()) wrong_type(type(), "an integer");
  return std::get<std::int64_t>(value_);
}

double Json::as_double() const {
  // Integers are accepted too, since a whole number in the text is stored as one; beyond 2^53 the
  // conversion may round.
  if (is_int()) return static_cast<double>(std::get<std::int64_t>(value_));
  if (!is_double()) wrong_type(type(), "a number");
  return std::get<double>(value_);
}

const std::string& Json::as_string() const {
  if (!is_string()) wrong_type(type(), "a string");
  return std::get<std::string>(value_);
}

const Json::Array& Json::as_array() const {
  if (!is_array()) wrong_type(type(), "an array");
  return std::get<Array>(value_);
}

Json::Array& Json::as_array() {
  if (!is_array()) wrong_type(type(), "an array");
  return std::get<Array>(value_);
}

const Json::Object& Json::as_object() const {
  if (!is_object()) wrong_type(type(), "an object");
  return std::get<Object>(value_);
}

Json::Object& Json::as_object() {
  if (!is_object()) wrong_type(type(), "an object");
  return std::get<Object>(value_);
}

// Searches the members in order, so the cost grows with their number. The pointer refers into this
// value and is null both for a missing key and for a value that is not an object.
const Json* Json::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& [k, v] : std::get<Object>(value_)) {
    if (k == key) return &v;
  }
  return nullptr;
}

const Json& Json::operator[](std::string_view key) const {
  // One shared null stands for every missing member, so lookups can be chained: v["a"]["b"] is
  // null even when "a" is absent. Use find to tell an absent member from one that is null.
  static const Json kNull;
  const Json* v = find(key);
  return v ? *v : kNull;
}

// A member that exists is replaced where it stands, so the order of members, which json_write
// follows, does not change. The value must already be an object: a null is not turned into one but
// throws.
Json& Json::set(std::string_view key, Json value) {
  Object& members = as_object();
  for (auto& [k, v] : members) {
    if (k == key) {
      v = std::move(value);
      return v;
    }
  }
  members.emplace_back(std::string(key), std::move(value));
  return members.back().second;
}

Json& Json::push_back(Json value) {
  Array& items = as_array();
  items.push_back(std::move(value));
  return items.back();
}

std::string json_write(const Json& value) {
  std::string out;
  write_value(out, value, 0);
  return out;
}

// The result holds its own copies of all strings, so the text may be released afterwards.
Json json_parse(std::string_view text) { return Parser(text).parse_document(); }

}  // namespace zelk
