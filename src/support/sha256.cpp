/*
 * Hashes a byte string in one call or a file block by block, both through the same start, update
 * and finish steps on a libcrypto context, and turns the digest into hex text. Local owners hold
 * the context and the descriptor, so an early return or a throw needs no cleanup. Failure is
 * reported in two ways: by exception for bytes, by false for a file.
 */
#include "support/sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <memory>
#include <new>

namespace zelk {

namespace {

// One digest context, released on every path.
struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

// An open file descriptor, closed on every path.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor number twice, the second time perhaps after it was
  // reused.
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string to_hex(const unsigned char* digest, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High four bits first: 0xa7 gives 'a', then '7'.
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0f]);
  }
  return hex;
}

DigestContext start_digest() {
  DigestContext ctx(EVP_MD_CTX_new());
  // Null stands for a failed allocation or a failed initialisation, so callers test only the
  // pointer.
  if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) ctx.reset();
  return ctx;
}

// `hex` is assigned only on success; sha256_file relies on this to leave it empty on failure.
bool finish_digest(EVP_MD_CTX* ctx, std::string& hex) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, digest.data(), &length) != 1) return false;
  hex = to_hex(digest.data(), length);
  return true;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  DigestContext ctx = start_digest();
  std::string hex;
  // libcrypto fails here only when it cannot allocate or its SHA-256 is unavailable, neither of
  // which a caller could work around: an empty digest would silently pass as "no file".
  if (!ctx || EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      !finish_digest(ctx.get(), hex)) {
    throw std::bad_alloc();
  }
  return hex;
}

bool sha256_file(const std::string& path, std::string& hex) {
  hex.clear();
  ReadOnlyFile file(path);
  if (file.fd() < 0) return false;
  struct stat st {};
  // Opening a directory read-only succeeds, so it has to be turned away here.
  if (::fstat(file.fd(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  DigestContext ctx = start_digest();
  if (!ctx) return false;
  std::array<char, 1 << 16> block;
  for (;;) {
    ssize_t got = ::read(file.fd(), block.data(), block.size());
    if (got < 0) {
      // A signal arrived before any data was read, so repeating the read skips nothing.
      if (errno == EINTR) continue;
      return false;
    }
    // End of file; a short read just loops again, and an empty file gets the digest of zero bytes.
    if (got == 0) break;
    if (EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(got)) != 1) return false;
  }
  return finish_digest(ctx.get(), hex);
}

}  // namespace zelk
