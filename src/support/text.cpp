/*
 * Finds, cuts, pads and recases text fields; itrim decides where a field ends, and trimmed and
 * put_field rely on it.
 */
#include "support/text.h"

#include <algorithm>
#include <cstring>

namespace zelk {

std::size_t itrim(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && is_trailing_filler(text[n - 1])) --n;
  return n;
}

std::string_view trimmed(std::string_view text) { return text.substr(0, itrim(text)); }

// Compares character ranges directly, so the locale has no influence and bytes outside a to z stay
// as they are.
void uppercase(std::span<char> text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

void lowercase(std::span<char> text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

std::string uppercased(std::string_view text) {
  std::string out(text);
  uppercase(out);
  return out;
}

std::string lowercased(std::string_view text) {
  std::string out(text);
  lowercase(out);
  return out;
}

std::size_t locfirst(std::string_view chars, std::string_view text) {
  // find would report an empty string at offset 0, which would come out as position 1.
  if (chars.empty()) return 0;
  std::size_t p = text.find(chars);
  return p == std::string_view::npos ? 0 : p + 1;
}

std::size_t loclast(std::string_view chars, std::string_view text) {
  if (chars.empty()) return 0;
  std::size_t p = text.rfind(chars);
  return p == std::string_view::npos ? 0 : p + 1;
}

std::size_t locfirstlen(std::string_view chars, std::string_view text) {
  std::size_t p = locfirst(chars, text);
  return p == 0 ? text.size() + 1 : p;
}

char d2c(long long n) {
  // The remainder is taken before the sign is dropped, because the most negative long long has no
  // positive counterpart.
  long long digit = n % 10;  // in -9 .. 9, with the sign of n
  if (digit < 0) digit = -digit;
  return static_cast<char>('0' + digit);
}

std::string field(std::string_view text, std::size_t width) {
  std::string out(width, ' ');
  std::copy_n(text.data(), std::min(width, text.size()), out.data());
  return out;
}

std::size_t put_field(std::span<char> dst, std::string_view text) {
  std::size_t n = std::min(dst.size(), text.size());
  // memmove: `text` may overlap `dst`.
  if (n > 0) std::memmove(dst.data(), text.data(), n);
  // Padding comes after the move; blanks written earlier could destroy a `text` that lies inside
  // `dst`.
  std::fill(dst.begin() + static_cast<std::ptrdiff_t>(n), dst.end(), ' ');
  // Measured again because `text` may itself end in blanks: "ab  " gives 2.
  return itrim(std::string_view(dst.data(), dst.size()));
}

}  // namespace zelk
