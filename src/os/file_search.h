// File search: names matching a pattern with wildcards in one directory, one name per call.
//
// A new search lists the directory with the directory functions (never a command interpreter),
// keeps the entries matching the name by shell rules ("*" any run, "?" one character, a leading
// "." matched only by a leading "."), sorts them in ascending byte order and writes them to a
// listing file created exclusively (mode 0600, a name unique to the run and the search) in $TUB
// (or $HOME), held on a scratch handle of the pool. One search at a time: a new search ends the
// previous one.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/file_name_parts.h"

namespace zelk {

// The flags of isearch. The last decimal digit is the mode, also the mode of bosfind and
// list_directory; SEARCH__QUIET added to a mode suppresses the warnings; a negative flag searches
// directories instead of files.
inline constexpr int SEARCH__NEXT = 0;   // next match of the current search
inline constexpr int SEARCH__NEW = 1;    // new search for the pattern ("*.*": every entry)
inline constexpr int SEARCH__ALL = 2;    // new search of every entry, whatever the name pattern
inline constexpr int SEARCH__QUIET = 10;
inline constexpr int SEARCH__NEXT_QUIET = SEARCH__NEXT + SEARCH__QUIET;
inline constexpr int SEARCH__NEW_QUIET = SEARCH__NEW + SEARCH__QUIET;
// The entry types of bosfind and list_directory.
inline constexpr int SEARCH__FILES = 0;
inline constexpr int SEARCH__DIRECTORIES = 1;

// True when `name` matches `pattern` by the shell rules above; every other character matches
// itself (no classes, no escapes).
bool wildcard_match(std::string_view pattern, std::string_view name);

// The entries of `dir` a new search keeps, in ascending byte order. mode 1 with a name pattern
// other than "*.*" keeps the entries matching `pattern`; mode 1 with "*.*" and mode 2 or more keep
// every entry not beginning with ".". type 0 keeps files, 1 directories ("." and ".." never).
// An unreadable directory gives an empty list.
std::vector<std::string> list_directory(std::string_view dir, std::string_view pattern, int mode,
                                        int type);

// Next name of the current listing. mode 0 continues; mode >= 1 starts a new search for `pattern`
// (directory + name pattern; the directory is "." when it has no "/"). Writes the name (without
// directory) into `name`; false with `name` blank at the end of the listing. A blank pattern in a
// new search gives a blank name and true. A name without wildcards delivers at most one name.
bool bosfind(int mode, int type, std::string_view pattern, std::span<char> name);

// Ends the current search (its listing file is deleted). Returns true.
bool bosfindclose();

// The path check of a new search: bvalidpath, and for a path that fails it, the path read as the
// value of a path-valued logical name (logical_prefix) followed by fragments that pass the
// check. A logical name's value is honoured whole (a drive root /data/frames 2004, say): the
// operator set it, and no name or value reaches a command interpreter. What passes bvalidpath
// gets exactly its `dir` and `name`; otherwise `dir` is the value with "/" and the fragments
// applied, `name` the last fragment (may be blank).
bool bsearchpath(std::string_view path, std::string& dir, std::string& name);

// The search of the program. iflag: last decimal digit the mode (0 next match, 1 new search, 2 or
// more new search of the whole directory), tens digit nonzero suppresses warnings, negative
// searches directories. The pattern may start with a logical name. Returns 1 with `result` = the
// full name found (the directory itself for a blank name), 0 when nothing (more) is found (result
// blank in a continued search, directory + pattern in a new one), 2 for a bad path (bsearchpath)
// or a missing directory (result blank). Warnings: routine "iSearch", severity "W", status
// "error", "parsing ..." or "searching for ...". The result becomes the current file-name parts.
int isearch(int iflag, std::string_view pattern, std::span<char> result);
// The same with the result as a text (trimmed).
int isearch(int iflag, std::string_view pattern, std::string& result);
// The same, also handing back the file-name parts of the result (what the search makes the
// current file-name parts), so that a caller need not read them back from the current parts.
int isearch(int iflag, std::string_view pattern, std::string& result, FileSpecParts& parts);

}  // namespace zelk
