// Whether a gzip file is whole: read to its end through zlib, which checks every member's CRC and
// length, so a file cut short (a full disk whose last write was lost unreported) is told apart
// from a complete one.
#pragma once

#include <string>

namespace zelk {

// True when `path` is a complete gzip file; otherwise `reason` says what is wrong (the system's
// text when the file cannot be read, "not a regular file (FIFO)" and the like when it is no
// regular file, zlib's text for a damaged or cut stream).
bool gzip_is_whole(const std::string& path, std::string& reason);

}  // namespace zelk
