// The bytes of an orbit map file, decompressed into a buffer the caller keeps between maps. The
// input is gzip-compressed (one member or several, as gzip writes them; bytes after the last
// member are ignored, as zlib's gzread does) or plain FITS, and comes in pieces from a file or
// all at once from memory: the same code decompresses both, so a file and its bytes in memory
// read alike, damaged ones included. The start of a file (its primary header) is decompressed
// by zlib as a stream, up to the caller's limit; a whole file by libdeflate, three times as fast,
// in one call per member on the whole compressed input (kept in a second buffer between maps),
// up to the buffer's capacity, whatever the gzip trailer claims. The buffer is allocated once
// at its capacity without being written (untouched pages cost no memory) and filled up with
// zeros to a whole 2880-byte FITS block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct libdeflate_decompressor;  // libdeflate.h

namespace zelk {

// The next piece of the input, valid until the next call; an empty span at its end.
using BytePieces = std::function<std::span<const std::uint8_t>()>;

class InflatedMap {
 public:
  // A buffer for up to `capacity` bytes, rounded down to whole blocks (one block at least).
  explicit InflatedMap(std::size_t capacity);
  ~InflatedMap();
  InflatedMap(const InflatedMap&) = delete;
  InflatedMap& operator=(const InflatedMap&) = delete;

  // Decompresses `pieces` into the buffer, keeping at most `limit` bytes (<= capacity). True
  // when the input ended whole within the limit, or reached the limit (`reached_limit` then
  // says so); false for damaged or cut-short compressed data (`reason` says which, in zlib's
  // words). The bytes decompressed are kept in either case.
  bool inflate(const BytePieces& pieces, std::size_t limit, bool& reached_limit,
               std::string& reason);

  // Decompresses the whole of `pieces` into the buffer: true when it fits the capacity
  // (`reached_limit` false) or does not (`reached_limit` true, nothing kept); false for damaged
  // or cut-short compressed data (`reason` says so).
  bool inflate_all(const BytePieces& pieces, bool& reached_limit, std::string& reason);

  // The bytes decompressed, then zeros to a whole block (size() rounded up).
  std::span<const std::uint8_t> blocks() const;
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  const std::uint8_t* data() const { return data_.get(); }

 private:
  struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const;
  };
  bool finish(bool whole);

  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_;
  std::size_t size_ = 0;
  std::vector<std::uint8_t> input_;  // the compressed file, when it comes in pieces
  std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor_;
};

// The pieces of the bytes `bytes`: all of them at once.
BytePieces memory_pieces(std::span<const std::uint8_t> bytes);

}  // namespace zelk
