// Unique file names: 14 characters, the local time "hhmmss" and 8 digits of a pseudo-random
// number seeded with the process id on first use, put in place of the first "?" of a template
// (or appended to the name, before the type, when there is none). Also the private files made
// under such names (exclusively, and registered for removal at a stop from before they exist)
// and the reading of a scratch file's name back to the process that made it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zelk {

inline constexpr std::size_t OS__UNIQUE_LEN = 14;

// The 14 characters of a new unique part.
std::string unique_part();

// `templ` made unique into `result`; returns the trimmed length. The current file-name parts
// are left as they were.
int iuniquename(std::string_view templ, std::span<char> result);
std::string unique_name(std::string_view templ);

// A name unique to this process and call, for private temporary files: "<pid>_<counter>_" + a
// unique part. Two runs never share one, and neither do two calls of one run.
std::string private_tag();

// Creates `path` for reading and writing only if no file, directory or symbolic link of that name
// exists (never following or overwriting one), with mode 0600. Returns the descriptor, -1 on
// failure (errno tells why). The path is registered in the stop table before it is created, so
// that a stop signal at any moment removes it; its owner forgets it there by deleting it through
// a scratch handle (a file renamed into place is simply no longer there to remove).
int create_private_file(const std::string& path);

// The process id that the name (without directory) of a scratch file carries, or -1 for any other
// name. Two forms are made: a private tag after a prefix without digits ("LNXfind" + tag + ".tmp"
// for directory listings, "_tmp_" + tag + "_" + name for decompressed copies), and a unique part
// after the process id at the end of a name ("c2m1_<start>_<stop>_<pid>_<unique>.lst", frame
// lists). Process ids are 1 to 9 digits without a leading zero.
long scratch_name_pid(std::string_view name);

}  // namespace zelk
