// Text helpers for fixed-capacity, blank-padded text fields.
//
// A field is a run of characters of fixed capacity, padded on the right with blanks. Its
// significant length (the trimmed length) is the position of the last character that is not a
// blank, a tab or a NUL (0 for an empty or all-blank field). Positions are 1-based as everywhere
// in the program's texts: 0 means "absent". Letter-case changes touch ASCII letters only.
// Nothing here allocates except the functions that return a std::string.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zelk {

// True for the characters that do not count at the end of a field: blank, tab, NUL.
constexpr bool is_trailing_filler(char c) { return c == ' ' || c == '\t' || c == '\0'; }

// Trimmed length: position of the last character that is not a blank, tab or NUL; 0 when none.
std::size_t itrim(std::string_view text);

// `text` without its trailing blanks, tabs and NULs (a view into the same storage).
std::string_view trimmed(std::string_view text);

// ASCII letters to upper or lower case, in place. Any contiguous char storage converts to the
// span: a std::string, a std::array<char, N>, a char[N].
void uppercase(std::span<char> text);
void lowercase(std::span<char> text);

// Copies with ASCII letters in upper or lower case.
std::string uppercased(std::string_view text);
std::string lowercased(std::string_view text);

// 1-based position of the first / last occurrence of the substring `chars` in `text`, 0 when it
// does not occur. The whole of `text` is searched, trailing blanks included: pass trimmed(text)
// to search only the significant part. An empty `chars` never occurs (result 0).
std::size_t locfirst(std::string_view chars, std::string_view text);
std::size_t loclast(std::string_view chars, std::string_view text);

// Like locfirst, but text.size() + 1 when `chars` does not occur, so that text(1 .. result - 1)
// is always the part before the first occurrence.
std::size_t locfirstlen(std::string_view chars, std::string_view text);

// The last decimal digit of n as a character: '0' + |n| mod 10 (d2c(3) is '3', d2c(123) is
// '3', d2c(-7) is '7'). Callers write a number digit by digit with d2c(n / 100), d2c(n / 10),
// d2c(n).
char d2c(long long n);

// A new field of exactly `width` characters: `text` cut at `width`, or padded with blanks.
std::string field(std::string_view text, std::size_t width);

// Writes `text` into the existing storage `dst` (its size is the field's capacity): cut when
// longer, padded with blanks when shorter. Returns the trimmed length of what was written.
// `text` may be a view of `dst` itself or of any part of it (the copy is a move).
std::size_t put_field(std::span<char> dst, std::string_view text);

}  // namespace zelk
