// InputBytes: the content of one input file in memory, never longer than the caller's bound.
// A file that begins with the gzip magic bytes (1f 8b) is decompressed here with zlib, member
// after member as gzip(1) does, every member's CRC and length checked; bytes after a member that
// do not begin another member are ignored, as gzip and zlib's own reader ignore them. Any other
// file is taken as it is. Decompression stops as soon as the content passes the bound and the
// file is refused, whatever its gzip trailer claims (the trailer holds the size modulo 2^32 only),
// so a file that would decompress to gigabytes costs no more memory than the bound; a reader that
// never looks past the bound may instead keep the first `bound` bytes and leave the rest unread.
// The buffer and the decompressor are owned here and reused: once the buffer has grown to the
// largest content met, a load allocates nothing. Files are opened as regular inputs only
// (os/regular_input.h): a FIFO or a device is refused before it is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zelk {

class InputBytes {
 public:
  InputBytes();
  ~InputBytes();
  InputBytes(const InputBytes&) = delete;
  InputBytes& operator=(const InputBytes&) = delete;

  // What becomes of content beyond the bound: the file is refused, or its first `bound` bytes
  // are kept and the rest is not read (nor checked).
  enum class Beyond { refuse, cut };

  // Loads the file `path`. Returns true, or false with `reason`: the open's reason ("No such
  // file or directory", "not a regular file (FIFO)"), the system's text for a failed read,
  // "gzip data damaged: " and zlib's text, "gzip data cut short" (the file ends inside a
  // member), "decompresses to more than N bytes" or "holds more than N bytes" (N = `bound`).
  bool load_file(const std::string& path, std::size_t bound, std::string& reason,
                 Beyond beyond = Beyond::refuse);

  // Loads bytes held in memory, with the same results as load_file on a file holding them.
  // Gzip bytes are decompressed into the buffer; other bytes are used where they are (no copy):
  // they must then stay in place while content() is used.
  bool load_memory(std::span<const std::uint8_t> bytes, std::size_t bound, std::string& reason,
                   Beyond beyond = Beyond::refuse);

  // The content of the last successful load (empty after a failed one). Valid until the next
  // load.
  std::span<const std::uint8_t> content() const { return {data_, size_}; }
  // True when the last load decompressed gzip data.
  bool was_gzip() const { return gzip_; }

  // What stopped the last load: nothing, the open, a read, damaged or cut gzip data, or the
  // bound.
  enum class Failure { none, open, read, damaged, too_large };
  Failure failure() const { return failure_; }

  // Fills the content up with zero bytes to a whole number of `block` bytes (a FITS file read
  // as its library reads a disk file whose last block is cut short). Content that lies in the
  // caller's memory is copied into the buffer when it needs filling up. REQUIRES: a successful
  // load, block > 0.
  void pad_to_blocks(std::size_t block);

 private:
  struct Inflater;  // the zlib stream, set up once and reset for every member
  // Decompresses what `refill` supplies. `refill(next, avail)` points next/avail at more
  // compressed bytes and returns true, or returns false at the end of the input (with
  // `reason` and failure_ set when reading failed).
  template <typename Refill>
  bool gunzip(Refill&& refill, std::string& reason);
  void start(std::size_t bound, Beyond beyond);  // a new load
  std::size_t room() const;  // bytes that may still be put into the buffer as it is
  // Makes room for at least one more byte of content, never beyond limit_ bytes in all.
  bool grow();
  void clear();  // forgets the content
  bool fail(Failure failure, std::string text, std::string& reason);

  std::unique_ptr<Inflater> inflater_;
  std::vector<std::uint8_t> buffer_;  // content, when it is not used where it lies
  std::vector<std::uint8_t> input_;   // compressed bytes read from a file
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool gzip_ = false;
  Failure failure_ = Failure::none;
  std::size_t bound_ = 0;  // of the load under way
  std::size_t limit_ = 0;  // the content's most bytes in the buffer: bound_, or one more
  bool cut_ = false;
};

}  // namespace zelk
