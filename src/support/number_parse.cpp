#include "support/number_parse.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <type_traits>

#include "support/messages.h"
#include "support/text.h"

namespace zelk {

namespace {

constexpr std::int32_t kMissingInt = std::numeric_limits<std::int32_t>::min();

// The parser's module state: the options of the next parse and the layout of the last one.
struct Str2FltState {
  // Options, reset to off at the end of every parse.
  bool int_results = false;
  bool ffori = false;
  bool xfora = false;
  bool exp = false;
  // CMASK: "1" where a text position takes part in the scan.
  std::array<char, STR2FLT__MASK> CMASK{};
  // CFMT as entries; CCRUMBS, NCRUMBS (pieces kept), LCRUMBS (total length of all pieces).
  std::vector<Str2FltField> CFMT;
  std::array<std::string, STR2FLT__CRUMBS> CCRUMBS;
  int NCRUMBS = 0;
  int LCRUMBS = 0;

  Str2FltState() { reset_options(); }

  void reset_options() {
    int_results = ffori = xfora = exp = false;
    CMASK.fill('1');
  }
};

// Process-wide: the reader's routines hand the options set to the next parse, and that parse's
// layout and pieces to the calls after it (str2flt_format, str2flt_layout, str2flt_crumbs),
// through this state, whichever module makes the calls.
Str2FltState& state() {
  static Str2FltState s;
  return s;
}

// One pass over a text: classifies positions through the mask and records the layout.
class Scanner {
 public:
  Scanner(Str2FltState& st, std::string_view text, bool int_scan)
      : st_(st), text_(text.substr(0, itrim(text))), int_scan_(int_scan) {}

  std::size_t size() const { return text_.size(); }

  bool included(std::size_t i) const {
    return st_.CMASK[std::min(i, STR2FLT__MASK - 1)] == '1';
  }
  // The character at i as the scan sees it: masked positions and the end read as plain text.
  char at(std::size_t i) const { return i < text_.size() && included(i) ? text_[i] : '\x01'; }
  bool digit(std::size_t i) const { return std::isdigit(static_cast<unsigned char>(at(i))) != 0; }

  bool starts_number(std::size_t i) const {
    const char c = at(i);
    if (digit(i)) return true;
    if (int_scan_) return (c == '+' || c == '-') && digit(i + 1);
    if (c == '.') return digit(i + 1);
    if (c == '+' || c == '-') return digit(i + 1) || (at(i + 1) == '.' && digit(i + 2));
    return false;
  }

  // Scans the number starting at i; returns its end and sets kind and decimals.
  std::size_t number_end(std::size_t i, char& kind, int& decimals) const {
    std::size_t j = i;
    if (at(j) == '+' || at(j) == '-') ++j;
    bool point = false;
    decimals = 0;
    for (;;) {
      if (digit(j)) {
        if (point) ++decimals;
        ++j;
      } else if (!int_scan_ && !point && at(j) == '.') {
        point = true;
        ++j;
      } else {
        break;
      }
    }
    kind = point ? 'F' : 'I';
    if (!int_scan_ && st_.exp) {
      const char e = at(j);
      if (e == 'D' || e == 'd' || e == 'E' || e == 'e') {
        std::size_t k = j + 1;
        if (at(k) == '+' || at(k) == '-') ++k;
        if (digit(k)) {
          kind = static_cast<char>(std::toupper(static_cast<unsigned char>(e)));
          j = k;
          while (digit(j)) ++j;
        }
      }
    }
    return j;
  }

  std::string_view text() const { return text_; }

 private:
  Str2FltState& st_;
  std::string_view text_;
  bool int_scan_;
};

void add_piece(Str2FltState& st, std::string_view piece) {
  Str2FltField f;
  f.kind = st.xfora ? 'X' : 'A';
  f.width = static_cast<int>(piece.size());
  st.CFMT.push_back(f);
  if (static_cast<std::size_t>(st.NCRUMBS) < STR2FLT__CRUMBS) {
    st.CCRUMBS[static_cast<std::size_t>(st.NCRUMBS)] =
        std::string(piece.substr(0, STR2FLT__CRUMB));
    ++st.NCRUMBS;
  }
  st.LCRUMBS += static_cast<int>(piece.size());
}

void add_number(Str2FltState& st, Str2FltField f, bool after_piece) {
  if (!after_piece && !st.CFMT.empty()) {
    Str2FltField& last = st.CFMT.back();
    if (last.kind == f.kind && last.width == f.width && last.decimals == f.decimals) {
      ++last.repeat;
      return;
    }
  }
  st.CFMT.push_back(f);
}

// A whole number (optional sign, digits) as a 32-bit integer; the missing marker with a warning
// when it does not fit.
std::int32_t read_int(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long v = 0;
  for (; i < s.size(); ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > 2147483648LL) break;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<std::int32_t>::max() || v < kMissingInt) {
    say("Str2Flt", "W", "Range", "number too large");
    return kMissingInt;
  }
  return static_cast<std::int32_t>(v);
}

// True when the decimal number t (optional sign, digits, one point, exponent letter e) is 1 or
// more in magnitude: the order of its first non-zero digit plus its exponent is not negative.
bool at_least_one(const std::string& t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  long long before_point = 0;  // digits before the point
  long long first = -1;        // index of the first non-zero digit among all digits
  long long digits = 0;
  bool point = false;
  for (; i < t.size() && t[i] != 'e'; ++i) {
    if (t[i] == '.') {
      point = true;
      continue;
    }
    if (first < 0 && t[i] != '0') first = digits;
    ++digits;
    if (!point) ++before_point;
  }
  if (first < 0) return false;
  long long exponent = 0;
  bool negative = false;
  if (i < t.size()) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    for (; i < t.size(); ++i) {
      if (exponent < 1000000000LL) exponent = exponent * 10 + (t[i] - '0');
    }
  }
  return before_point - first - 1 + (negative ? -exponent : exponent) >= 0;
}

// A decimal number (optional sign, digits, one point, exponent letter e) in type T, correctly
// rounded and independent of the locale. Beyond the range of T it is infinite or zero.
template <class T>
T decimal_value(const std::string& t) {
  const char* first = t.data();
  const char* last = t.data() + t.size();
  if (first != last && *first == '+') ++first;
  T value = 0;
  const auto r = std::from_chars(first, last, value);
  if (r.ec == std::errc::result_out_of_range) {
    if constexpr (std::is_same_v<T, long double>) {
      // Beyond even long double: infinite when it overflows, zero when it underflows.
      const T magnitude = at_least_one(t) ? std::numeric_limits<T>::infinity() : T{0};
      return !t.empty() && t[0] == '-' ? -magnitude : magnitude;
    } else {
      return static_cast<T>(decimal_value<long double>(t));
    }
  }
  return value;
}

// A number of the text (digits, one point, an exponent with letter D or E) in type T.
template <class T>
T read_real(std::string_view s) {
  std::string t(s);
  for (char& c : t) {
    if (c == 'D' || c == 'd' || c == 'E') c = 'e';
  }
  return decimal_value<T>(t);
}

template <class T>
void parse(std::string_view text, int& n, std::span<T> values, bool int_scan) {
  Str2FltState& st = state();
  st.CFMT.clear();
  st.NCRUMBS = 0;
  st.LCRUMBS = 0;
  if (n > static_cast<int>(values.size())) {
    say_stop("Str2Flt", "E", "Array", "capacity " + std::to_string(n) + " beyond the array of " +
                                     std::to_string(values.size()));
  }
  const int capacity = std::max(n, 0);
  int count = 0;
  bool overflow = false;

  Scanner sc(st, text, int_scan || st.int_results);
  const bool integers = int_scan || st.int_results;
  std::size_t gap = 0;  // start of the text since the previous number
  std::size_t i = 0;
  while (i < sc.size()) {
    if (!sc.starts_number(i)) {
      ++i;
      continue;
    }
    char kind = 'I';
    int decimals = 0;
    const std::size_t end = sc.number_end(i, kind, decimals);
    // The blanks directly before the number belong to its field.
    std::size_t field_start = i;
    while (field_start > gap && sc.text()[field_start - 1] == ' ' && sc.included(field_start - 1))
      --field_start;
    if (count == capacity) {
      say("Str2Flt", "W", "Array", "too small to contain all numbers");
      overflow = true;
      break;
    }
    const bool piece = field_start > gap;
    if (piece) add_piece(st, sc.text().substr(gap, field_start - gap));

    const std::string_view number = sc.text().substr(i, end - i);
    if constexpr (std::is_same_v<T, std::int32_t>) {
      values[static_cast<std::size_t>(count)] = read_int(number);
    } else {
      values[static_cast<std::size_t>(count)] =
          integers ? static_cast<T>(read_int(number)) : read_real<T>(number);
    }
    ++count;

    Str2FltField f;
    f.kind = kind;
    f.width = static_cast<int>(end - field_start);
    f.decimals = decimals;
    if (kind == 'I' && st.ffori) f.kind = 'F';
    add_number(st, f, piece);
    gap = i = end;
  }
  if (!overflow && count > 0 && gap < sc.size()) add_piece(st, sc.text().substr(gap));
  n = overflow ? -capacity : count;
  st.reset_options();
}

// Reads one numeric field of a layout; false when it is not a number of its kind.
bool read_field(const Str2FltField& f, std::string_view columns, double& value) {
  std::string s;
  for (char c : columns) {
    if (c != ' ') s.push_back(c);
  }
  if (s.empty()) {
    value = 0;
    return true;
  }
  std::size_t i = 0;
  std::string sign;
  if (s[i] == '+' || s[i] == '-') sign = s[i++];
  std::string digits_before, digits_after, exponent;
  bool point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      (point ? digits_after : digits_before).push_back(c);
    } else if (c == '.' && !point && f.kind != 'I') {
      point = true;
    } else {
      break;
    }
  }
  if (i < s.size()) {
    if (f.kind == 'I') return false;
    const char e = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
    if (e != 'E' && e != 'D') return false;
    exponent = s.substr(i + 1);
    std::size_t k = 0;
    if (k < exponent.size() && (exponent[k] == '+' || exponent[k] == '-')) ++k;
    if (k == exponent.size()) return false;
    for (; k < exponent.size(); ++k) {
      if (!std::isdigit(static_cast<unsigned char>(exponent[k]))) return false;
    }
  }
  if (digits_before.empty() && digits_after.empty()) return false;
  if (!point && f.kind != 'I' && f.decimals > 0) {
    // Without a point the last d digits are the decimals.
    const std::size_t d = static_cast<std::size_t>(f.decimals);
    if (digits_before.size() < d) digits_before.insert(0, d - digits_before.size(), '0');
    const std::size_t split = digits_before.size() - d;
    digits_after = digits_before.substr(split);
    digits_before = digits_before.substr(0, split);
  }
  std::string t = sign + (digits_before.empty() ? "0" : digits_before) + "." + digits_after;
  if (!exponent.empty()) t += "e" + exponent;
  value = decimal_value<double>(t);
  return true;
}

}  // namespace

void str2flt(std::string_view text, int& n, std::span<float> values) {
  parse(text, n, values, false);
}

void str2dbl(std::string_view text, int& n, std::span<double> values) {
  parse(text, n, values, false);
}

void str2dbl(std::string_view text, int& n, std::span<double> values,
             std::vector<Str2FltField>& layout) {
  parse(text, n, values, false);
  layout = state().CFMT;
}

void str2int(std::string_view text, int& n, std::span<std::int32_t> values) {
  parse(text, n, values, true);
}

void str2flt_int(bool on) { state().int_results = on; }
void str2flt_ffori(bool on) { state().ffori = on; }
void str2flt_xfora(bool on) { state().xfora = on; }
void str2flt_exp(bool on) { state().exp = on; }

void str2flt_mask(std::string_view mask) {
  Str2FltState& st = state();
  const std::string_view used = trimmed(mask);
  if (used.size() > STR2FLT__MASK) say("Str2Flt", "W", "Mask", "not completely used");
  st.CMASK.fill('1');
  std::copy_n(used.begin(), std::min(used.size(), STR2FLT__MASK), st.CMASK.begin());
}

std::string str2flt_format() {
  std::string out = "(";
  bool first = true;
  for (const Str2FltField& f : state().CFMT) {
    if (!first) out += ',';
    first = false;
    if (f.kind == 'A') {
      out += 'A';
      out += std::to_string(f.width);
    } else if (f.kind == 'X') {
      out += std::to_string(f.width);
      out += 'X';
    } else {
      if (f.repeat > 1) out += std::to_string(f.repeat);
      out += f.kind;
      out += std::to_string(f.width);
      if (f.kind != 'I') {
        out += '.';
        out += std::to_string(f.decimals);
      }
    }
  }
  out += ')';
  return out;
}

const std::vector<Str2FltField>& str2flt_layout() { return state().CFMT; }

void str2flt_crumbs(int& total, int& n, std::span<std::string> pieces) {
  const Str2FltState& st = state();
  total = st.LCRUMBS;
  std::size_t room = static_cast<std::size_t>(std::max(n, 0));
  room = std::min({room, pieces.size(), static_cast<std::size_t>(st.NCRUMBS)});
  for (std::size_t k = 0; k < room; ++k) pieces[k] = st.CCRUMBS[k];
  n = static_cast<int>(room);
}

int str2dbl_read(std::span<const Str2FltField> layout, std::string_view text,
                 std::span<double> values) {
  std::size_t pos = 0;
  std::size_t count = 0;
  for (const Str2FltField& f : layout) {
    for (int r = 0; r < f.repeat; ++r) {
      const std::size_t w = static_cast<std::size_t>(std::max(f.width, 0));
      const std::string_view columns =
          pos < text.size() ? text.substr(pos, std::min(w, text.size() - pos)) : std::string_view();
      pos += w;
      if (f.kind == 'A' || f.kind == 'X') continue;
      if (count == values.size()) return static_cast<int>(count);
      double v = 0;
      if (!read_field(f, columns, v)) return -1;
      values[count++] = v;
    }
  }
  return static_cast<int>(count);
}

}  // namespace zelk
