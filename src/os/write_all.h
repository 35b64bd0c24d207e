// Writing a whole buffer to a descriptor: write(2) may write less than asked or be interrupted by
// a signal; these loops go on until every byte is written or a real error stops them.
#pragma once

#include <string_view>

namespace zelk {

// Writes all of `bytes` to `fd` at its current offset; false (errno set) when a write fails.
bool write_all(int fd, std::string_view bytes);

}  // namespace zelk
