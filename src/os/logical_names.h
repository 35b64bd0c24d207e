// Logical names: environment variables used as names of directories ("$ZELKDB", "TUB", "HOME").
//
// A name is looked up with or without its leading "$"; an undefined name gives a blank value and
// length 0. The path-valued names (values beginning with "/") are read once from the process
// environment, at most OS__LOGICALS of them, and kept for the run. Nothing here fails, and no
// name or value ever passes through a command interpreter.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zelk {

// Capacity of the table of path-valued logical names and the width of one "NAME=value" record.
inline constexpr int OS__LOGICALS = 100;
inline constexpr std::size_t OS__LOGICAL_LEN = 256;

// The table of path-valued logical names (CSET), its record count (ISET) and the read position of
// the enumeration (ILAST). One object per process; tests may reset it after changing the
// environment.
struct LogicalNames {
  std::array<std::array<char, OS__LOGICAL_LEN>, OS__LOGICALS> CSET{};
  int ISET = 0;    // records held
  int ILAST = 0;   // records already delivered by the enumeration
  bool loaded = false;
};

// The process-wide table.
LogicalNames& logical_names();

// Forgets the table, so that the next enumeration reads the environment again (tests).
void logical_names_reset();

// Value of the logical name `name` ("$HOME" and "HOME" alike) written into `value` (blank-padded,
// cut at its size). Returns the trimmed length of the value, 0 when undefined or `name` is blank.
// The name "#next_name#" enumerates as igetlogical_next does, discarding the name.
int igetlogical(std::string_view name, std::span<char> value);

// Enumerates the path-valued logical names: each call writes "$" + the next variable's name into
// `name` and its value into `value` and returns the value's trimmed length; after the last one it
// returns 0 with both blank and starts over. Prints "iGetLogical, not all env vars processed" for
// every path-valued variable beyond OS__LOGICALS when the table is read.
int igetlogical_next(std::span<char> name, std::span<char> value);

// The trimmed value of a logical name, empty when undefined.
std::string getlogical(std::string_view name);

// Hosts with settable logical names and process symbols have these; on Linux they do nothing.
int isetlogical(std::string_view name, std::string_view value);
int ideletelogical(std::string_view name);
int isetsymbol(std::string_view name, std::string_view value);
int ideletesymbol(std::string_view name);
// Symbol lookup: always answers blank (returns 0).
int igetsymbol(std::string_view name, std::span<char> value);

// The longest leading directory of a path that is the value of a path-valued logical name: its
// length in the path (0 when there is none) and the logical name (without "$"). A value matches
// only a whole leading directory (the path continues with "/" after it, ends there, or the value
// ends with "/"); on equal lengths the name read first wins. The path is taken without its
// trailing blanks; the value is matched whole, blanks inside it included.
struct LogicalPrefix {
  std::size_t length = 0;
  std::string name;
};
LogicalPrefix logical_prefix(std::string_view path);

// `path` with its logical_prefix replaced by "$NAME" (for messages):
// /data/frames/2003_123/x.fts.gz -> $ZELKDB/2003_123/x.fts.gz. Writes into `out`, returns its
// trimmed length.
int ihidelogical(std::string_view path, std::span<char> out);

// The same as a text (trimmed).
std::string chidelogical(std::string_view path);

}  // namespace zelk
