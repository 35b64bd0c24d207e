// Unique file names: 14 characters, the local time "hhmmss" and 8 digits of a pseudo-random
// number seeded with the process id on first use, put in place of the first "?" of a template
// (or appended to the name, before the type, when there is none).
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
// failure.
int create_private_file(const std::string& path);

}  // namespace zelk
