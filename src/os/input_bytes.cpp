/*
 * Brings a file or a block of memory into one span of bytes, inflating gzip data and holding the
 * result to the caller's bound. Both load functions call start() to set the limits, then look at
 * the leading bytes to choose between gunzip() and taking the data as it is. gunzip() pulls
 * compressed pieces through a refill callback, so one loop serves both sources, and grow() makes
 * room in the reused buffer before a load writes to it. size_ counts the bytes stored so far. A
 * failed load clears the content but keeps failure_.
 */
#include "os/input_bytes.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "os/regular_input.h"
#include "support/gzip_magic.h"

namespace zelk {
namespace {

// Bytes asked of the file at a time, and the least the buffer grows by.
constexpr std::size_t READ_CHUNK = std::size_t{1} << 16;
// The largest piece of input or output handed to zlib at once (its counts are 32 bits).
constexpr std::size_t ZLIB_PIECE = std::size_t{1} << 30;


// read(2) that goes on after a signal; -1 with errno on failure.
ssize_t read_some(int fd, std::uint8_t* to, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, to, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Closes the descriptor on whichever return load_file takes. Copying is deleted because a second
// owner would close the same number again.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { ::close(fd_); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

struct InputBytes::Inflater {
  z_stream z{};
  bool ready = false;
  // ready turns true only when inflateInit2 succeeded, so inflateEnd is not called on a stream
  // that was never set up.
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
  // Ready for a new gzip stream; the window zlib allocated stays for the next one.
  bool start() {
    if (ready) return inflateReset(&z) == Z_OK;
    // 16 + MAX_WBITS: the gzip wrapper, with its CRC and length checked at each member's end.
    ready = inflateInit2(&z, 16 + MAX_WBITS) == Z_OK;
    return ready;
  }
};

InputBytes::InputBytes() : inflater_(std::make_unique<Inflater>()) {}
// Defined here, where Inflater is a complete type; unique_ptr could not delete it from the header.
InputBytes::~InputBytes() = default;

void InputBytes::clear() {
  data_ = nullptr;
  size_ = 0;
  gzip_ = false;
}

// Returns false so that callers can record a failure and leave in one statement. text is taken by
// value, which lets load_file pass reason itself as the text.
bool InputBytes::fail(Failure failure, std::string text, std::string& reason) {
  failure_ = failure;
  reason = std::move(text);
  return false;
}

// With a bound of 10, limit_ is 11 when content is refused and 10 when it is cut. SIZE_MAX is left
// as it is, since adding one would wrap to 0. buffer_ keeps its size from earlier loads.
void InputBytes::start(std::size_t bound, Beyond beyond) {
  clear();
  failure_ = Failure::none;
  bound_ = bound;
  cut_ = beyond == Beyond::cut;
  // Refused content is noticed one byte past the bound; cut content stops at the bound.
  limit_ = cut_ || bound == SIZE_MAX ? bound : bound + 1;
}

// The buffer may be larger than limit_ after an earlier load, hence the minimum. The subtraction
// needs size_ to be no more than either value, or it would wrap.
std::size_t InputBytes::room() const { return std::min(buffer_.size(), limit_) - size_; }

// The buffer doubles until limit_ stops it: from empty with a limit of 100001 it becomes 65536,
// then 100001 bytes. False means that the content already fills limit_. Growing may move the
// buffer, so pointers into it must be taken afterwards.
bool InputBytes::grow() {
  const std::size_t limit = limit_;
  if (room() > 0) return true;
  if (buffer_.size() >= limit) return false;
  const std::size_t wanted = std::max(buffer_.size() * 2, READ_CHUNK);
  buffer_.resize(std::min(wanted, limit));
  return true;
}

template <typename Refill>
bool InputBytes::gunzip(Refill&& refill, std::string& reason) {
  gzip_ = true;
  size_ = 0;
  z_stream& z = inflater_->z;
  if (!inflater_->start()) return fail(Failure::damaged, "gzip decompression cannot start", reason);
  z.next_in = nullptr;
  z.avail_in = 0;
  const std::string too_much = "decompresses to more than " + std::to_string(bound_) + " bytes";
  bool in_member = true;
  for (;;) {
    if (cut_ && size_ == bound_) break;  // all that is wanted
    if (z.avail_in == 0) {
      const std::uint8_t* next = nullptr;
      std::size_t avail = 0;
      if (!refill(next, avail)) {
        // refill returns false both at the end of the input and on a failed read; failure_,
        // cleared by start(), tells them apart. The end is acceptable only between members.
        if (failure_ != Failure::none) return false;
        if (in_member) return fail(Failure::damaged, "gzip data cut short", reason);
        break;
      }
      z.next_in = const_cast<Bytef*>(next);
      z.avail_in = static_cast<uInt>(avail);
    }
    if (!in_member) {
      // Another member follows only where its magic bytes are; anything else is left unread.
      if (z.next_in[0] != 0x1f || (z.avail_in > 1 && z.next_in[1] != 0x8b)) break;
      // The reset leaves next_in and avail_in alone, so the next member starts at the bytes still
      // waiting there.
      if (inflateReset(&z) != Z_OK) {
        return fail(Failure::damaged, "gzip decompression cannot start", reason);
      }
      in_member = true;
    }
    if (!grow()) return fail(Failure::too_large, too_much, reason);
    z.next_out = buffer_.data() + size_;
    z.avail_out = static_cast<uInt>(std::min(room(), ZLIB_PIECE));
    const uInt offered = z.avail_out;
    const uInt input_before = z.avail_in;
    const int r = inflate(&z, Z_NO_FLUSH);
    // zlib counts avail_out down as it writes: 65536 offered and 5536 left means 60000 new bytes.
    size_ += offered - z.avail_out;
    if (size_ > bound_) return fail(Failure::too_large, too_much, reason);
    if (r == Z_STREAM_END) {
      in_member = false;
    } else if (r == Z_BUF_ERROR) {
      // No progress was possible: more input or more room comes with the next turn; with both
      // there, the stream is broken.
      if (z.avail_in > 0 && z.avail_out > 0 && z.avail_in == input_before) {
        return fail(Failure::damaged, "gzip data damaged", reason);
      }
    } else if (r != Z_OK) {
      return fail(Failure::damaged,
                  std::string("gzip data damaged: ") + (z.msg != nullptr ? z.msg : zError(r)),
                  reason);
    }
  }
  // Set only now because grow() may have moved the buffer during the loop.
  data_ = buffer_.data();
  return true;
}

bool InputBytes::load_file(const std::string& path, std::size_t bound, std::string& reason,
                           Beyond beyond) {
  start(bound, beyond);
  const int fd = open_regular_input(path, reason);
  if (fd < 0) return fail(Failure::open, reason, reason);
  const FdCloser closer(fd);
  if (input_.empty()) input_.resize(READ_CHUNK);

  const ssize_t first = read_some(fd, input_.data(), input_.size());
  if (first < 0) return fail(Failure::read, std::strerror(errno), reason);
  bool ok = false;
  if (gzip_magic({input_.data(), static_cast<std::size_t>(first)})) {
    // The chunk read to test for the magic bytes is already gone from the descriptor, so the first
    // call hands it over before any further read.
    bool first_given = false;
    auto refill = [&](const std::uint8_t*& next, std::size_t& avail) {
      ssize_t got = first;
      if (first_given) got = read_some(fd, input_.data(), input_.size());
      first_given = true;
      if (got < 0) return fail(Failure::read, std::strerror(errno), reason);
      next = input_.data();
      avail = static_cast<std::size_t>(got);
      return got > 0;
    };
    ok = gunzip(refill, reason);
  } else {
    const std::string too_much = "holds more than " + std::to_string(bound) + " bytes";
    struct stat st{};
    // A file whose size already shows it is too long is refused before the buffer grows. The loop
    // below still checks the bound, since the file may grow while it is read.
    if (!cut_ && ::fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_size) > bound) {
      return fail(Failure::too_large, too_much, reason);
    }
    // The bytes read so far, then the rest straight into the buffer.
    std::size_t pending = static_cast<std::size_t>(first);
    ok = true;
    for (;;) {
      if (cut_ && size_ == bound) break;  // all that is wanted
      if (!grow()) {
        ok = fail(Failure::too_large, too_much, reason);
        break;
      }
      ssize_t got = 0;
      if (pending > 0) {
        // The first chunk may exceed the room: when cutting at 1000 bytes with 65536 read, n is
        // 1000 and the next turn ends the loop with the rest uncopied.
        const std::size_t n = std::min(pending, room());
        std::memcpy(buffer_.data() + size_,
                    input_.data() + (static_cast<std::size_t>(first) - pending), n);
        pending -= n;
        got = static_cast<ssize_t>(n);
      } else {
        got = read_some(fd, buffer_.data() + size_, room());
        if (got < 0) {
          ok = fail(Failure::read, std::strerror(errno), reason);
          break;
        }
        if (got == 0) break;
      }
      size_ += static_cast<std::size_t>(got);
      if (size_ > bound) {
        ok = fail(Failure::too_large, too_much, reason);
        break;
      }
    }
    data_ = buffer_.data();
  }
  if (!ok) clear();
  return ok;
}

// Rounds up by integer division: 5000 bytes in blocks of 2880 give 7879 / 2880 = 2, plus nothing
// for a remainder already counted, so 5760 would need 2 blocks. Empty content stays empty.
void InputBytes::pad_to_blocks(std::size_t block) {
  const std::size_t padded = (size_ + block - 1) / block * block;
  if (padded == size_) return;
  if (buffer_.size() < padded) buffer_.resize(padded);
  if (data_ != buffer_.data() && size_ > 0) std::memmove(buffer_.data(), data_, size_);
  // The zeros are written explicitly because a reused buffer can still hold bytes of an earlier
  // load here.
  std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(size_),
            buffer_.begin() + static_cast<std::ptrdiff_t>(padded), std::uint8_t{0});
  data_ = buffer_.data();
  size_ = padded;
}

bool InputBytes::load_memory(std::span<const std::uint8_t> bytes, std::size_t bound,
                             std::string& reason, Beyond beyond) {
  start(bound, beyond);
  bool ok = false;
  if (gzip_magic(bytes)) {
    std::size_t at = 0;
    auto refill = [&](const std::uint8_t*& next, std::size_t& avail) {
      if (at >= bytes.size()) return false;
      next = bytes.data() + at;
      // avail_in is a 32-bit count, so larger inputs go to zlib in pieces, with at marking where
      // the next one starts.
      avail = std::min(bytes.size() - at, ZLIB_PIECE);
      at += avail;
      return true;
    };
    ok = gunzip(refill, reason);
  } else if (bytes.size() > bound && !cut_) {
    fail(Failure::too_large, "holds more than " + std::to_string(bound) + " bytes", reason);
  } else {
    data_ = bytes.data();
    size_ = std::min(bytes.size(), bound);
    ok = true;
  }
  if (!ok) clear();
  return ok;
}

}  // namespace zelk
