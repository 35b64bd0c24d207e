// A small JSON value, its writer and a strict parser, for the records the programs write and
// read back (provenance records, campaign files).
//
// A value is null, a boolean, an integer (int64, kept exact), a double, a string (bytes; the
// writer passes bytes >= 0x80 through unchanged, the parser does not check UTF-8), an array, or
// an object whose members keep their insertion order (a key appears at most once). The writer
// prints 2-space indented text that the parser reads back to an equal value. The parser accepts
// exactly RFC 8259 JSON (no comments, trailing commas, leading zeros, NaN, duplicate keys or
// unescaped control characters), nests at most `kJsonMaxDepth` arrays/objects, and reports bad
// input as std::runtime_error naming the byte offset, line and column: no input crashes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zelk {

// Deepest nesting of arrays and objects the parser accepts.
inline constexpr int kJsonMaxDepth = 200;

class Json {
 public:
  using Array = std::vector<Json>;
  using Member = std::pair<std::string, Json>;
  using Object = std::vector<Member>;
  enum class Type { null, boolean, integer, real, string, array, object };

  Json() = default;                // null
  Json(std::nullptr_t) {}          // null
  Json(bool b) : value_(b) {}
  Json(int i) : value_(static_cast<std::int64_t>(i)) {}
  Json(long i) : value_(static_cast<std::int64_t>(i)) {}
  Json(long long i) : value_(static_cast<std::int64_t>(i)) {}
  // Unsigned counts and sizes; std::runtime_error above the int64 range.
  Json(unsigned int i) : value_(static_cast<std::int64_t>(i)) {}
  Json(unsigned long i);
  Json(unsigned long long i);
  Json(double d) : value_(d) {}
  Json(const char* s) : value_(std::string(s)) {}
  Json(std::string_view s) : value_(std::string(s)) {}
  Json(std::string s) : value_(std::move(s)) {}
  Json(Array a) : value_(std::move(a)) {}
  Json(Object o) : value_(std::move(o)) {}

  static Json array() { return Json(Array{}); }
  static Json object() { return Json(Object{}); }

  Type type() const { return static_cast<Type>(value_.index()); }
  bool is_null() const { return type() == Type::null; }
  bool is_bool() const { return type() == Type::boolean; }
  bool is_int() const { return type() == Type::integer; }
  bool is_double() const { return type() == Type::real; }
  bool is_number() const { return is_int() || is_double(); }
  bool is_string() const { return type() == Type::string; }
  bool is_array() const { return type() == Type::array; }
  bool is_object() const { return type() == Type::object; }

  // The value as the named type; std::runtime_error when it is of another type. as_double
  // accepts an integer too (converted to the nearest double); as_int accepts integers only.
  bool as_bool() const;
  std::int64_t as_int() const;
  double as_double() const;
  const std::string& as_string() const;
  const Array& as_array() const;
  const Object& as_object() const;
  Array& as_array();
  Object& as_object();

  // The member named `key` of an object; nullptr (find) or a null value (operator[]) when the
  // value is not an object or has no such member.
  const Json* find(std::string_view key) const;
  const Json& operator[](std::string_view key) const;

  // Sets the member `key` of an object (REQUIRES: is_object()): replaces the value of an
  // existing member in its place, else appends it. Returns the stored value.
  Json& set(std::string_view key, Json value);

  // Appends to an array (REQUIRES: is_array()). Returns the stored value.
  Json& push_back(Json value);

  // Equal type and equal contents (objects: the same members in the same order).
  friend bool operator==(const Json& a, const Json& b) { return a.value_ == b.value_; }

 private:
  std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array, Object> value_;
};

// Pretty text of `value`: 2-space indent, one member or element per line, `"key": value`,
// empty arrays and objects as [] and {}, no newline at the end. Strings escape the quote, the
// backslash and control characters (< 0x20 and 0x7f) as \u00XX; other bytes pass through.
// Doubles are written in their shortest form that reads back exactly, with ".0" added when it
// would otherwise read back as an integer; NaN and infinities, which JSON cannot hold, as null.
std::string json_write(const Json& value);

// The value of the JSON text `text` (whitespace allowed around it). Throws std::runtime_error
// "JSON: <what> at byte N (line L, column C)" on any deviation from the grammar. Integers that
// fit int64 become integers; other numbers (fraction, exponent, or out of int64 range) doubles.
Json json_parse(std::string_view text);

}  // namespace zelk
