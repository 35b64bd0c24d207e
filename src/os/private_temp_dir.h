// Private temporary directories, for a file that must appear whole under its final name: the
// directory is made exclusively (mkdtemp, mode 0700) inside the file's destination, the file is
// written inside it where no one else can reach, made durable (fsync), renamed into the
// destination (same file system, so the rename is atomic) and the destination's entry made
// durable (fsync of the directory). The directory is named ".tmp_<host>_<pid>_XXXXXX", so that a
// later run on the same host can tell the leftovers of a run that no longer exists (a kill -9)
// from those of a live run, and never touches those of another host sharing the folder. Host
// names are kept to letters, digits, "." and "-" (others become "-"), so "_" separates fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelk {

inline constexpr std::string_view OS__TEMP_DIR_PREFIX = ".tmp_";

// This host's name as it appears in temporary names.
std::string temp_host_name();

// Makes a new private directory in `dir` (with or without trailing "/"); `made` receives its path
// without trailing "/". Returns 0, or the system's error number.
int make_private_temp_dir(const std::string& dir, std::string& made);

// Reads the host and process id out of a private directory's name (without directory). False
// when the name is not of that form.
bool parse_private_temp_dir(std::string_view name, std::string& host, long& pid);

// Removes a private directory: the entries inside it (not directories within it) and then the
// directory itself. Symbolic links are not followed. Returns 0 or the system's error number.
int remove_private_temp_dir(const std::string& path);

// Removes, from `dir`, the private directories made on this host by processes that no longer
// exist and owned by this user; another host's, a live process's and this process's own are
// left alone. Returns the paths removed.
std::vector<std::string> remove_stale_temp_dirs(const std::string& dir);

// Makes the data of file `path` durable, renames it to `target` and makes the entry in `target`'s
// directory durable. Returns 0, or the system's error number, with `step` naming what failed.
int publish_file(const std::string& path, const std::string& target, std::string& step);

// The system's text for an error number ("No space left on device").
std::string system_reason(int err);

}  // namespace zelk
