// SHA-256 digests of byte strings and of files, as lower-case hexadecimal text (64 characters),
// computed with OpenSSL's libcrypto. The digest of the same bytes is the one `sha256sum`
// prints. Files are read in blocks, so a file of any size costs a fixed amount of memory.
#pragma once

#include <string>
#include <string_view>

namespace zelk {

// The digest of `bytes`, 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The digest of the whole file at `path` into `hex`. Returns false (and leaves `hex` empty)
// when the file cannot be opened or read to its end, or names a directory.
bool sha256_file(const std::string& path, std::string& hex);

}  // namespace zelk
