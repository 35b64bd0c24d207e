// Number text: the short readable forms in which numbers appear in messages and file names.
//
// Integers are written without blanks; reals with a chosen number of decimals, trailing zeros
// dropped unless asked for, and an exponent only where the plain decimal form would lose the
// number. Rounding is decimal, on the exact binary value, halves away from zero, so the same
// value always gives the same text. Every writer fills a caller-supplied blank-padded field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zelk {

// Width of the texts of cint2str and cdbl2str.
inline constexpr std::size_t NUMBER__CTEXT = 14;
// Working field of int2str: the value is written right-aligned in this many characters.
inline constexpr std::size_t NUMBER__INTFIELD = 12;

// Copies every character of `source` that is not a blank, tab or NUL into `text`, pads the rest
// of `text` with blanks and returns the number copied (never more than text.size()).
// `source` may not overlap `text`.
std::size_t icompress(std::string_view source, std::span<char> text);

// Fill modes of int2str: INT2STR__COMPACT (what the program uses) writes the compact form
// below; INT2STR__FIELD writes the 12-character right-aligned field as it is.
inline constexpr int INT2STR__FIELD = 0;
inline constexpr int INT2STR__COMPACT = 1;

// Writes `value` into `text` (-45 gives "-45", 0 gives "0") and returns the length written
// (cut at text.size()).
std::size_t int2str(std::int32_t value, std::span<char> text, int mode = INT2STR__COMPACT);
// The same text as a string of its own length.
std::string int2str(std::int32_t value, int mode = INT2STR__COMPACT);

// The int2str text, left-aligned in a 14-character blank-padded string.
std::string cint2str(std::int32_t value);

// Real numbers. Format code n: d = |n| mod 100 decimals; s = |n| div 100 significant digits
// (0 means the default, 6 for single and 8 for double precision; 9 or more means 8). With
// n >= 0 trailing zeros of the fraction (and a bare point) are dropped; with n < 0 exactly d
// decimals are kept. The value is first rounded to s significant digits; 0.1 <= |value| < 10^s
// (and 0) is written in fixed form with d decimals, cut so that the integer part, the point and
// the decimals fit 10 (single) or 12 (double) characters; other values are written as a
// mantissa in [1, 10) with d decimals (at most 8, or 10 in double precision), "E" and the
// exponent (5.00E-2; an exponent 0 is not written); a mantissa that rounds up to 10 is written
// as 1 with the exponent one higher. NaN gives "NaN", infinities "Inf" and "-Inf".
// Examples: dbl2str(7.06, 2) "7.06"; flt2str(5, -2) "5.00"; flt2str(12, 2) "12";
// flt2str(0.05, -2) "5.00E-2"; dbl2str(1234.5, -4) "1234.5000".
// The text is written into `text` (cut at its width); the returned length is that of the whole
// text, cut or not.
std::size_t flt2str(float value, int n, std::span<char> text);
std::size_t dbl2str(double value, int n, std::span<char> text);
// The same texts as strings of their own length.
std::string flt2str(float value, int n);
std::string dbl2str(double value, int n);

// The dbl2str text, left-aligned in a 14-character blank-padded string (cut at 14).
std::string cdbl2str(double value, int n);

}  // namespace zelk
