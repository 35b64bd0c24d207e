#include "mosaic/map_inflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "support/gzip_magic.h"

namespace zelk {
namespace {

constexpr std::size_t FITS_BLOCK = 2880;
// zlib counts in 32-bit units: the output is handed to it in pieces of at most this many bytes.
constexpr std::size_t INFLATE_PIECE = std::size_t(1) << 30;

// One zlib inflate stream, ended on every path.
class Inflater {
 public:
  Inflater() { ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool ok() const { return ok_; }
  z_stream& z() { return z_; }

 private:
  z_stream z_{};
  bool ok_ = false;
};

}  // namespace

void InflatedMap::FreeDecompressor::operator()(libdeflate_decompressor* d) const {
  libdeflate_free_decompressor(d);
}

InflatedMap::InflatedMap(std::size_t capacity)
    : data_(new std::uint8_t[std::max(capacity / FITS_BLOCK, std::size_t(1)) * FITS_BLOCK]),
      capacity_(std::max(capacity / FITS_BLOCK, std::size_t(1)) * FITS_BLOCK) {}

InflatedMap::~InflatedMap() = default;

bool InflatedMap::finish(bool whole) {
  const std::size_t padded = blocks().size();
  std::memset(data_.get() + size_, 0, padded - size_);
  return whole;
}

std::span<const std::uint8_t> InflatedMap::blocks() const {
  return {data_.get(), (size_ + FITS_BLOCK - 1) / FITS_BLOCK * FITS_BLOCK};
}

bool InflatedMap::inflate(const BytePieces& pieces, std::size_t limit, bool& reached_limit,
                          std::string& reason) {
  limit = std::min(limit, capacity_);
  size_ = 0;
  reached_limit = false;
  reason.clear();
  std::span<const std::uint8_t> piece = pieces();
  if (!gzip_magic(piece)) {
    // Plain bytes, taken as they are.
    for (; !piece.empty(); piece = pieces()) {
      const std::size_t n = std::min(piece.size(), limit - size_);
      std::memcpy(data_.get() + size_, piece.data(), n);
      size_ += n;
      if (size_ == limit) {
        reached_limit = true;
        break;
      }
    }
    return finish(true);
  }
  Inflater inflater;
  if (!inflater.ok()) {
    reason = "zlib could not start";
    return finish(false);
  }
  z_stream& z = inflater.z();
  bool in_member = true;
  while (true) {
    if (z.avail_in == 0) {
      if (piece.empty()) piece = pieces();
      if (piece.empty()) {
        if (in_member) reason = "compressed data damaged or cut short";
        return finish(!in_member);
      }
      const std::size_t n = std::min(piece.size(), INFLATE_PIECE);
      z.next_in = const_cast<Bytef*>(piece.data());
      z.avail_in = uInt(n);
      piece = piece.subspan(n);
    }
    if (!in_member) {
      // After a member: another one, or the end (what follows is not gzip data).
      if (z.avail_in < 2 && piece.empty()) return finish(true);
      if (z.next_in[0] != 0x1f || (z.avail_in >= 2 && z.next_in[1] != 0x8b)) return finish(true);
      inflateReset(&z);
      in_member = true;
    }
    if (size_ == limit) {
      reached_limit = true;
      return finish(true);
    }
    z.next_out = data_.get() + size_;
    z.avail_out = uInt(std::min(limit - size_, INFLATE_PIECE));
    const uInt before = z.avail_out;
    const int rc = ::inflate(&z, Z_NO_FLUSH);
    size_ += before - z.avail_out;
    if (rc == Z_STREAM_END) {
      in_member = false;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      reason = std::string("compressed data damaged or cut short (") +
               (z.msg != nullptr ? z.msg : "zlib error") + ")";
      return finish(false);
    }
  }
}

bool InflatedMap::inflate_all(const BytePieces& pieces, bool& reached_limit, std::string& reason) {
  size_ = 0;
  reached_limit = false;
  reason.clear();
  // The compressed input whole, gathered (a piece lasts until the next is asked for). A
  // compressed input larger than the capacity (and the few bytes per 64 KB that
  // gzip adds to data it cannot compress) decompresses to more than it.
  const std::size_t most_input = capacity_ + capacity_ / 1024 + 1024;
  std::span<const std::uint8_t> input = pieces();
  if (!gzip_magic(input)) {
    while (!input.empty()) {
      const std::size_t n = std::min(input.size(), capacity_ - size_);
      std::memcpy(data_.get() + size_, input.data(), n);
      size_ += n;
      if (n < input.size()) {
        reached_limit = true;
        size_ = 0;
        return finish(true);
      }
      input = pieces();
    }
    return finish(true);
  }
  input_.clear();
  for (; !input.empty(); input = pieces()) {
    if (input_.size() + input.size() > most_input) {
      reached_limit = true;
      return finish(true);
    }
    input_.insert(input_.end(), input.begin(), input.end());
  }
  input = input_;
  if (!decompressor_) {
    decompressor_.reset(libdeflate_alloc_decompressor());
    if (!decompressor_) throw std::bad_alloc();
  }
  libdeflate_decompressor* d = decompressor_.get();
  // One member after another, as long as what follows a member is one.
  while (true) {
    std::size_t used = 0, made = 0;
    const libdeflate_result r = libdeflate_gzip_decompress_ex(
        d, input.data(), input.size(), data_.get() + size_, capacity_ - size_, &used, &made);
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE) {
      reached_limit = true;
      size_ = 0;
      return finish(true);
    }
    if (r != LIBDEFLATE_SUCCESS) {
      reason = "compressed data damaged or cut short";
      size_ = 0;
      return finish(false);
    }
    size_ += made;
    input = input.subspan(used);
    if (!gzip_magic(input)) return finish(true);
  }
}

BytePieces memory_pieces(std::span<const std::uint8_t> bytes) {
  return [bytes, given = false]() mutable {
    if (given) return std::span<const std::uint8_t>();
    given = true;
    return bytes;
  };
}

}  // namespace zelk
