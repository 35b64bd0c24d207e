#include "support/number_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/text.h"

namespace zelk {

namespace {

// Significant digits printed before our own rounding. The printed digits are the exact decimal
// expansion rounded far beyond any digit we keep (at most 8), so a value whose expansion is not
// an exact half at the kept digit can never look like one.
constexpr int kExactDigits = 60;

// Digits of a decimal number 0.D1 D2 ... x 10^exponent (D1 != 0 unless the number is 0).
struct Decimal {
  std::string digits;
  int exponent = 0;
};

// Adds one unit in the last digit of `digits`; returns true when the carry runs out of the
// front (the digits were all nines and now read 1 followed by zeros, one digit longer).
bool increment(std::string& digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
  return true;
}

// |value| rounded to `sig` significant digits, halves away from zero. value finite, non-zero.
Decimal round_significant(double value, int sig) {
  char buf[kExactDigits + 16];
  std::snprintf(buf, sizeof buf, "%.*e", kExactDigits - 1, std::fabs(value));
  // buf: d.ddd...e+xx
  std::string all;
  all.reserve(kExactDigits);
  const char* p = buf;
  // Digits only: the decimal point is whatever the C library's locale makes it.
  for (; *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') all.push_back(*p);
  }
  int exp10 = std::atoi(p + 1) + 1;  // value = 0.all x 10^exp10
  Decimal d;
  d.digits = all.substr(0, static_cast<std::size_t>(sig));
  if (all[static_cast<std::size_t>(sig)] >= '5' && increment(d.digits)) {
    d.digits.pop_back();
    ++exp10;
  }
  d.exponent = exp10;
  return d;
}

// Writes the decimal number 0.digits x 10^exponent (exponent >= 0) with `decimals` decimals,
// rounding halves away from zero.
std::string fixed_text(const std::string& digits, int exponent, int decimals) {
  const std::size_t e = static_cast<std::size_t>(exponent);
  auto digit = [&](std::size_t i) { return i < digits.size() ? digits[i] : '0'; };
  std::string kept;
  for (std::size_t i = 0; i < e; ++i) kept.push_back(digit(i));
  if (kept.empty()) kept.push_back('0');
  std::size_t int_len = kept.size();
  for (std::size_t j = 0; j < static_cast<std::size_t>(decimals); ++j) kept.push_back(digit(e + j));
  if (digit(e + static_cast<std::size_t>(decimals)) >= '5' && increment(kept)) ++int_len;
  return kept.substr(0, int_len) + "." + kept.substr(int_len);
}

// Drops trailing zeros of the fraction and then a bare point.
void drop_trailing_zeros(std::string& text) {
  if (text.find('.') == std::string::npos) return;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
}

std::string real_text(double value, int n, int default_digits, int narrow) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Inf" : "Inf";
  const int an = std::abs(n);
  const int d = an % 100;
  int s = an / 100;
  if (s == 0) s = default_digits;
  if (s > 8) s = 8;

  Decimal r;
  if (value == 0) {
    r.digits.assign(static_cast<std::size_t>(s), '0');
    r.exponent = 0;
  } else {
    r = round_significant(value, s);
  }

  std::string mantissa;
  int exponent = 0;
  bool with_exponent = false;
  if (value == 0 || (r.exponent >= 0 && r.exponent <= s)) {
    // Fixed form: the integer part, the point and the decimals must fit the narrow field.
    int int_digits = std::max(r.exponent, 1);
    int decimals = std::clamp(narrow - 1 - int_digits, 0, d);
    mantissa = fixed_text(r.digits, r.exponent, decimals);
  } else {
    // Exponent form: the mantissa scaled into [1, 10). If its rounding to the decimals carries
    // to 10, the unscaled mantissa in [0.1, 1) with the exponent unchanged reads 1.0...
    int decimals = std::min(d, narrow - 2);
    mantissa = fixed_text(r.digits, 1, decimals);
    exponent = r.exponent - 1;
    if (mantissa.find('.') > 1) {
      mantissa = fixed_text(r.digits, 0, decimals);
      exponent = r.exponent;
    }
    with_exponent = true;
  }
  if (n >= 0) drop_trailing_zeros(mantissa);
  if (mantissa.empty()) mantissa.push_back('0');
  std::string out;
  if (value < 0) out.push_back('-');
  for (char c : mantissa) {
    if (c != ' ') out.push_back(c);
  }
  if (with_exponent && exponent != 0) {
    out.push_back('E');
    out.append(int2str(exponent));
  }
  return out;
}

std::size_t put_whole(std::string_view text, std::span<char> out) {
  put_field(out, text);
  return text.size();
}

}  // namespace

std::size_t icompress(std::string_view source, std::span<char> text) {
  std::size_t k = 0;
  for (char c : source) {
    if (is_trailing_filler(c)) continue;
    if (k == text.size()) break;
    text[k++] = c;
  }
  std::fill(text.begin() + static_cast<std::ptrdiff_t>(k), text.end(), ' ');
  return k;
}

std::size_t int2str(std::int32_t value, std::span<char> text, int mode) {
  char buf[NUMBER__INTFIELD + 1];
  std::snprintf(buf, sizeof buf, "%12d", value);
  std::string_view wide(buf, NUMBER__INTFIELD);
  if (mode == INT2STR__COMPACT) return icompress(wide, text);
  put_field(text, wide);
  return std::min(text.size(), wide.size());
}

std::string int2str(std::int32_t value, int mode) {
  std::string out(NUMBER__INTFIELD, ' ');
  out.resize(int2str(value, std::span<char>(out), mode));
  return out;
}

std::string cint2str(std::int32_t value) {
  std::string out(NUMBER__CTEXT, ' ');
  int2str(value, std::span<char>(out));
  return out;
}

std::size_t flt2str(float value, int n, std::span<char> text) {
  return put_whole(real_text(static_cast<double>(value), n, 6, 10), text);
}

std::size_t dbl2str(double value, int n, std::span<char> text) {
  return put_whole(real_text(value, n, 8, 12), text);
}

std::string flt2str(float value, int n) { return real_text(static_cast<double>(value), n, 6, 10); }

std::string dbl2str(double value, int n) { return real_text(value, n, 8, 12); }

std::string cdbl2str(double value, int n) { return field(dbl2str(value, n), NUMBER__CTEXT); }

}  // namespace zelk
