// Number parsing: every number in a free text, whatever separates them, and the layout of the
// text (one field per number, one text piece per gap) so that texts of the same layout can be
// read column by column. The options and the mask set before a parse hold for that parse only:
// every parse returns them to their defaults (all off, mask all "1") when it ends. The layout and
// text pieces of the last parse stay available until the next parse starts. Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// Mask width: text position i (1-based, i <= 100) takes part in the scan only when mask
// character i is "1"; later positions follow mask character 100.
inline constexpr std::size_t STR2FLT__MASK = 100;
// Text pieces kept per parse, and characters kept per piece (longer pieces are cut).
inline constexpr std::size_t STR2FLT__CRUMBS = 20;
inline constexpr std::size_t STR2FLT__CRUMB = 20;

// Finds the numbers of `text` and stores them from values[0] on.
// Given: n = capacity (at most values.size()). Returned: n = number of values found, or -capacity
// when the text holds more numbers (warning "Str2Flt" W "Array" "too small to contain all
// numbers"; the parse ends there). A number starts at a digit, at "." before a digit, or at a sign
// before a digit or before "." and a digit; it runs over digits and one "."; with the exponent
// option a D or E (any case) before a digit or a sign and a digit starts its exponent. Every other
// character (and every masked position) is text.
// str2flt stores single precision values (whole numbers with the integer option, which scans as
// str2int); str2dbl double precision values; str2int 32-bit integers, where "." ends a number
// (2.5 gives 2 and 5). A whole number outside the 32-bit range read by str2int is stored as the
// integer missing marker -2147483648 with the warning "Str2Flt" W "Range" "number too large".
void str2flt(std::string_view text, int& n, std::span<float> values);
void str2dbl(std::string_view text, int& n, std::span<double> values);
void str2int(std::string_view text, int& n, std::span<std::int32_t> values);

// Options for the next parse only.
void str2flt_int(bool on);    // integer results: only digits and signs make up a number
void str2flt_ffori(bool on);  // whole numbers described as "F" w ".0" instead of "I" w
void str2flt_xfora(bool on);  // text pieces described as w "X" instead of "A" w
void str2flt_exp(bool on);    // exponents recognised
// Mask for the next parse: `mask`, then "1" up to 100 characters. A longer mask is cut to 100
// with the warning "Str2Flt" W "Mask" "not completely used".
void str2flt_mask(std::string_view mask);

// One entry of the layout of the last parse, in text order.
struct Str2FltField {
  char kind = 'I';   // 'I' whole number, 'F' with a point, 'E'/'D' with an exponent letter,
                     // 'A' text piece, 'X' text piece described as a skip
  int repeat = 1;    // consecutive numbers with equal descriptors and no text between them
  int width = 0;     // characters of one field; a number's field includes the blanks before it
  int decimals = 0;  // F, E, D: digits between the point and the end (or the exponent letter)
};

// str2dbl that also hands back the layout of this text, for a caller that reads texts of the
// same layout column by column (str2dbl_read) without looking at the parser's last parse.
void str2dbl(std::string_view text, int& n, std::span<double> values,
             std::vector<Str2FltField>& layout);

// The layout of the last parse as a format text: "(" + descriptors separated by "," + ")",
// e.g. "(I4,A1,I4)" for 1000,1005, "(A1,F5.1,A1)" for "x 12.5y", "(I1,2I2)" for "1 2 3";
// "()" when the text held no number.
std::string str2flt_format();
// The same layout as entries.
const std::vector<Str2FltField>& str2flt_layout();

// Text pieces of the last parse. Returned: total = total length of all pieces (uncut); n on
// entry = room in `pieces` (capped at 20), on return = number copied. Each piece is at most
// 20 characters.
void str2flt_crumbs(int& total, int& n, std::span<std::string> pieces);

// Reads a text column by column with a layout (as str2flt_layout gives it): each numeric field
// is read from its columns (blanks ignored, an all-blank or absent field reads 0, a leading
// sign accepted; an F, E or D field without a point has d implied decimals); text pieces are
// skipped. Stores at most values.size() numbers and returns the number read, or -1 when a field
// holds characters that do not make a number of its kind. Does not touch the parser state.
int str2dbl_read(std::span<const Str2FltField> layout, std::string_view text,
                 std::span<double> values);

}  // namespace zelk
