// Opening files through the handle pool, compressed ones included.
//
// bopenfile resolves a name (optionally by the file search), decompresses a ".gz" file into a
// private copy in $TEMP (created exclusively, mode 0600, a name unique to the run) that is deleted
// when its handle is released, and opens the result on a pool handle. Names never reach a command
// interpreter. Only regular files are opened (symbolic links to them are followed): a FIFO, a
// socket, a device or a directory under a name to read is refused before it is opened, with the
// warning "bOpenFile" W "#name" "not a regular file" with the kind ("(FIFO)") on a line of its
// own (and the stop of OPEN__STOP), and no open waits for ever.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zelk {

// Option bits (value 2^bit) of bopenfile and iopenfile.
inline constexpr int OPEN__NAMED = 1 << 0;       // the caller gives the name; blank is an error
inline constexpr int OPEN__ONCE = 1 << 2;        // no second attempt after a failure
inline constexpr int OPEN__STOP = 1 << 3;        // a failure stops the run
inline constexpr int OPEN__SEQUENTIAL = 1 << 4;  // sequential access
inline constexpr int OPEN__FORMATTED = 1 << 5;   // text records (clear: unformatted)
inline constexpr int OPEN__NORECL = 1 << 7;      // sequential unformatted without record length
inline constexpr int OPEN__ASGIVEN = 1 << 9;     // with OPEN__NAMED: no search
inline constexpr int OPEN__NEW = 1 << 10;        // create a new file (no search hit needed)
inline constexpr int OPEN__SCRATCH = 1 << 11;    // scratch file
inline constexpr int OPEN__APPEND = 1 << 12;     // append
inline constexpr int OPEN__UNKNOWN = 1 << 13;    // open if found (written from its start), else create
inline constexpr int OPEN__RECLBYTES = 1 << 15;  // record length counted in bytes (else 4-byte words)
inline constexpr int OPEN__QUIET = 1 << 17;      // no informational message

// Opens `file` (in: the caller's name; out: the full name of what was opened) on a pool handle.
// Returns true when open; `handle` is 0 when nothing was opened. Messages "bOpenFile": I "#name"
// with the open status (unless OPEN__QUIET), E "Try" for a blank name with OPEN__NAMED, E
// "StopPlay" "Exit" for a failure with OPEN__STOP. On failure the current file-name parts are
// restored.
bool bopenfile(int options, int& handle, std::span<char> file, int recl);
bool bopenfile(int options, int& handle, std::string& file, int recl);

// Takes a handle for `file` and opens it (status OLD, NEW with OPEN__NEW, SCRATCH with
// OPEN__SCRATCH; SEQUENTIAL, APPEND or DIRECT access; record length `recl` in 4-byte words, or
// bytes with OPEN__RECLBYTES). Returns the handle, 0 on failure (with the warning "iOpenFile" W
// file "error status N", or "not a regular file" and the kind for a special file).
int iopenfile(int options, std::string_view file, int recl);

// When `file` ends in ".gz": decompresses it (gzip format) into a new private file in $TEMP named
// "_tmp_" + a unique part + "_" + the name without ".gz", sets `unzipped` to that name and
// returns 1. Otherwise, or when decompression fails or `file` is not a regular file (nothing is
// left behind), returns 0.
// Changes the current file-name parts.
int iosgunzip(std::string_view file, std::string& unzipped);

// 1 when `file` was deleted.
int iosdeletefile(std::string_view file);

// 1 when `dir` is an accessible directory; a missing trailing "/" is appended to `dir`.
int ioscheckdirectory(std::string& dir);

// Writes a non-blank `command` as one line into $TEMP/OSExitCmd.tmp (it is not run), then ends
// the process with `status` after releasing every handle.
[[noreturn]] void osexitcmd(std::string_view command, int status);

}  // namespace zelk
