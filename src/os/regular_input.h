// Inputs are regular files. A name that leads (directly or through symbolic links) to a FIFO, a
// socket, a device or a directory is refused before anything opens it for reading: opening a
// FIFO waits for a writer for ever, and a device gives endless or harmful reads. The name is
// looked at (stat) before the open, and the descriptor that is then used is checked again
// (fstat), so that a special file put in place between the two is refused as well; the open
// itself never waits (O_NONBLOCK, cleared again on the regular file it opened).
// Symbolic links to regular files are followed as before.
#pragma once

#include <sys/types.h>

#include <string>

namespace zelk {

// What kind of file `mode` (st_mode) describes, in words: "FIFO", "socket", "character
// device", "block device", "directory", "symbolic link", "regular file" or "special file".
const char* file_kind(mode_t mode);

// True when `path` names a regular file (links followed). Otherwise false with `reason`: the
// system's text when the name cannot be looked at (a missing file: "No such file or
// directory"), or "not a regular file (FIFO)" and the like; errno is 0 in the second case.
bool is_regular_input(const std::string& path, std::string& reason);

// Opens `path` read-only (O_CLOEXEC and `extra_flags`, e.g. O_NOFOLLOW) when it is a regular
// file. Returns the descriptor, which the caller closes, or -1 with `reason` as above (and
// errno the system's code, or 0 for a file that is not regular).
int open_regular_input(const std::string& path, std::string& reason, int extra_flags = 0);

// A refusal's reason as message lines (the message routine breaks a text at "#"): "not a
// regular file (FIFO)" becomes "not a regular file#(FIFO)", so that the kind is not cut off a
// line that begins with a long file name. Other reasons come back as they are.
std::string refusal_lines(std::string reason);

// The check of open_regular_input for a descriptor opened elsewhere (an output file opened
// without following links): true when `fd` is a regular file, else false with `reason`.
bool fd_is_regular(int fd, std::string& reason);

}  // namespace zelk
