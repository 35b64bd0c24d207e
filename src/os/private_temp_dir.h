// Private temporary directories, for a file that must appear whole under its final name: the
// directory is made exclusively (mkdtemp, mode 0700) inside the file's destination, the file is
// written inside it where no one else can reach, made durable (fsync), renamed into the
// destination (same file system, so the rename is atomic) and the destination's entry made
// durable (fsync of the directory). The directory is named ".tmp_<host>_<pid>_XXXXXX", so that a
// later run on the same host can tell the leftovers of a run that no longer exists (a kill -9)
// from those of a live run, and never touches those of another host sharing the folder. Host
// names are kept to letters, digits, "." and "-" (others become "-"), so "_" separates fields.
// A private directory is registered in the stop table as it is made (stop_signals.h), so a stop
// signal removes it with what is inside. An empty one also marks a shared scratch folder ($TUB)
// as holding scratch files of its run: their names carry only the process id (scratch_name_pid),
// and the directory says on which host that process ran.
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
// exist and owned by this user, and with each the scratch files of its process in `dir` (regular
// files of this user whose names carry that process id); another host's, a live process's and
// this process's own are left alone. Scratch files whose process id is also that of a private
// directory of another host in `dir` are kept, with the directory of this host (whose they are
// cannot be told). Returns the paths removed, files before their directory.
std::vector<std::string> remove_stale_temp_dirs(const std::string& dir);

// Marks the scratch folder `dir` for this run: removes the leftovers of dead runs of this host
// there (remove_stale_temp_dirs, the paths in `removed`) and makes a private directory there,
// `mark`, registered in the stop table so that the end of the run removes it. Returns 0, or the
// system's error number when the mark cannot be made (the leftovers of this run would then stay
// after a kill that cannot be handled, SIGKILL; nothing else changes).
int mark_scratch_folder(const std::string& dir, std::string& mark,
                        std::vector<std::string>& removed);

// Makes the data of file `path` durable, renames it to `target` and makes the entry in `target`'s
// directory durable. Returns 0, or the system's error number, with `step` naming what failed.
int publish_file(const std::string& path, const std::string& target, std::string& step);

// The system's text for an error number ("No space left on device").
std::string system_reason(int err);

}  // namespace zelk
