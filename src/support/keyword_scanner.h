// Keyword scanner: splits the program arguments into positional words and one keyword text
// (-camera=1 -mode=2 -onesky gives -camera=1-mode=2-onesky) and answers questions about it.
// Keywords may be abbreviated to any leading part of their name; the longest leading part of the
// asked name that occurs decides, at its first occurrence. All operations are stateless: callers
// keep the keyword text and hand it to the accessors. Fields are blank-padded; positions 1-based.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

inline constexpr char CSWITCH = '-';  // starts a keyword
inline constexpr char CBLANK = ' ';   // ends a token, as does the caller's separator

// Command text: all arguments joined by single blanks; text beyond 500 characters is lost.
inline constexpr std::size_t FOREIGN__COMMAND = 500;
// Keyword search field: "-", a leading part of the keyword name and, for values, "=";
// longer names are cut to fit.
inline constexpr std::size_t FOREIGN__SEARCH = 256;
// What the run driver uses: 5 positional slots of 256 characters, a 256-character keyword text.
inline constexpr std::size_t FOREIGN__SLOTS = 5;
inline constexpr std::size_t FOREIGN__SLOT = 256;
inline constexpr std::size_t FOREIGN__KEYWORDS = 256;

// The program arguments without the program name (argv[1] .. argv[argc-1]).
std::vector<std::string> foreign_args(int argc, const char* const* argv);

// Joins `args` into `text` (cut at its width), one blank between arguments; empty arguments add
// nothing and trailing blanks of an argument are dropped. Returned: length = trimmed length of
// the joined text; 1 when it is positive, else 0.
int iosgetforeign(std::span<const std::string> args, int& length, std::span<char> text);

// Splits the joined `args` into positional words and the keyword text.
// Given: n = number of slots in use (at most slots.size()); each slot's size is its width; if
// slots[0] holds exactly "quiet", nothing is listed (otherwise what was found is listed with
// "ForeignArg" I messages). A token ends at a blank, at `separator` or at "-", except where the
// next character is a digit (so -5, 2003-100 and "2003 100" stay one token); "--" inside a
// token stands for one "-": a positional word holds the single "-", the keyword text keeps the
// pair, which the value readers turn into one "-" of the value (-destination=/data/sky--maps
// gives the value /data/sky-maps). Returned: n = number of positional words stored (further
// words are dropped); `keywords` (its size is its width) holds every keyword token with its
// leading "-", concatenated. All slots and `keywords` are blank-padded.
// An argument that would not come through whole stops the program ("ForeignArg" E "argument",
// the argument quoted): a value or positional word with a single "-" before anything but a
// digit or "." (or at its end), or with a blank before anything but a digit; a positional word
// longer than its slot; an argument beyond the 500-character command text or the keyword text.
// A value is therefore never shortened into another one (/data/sky-maps into /data/sky).
void foreignarg(std::span<const std::string> args, char separator, int& n,
                std::span<std::string> slots, std::span<char> keywords);

// Finds keyword `name` (a switch when is_switch, else searched with "=") in `keywords`.
// Returned: match = 1-based position of the match, 0 when absent; after = position just after
// "-name" (or "-name=") as matched. An abbreviation that occurs again as a keyword of its own
// stops the program ("ForeignArgFind" E, status the abbreviation, "keyword abbreviation not
// unique").
void foreignargfind(bool is_switch, std::string_view keywords, std::string_view name,
                    std::size_t& match, std::size_t& after);

// True when switch `name` is given on its own (-onesky; not -onesky=1 or -oneskyx).
bool foreignargset(std::string_view keywords, std::string_view name);

// Value of keyword `name`: it runs from after "=" to the next single "-" that is not followed
// by a digit or "."; each doubled "--" in it is one "-" of the value; an empty value counts as
// not given. `value` (its size is its width) receives the
// value, cut, or `def`. Returns the trimmed length of `value`.
std::size_t foreignstrarg(std::string_view keywords, std::string_view name, std::string_view def,
                          std::span<char> value);
// The same, as a string without trailing blanks (not cut).
std::string foreignstrarg(std::string_view keywords, std::string_view name,
                          std::string_view def);

// Integer value of `name`, or `def` when it is absent, empty or holds no number.
std::int32_t foreigni4arg(std::string_view keywords, std::string_view name, std::int32_t def);
// Number list of `name`. Given: n = number of outputs wanted (at most values.size()); the n
// outputs are set to `def`. Returned: n = number of values read into values[0 ..] (0 when the
// keyword is absent or empty; minus the count wanted when the list holds more, after the warning
// of str2int); outputs not read keep `def`.
void foreigni4argn(std::string_view keywords, std::string_view name, std::int32_t def, int& n,
                   std::span<std::int32_t> values);

// The same in double precision.
double foreignr8arg(std::string_view keywords, std::string_view name, double def);
void foreignr8argn(std::string_view keywords, std::string_view name, double def, int& n,
                   std::span<double> values);

}  // namespace zelk
