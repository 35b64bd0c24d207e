// File-name parts and path building.
//
// The current file-name parts are one process-wide set of six texts of up to OS__FILE_LEN
// characters: node, device (both blank on Linux), directory (through the last "/"), name (up to
// its first "."), type (from that "." on; "." when the name has none) and version (blank). Every
// isetfilespec replaces it, the file search included: parse and read back with no file operation
// in between. Output texts are blank-padded fields cut at their size; routines return the trimmed
// length written. "@@" stands for a directory that does not exist.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace zelk {

// Width of a file name text and of each part of a file name.
inline constexpr std::size_t OS__FILE_LEN = 256;

// Parts of a file name, 1-based in the routines below: 1 node, 2 device, 3 directory,
// 4 name, 5 type, 6 version.
using FileSpecParts = std::array<std::string, 6>;

// The process-wide current file-name parts (SPEC).
FileSpecParts& current_file_spec();

// The parts of `text` as isetfilespec would set them, without touching the current parts.
FileSpecParts split_file_spec(std::string_view text);
// Parts first..last of `parts` joined (each trimmed), with the bounds of getfilespec.
std::string join_file_spec(const FileSpecParts& parts, int first, int last);

// Parses `text` into the current file-name parts (a blank text gives six blank parts). Returns 1.
int isetfilespec(std::string_view text);

// Parts first..last of the current file-name parts joined (each trimmed) into `out`. first < 1
// counts as 1; last > 5 or < 1 counts as 6. When `out` fills before all parts are in, its last two
// characters become "@" and a blank. Returns the length written.
int igetfilespec(int first, int last, std::span<char> out);
// The same, unbounded, as a text.
std::string getfilespec(int first, int last);

// Parses `text` and replaces parts first..last of the current file-name parts by its parts that
// are not blank (for the type, anything but the single "."). Returns 1.
int iputfilespec(int first, int last, std::string_view text);

// direction 0: copy the current file-name parts into `buffer`; otherwise copy `buffer` into it.
// Returns 1.
int ifilestructure(int direction, FileSpecParts& buffer);

// Fragments of the directory part of the current file-name parts: which 0 the whole directory without
// its trailing "/", 1 its top component (blank for an absolute directory), 2 its parent ("@@" when
// there is none, blank for the root), 3 its last component. Returns the length written.
int igetdirectoryfragment(int which, std::span<char> out);
// Node, device and top (or parent) fragment with a trailing "/"; "@@" stays "@@".
int igettopdirectory(std::span<char> out);
int igetparentdirectory(std::span<char> out);

// A file name taken as a directory: a/b/c -> a/b/c/, a/b/c.ext -> a/b/c.ext/; blank and 0 when
// `file` has neither name nor type. Changes the current file-name parts.
int ifile2dir(std::string_view file, std::span<char> dir);
// The last directory of `dir` as a name in its parent: a/b/c/ -> a/b/c. 0 with `file` blank when
// `dir` has a file name part, 0 with "@@" when it has no parent. Changes the current
// file-name parts.
int idir2file(std::string_view dir, std::span<char> file);

// 1 when `name` names an existing directory (as a directory or as a file name), else 0.
// Changes the current file-name parts.
int icheckdirectory(std::string_view name);

// root + "/" + parts... + "/" + file with logical names expanded: a root beginning with "$" is
// translated as one name (left as given when undefined; a blank root is "./"), a part beginning
// with "$" is translated (its name without "$" when undefined). Separators are never doubled.
// $ZELKDB + {cal} + x.fts -> /d/cal/x.fts (ZELKDB=/d). Returns the trimmed length of `path`.
int ifilepath(std::string_view root, std::span<const std::string_view> parts,
              std::string_view file, std::span<char> path);
int ifilepath(std::string_view root, std::initializer_list<std::string_view> parts,
              std::string_view file, std::span<char> path);
// The same, unbounded, as a text.
std::string file_path(std::string_view root, std::initializer_list<std::string_view> parts,
                      std::string_view file);

// Characters allowed in a path fragment ("*" and "?" are wildcards) and the longest name and
// extension of a fragment.
inline constexpr std::string_view OS__NAME_CHARS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.,*?";
inline constexpr std::size_t OS__NAME_LEN = 128;

// True when `fragment` passes the name check: only OS__NAME_CHARS; split at its first "." into
// name and extension, each at most OS__NAME_LEN characters and not both empty.
bool bvalidname(std::string_view fragment);

// Checks one directory fragment and applies it to `dir` (absolute, ending in "/"): "" and "."
// change nothing, ".." removes the last component (false at the root), another fragment must pass
// bvalidname and is appended with "/".
bool bvalidfragment(std::string_view fragment, std::string& dir);

// Validates `path` and splits it: `dir` receives the absolute directory with trailing "/" (from
// "/", "~/" = $HOME, or the working directory), `name` the last fragment (may be blank). False for
// a path that leaves the root ("/.."), a bad character, an over-long fragment, or "~/" with an
// empty HOME. A blank path gives the working directory and a blank name.
bool bvalidpath(std::string_view path, std::string& dir, std::string& name);

// The part of a path after its start: every fragment before the last "/" taken by
// bvalidfragment onto `dir` (which ends in "/"), a trailing "." or ".." as a directory, and the
// rest, when valid, as the file name in `name`. False as soon as a part is not valid.
bool bvalidrest(std::string_view rest, std::string& dir, std::string& name);

// Text joining. str2str copies `src` into `dst` (blank-padded or cut) and returns, by the fill
// mode: 1 (STR2STR__TRIMMED, what the program uses) the trimmed length written, 2 the length of
// `src`, 3 the length of `dst`, 4 (the trimmed source right-justified in `dst`) the length of
// `dst`; any other mode copies nothing and returns 0.
inline constexpr int STR2STR__TRIMMED = 1;
int str2str(std::string_view src, std::span<char> dst, int mode = STR2STR__TRIMMED);

}  // namespace zelk
