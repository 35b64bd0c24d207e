#include "os/gzip_check.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "os/regular_input.h"

namespace zelk {

bool gzip_is_whole(const std::string& path, std::string& reason) {
  // A FIFO or a device under the name is refused, not read (its reads could wait or never end).
  const int fd = open_regular_input(path, reason, O_NOFOLLOW);
  if (fd < 0) return false;
  gzFile gz = ::gzdopen(fd, "rb");
  if (gz == nullptr) {
    ::close(fd);
    reason = "cannot read it as gzip";
    return false;
  }
  ::gzbuffer(gz, 1 << 17);
  std::vector<char> buffer(1 << 17);
  int n = 0;
  long long total = 0;
  while ((n = ::gzread(gz, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) total += n;
  int code = Z_OK;
  const char* text = ::gzerror(gz, &code);
  bool whole = n == 0 && code == Z_OK;
  if (!whole) {
    reason = code == Z_ERRNO ? std::strerror(errno) : (text ? text : "gzip error");
    // zlib leads its text with the file it read ("<fd:4>: "), which says nothing here.
    const std::size_t colon = reason.find(": ");
    if (!reason.empty() && reason[0] == '<' && colon != std::string::npos) {
      reason.erase(0, colon + 2);
    }
  } else if (total == 0 || ::gzdirect(gz) != 0) {
    // An empty file, or one that is not gzip at all, reads without error but is no gzip file.
    whole = false;
    reason = "not a gzip file";
  }
  ::gzclose(gz);
  return whole;
}

}  // namespace zelk
