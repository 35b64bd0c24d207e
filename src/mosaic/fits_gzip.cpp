#include "mosaic/fits_gzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "mosaic/mosaic_error.h"
#include "mosaic/mosaic_parts.h"
#include "os/private_temp_dir.h"

namespace zelk {
namespace {

constexpr std::size_t FITS_BLOCK = 2880;
constexpr std::size_t FITS_CARD = 80;
constexpr int GZIP_LEVEL = 1;
// Output handed to zlib, and written, in pieces of this size [bytes].
constexpr std::size_t GZIP_PIECE = std::size_t(1) << 20;

// A run of the plain file compressed with one strategy.
struct Stretch {
  std::size_t first = 0, count = 0;
  int strategy = Z_DEFAULT_STRATEGY;
};

std::size_t whole_blocks(std::size_t n) { return (n + FITS_BLOCK - 1) / FITS_BLOCK * FITS_BLOCK; }

// The headers and data of the HDUs of `fits` (a file this program wrote): headers and integer
// data with the default strategy, float data (BITPIX < 0) with Z_RLE. What cannot be walked
// (it does not happen for these files) stays with the default strategy.
std::vector<Stretch> stretches_of(const std::vector<std::uint8_t>& fits) {
  std::vector<Stretch> out;
  std::size_t at = 0;
  const auto text = [&](std::size_t i) {
    return std::string_view(reinterpret_cast<const char*>(fits.data()) + i, FITS_CARD);
  };
  while (at < fits.size()) {
    long bitpix = 0, naxis = 0;
    long axes[9] = {0};
    std::size_t card = at;
    bool ended = false;
    for (; card + FITS_CARD <= fits.size(); card += FITS_CARD) {
      const std::string_view c = text(card);
      const std::string_view key = c.substr(0, 8);
      if (key == "END     ") {
        ended = true;
        break;
      }
      if (c.substr(8, 2) != "= ") continue;
      const long v = std::strtol(std::string(c.substr(10, 20)).c_str(), nullptr, 10);
      if (key == "BITPIX  ") bitpix = v;
      if (key == "NAXIS   ") naxis = v;
      if (key.substr(0, 5) == "NAXIS" && key[5] >= '1' && key[5] <= '9' && key.substr(6) == "  ") {
        axes[key[5] - '1'] = v;
      }
    }
    if (!ended || naxis < 0 || naxis > 9) break;
    const std::size_t head_end = whole_blocks(card + FITS_CARD);
    std::size_t data = naxis == 0 ? 0 : std::size_t(std::labs(bitpix) / 8);
    for (long i = 0; i < naxis; ++i) data *= std::size_t(axes[i] < 0 ? 0 : axes[i]);
    const std::size_t data_end = whole_blocks(head_end + data);
    if (head_end > fits.size() || data_end > fits.size()) break;
    out.push_back({at, head_end - at, Z_DEFAULT_STRATEGY});
    if (data_end > head_end) {
      out.push_back({head_end, data_end - head_end, bitpix < 0 ? Z_RLE : Z_DEFAULT_STRATEGY});
    }
    at = data_end;
  }
  if (at < fits.size()) out.push_back({at, fits.size() - at, Z_DEFAULT_STRATEGY});
  return out;
}

std::vector<std::uint8_t> read_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw MosaicError(path, "cannot be read: " + system_reason(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw MosaicError(path, "cannot be read: " + system_reason(err));
  }
  std::vector<std::uint8_t> bytes(std::size_t(st.st_size));
  try {
    read_at(fd, bytes.data(), bytes.size(), 0, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return bytes;
}

// One deflate stream writing to a file, ended on every path.
class GzipOut {
 public:
  GzipOut(const std::string& path) : path_(path), piece_(GZIP_PIECE) {
    if (deflateInit2(&z_, GZIP_LEVEL, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw MosaicError(path, "cannot be compressed: zlib could not start");
    }
    started_ = true;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) throw MosaicError(path, "cannot be made: " + system_reason(errno));
  }
  ~GzipOut() {
    if (started_) deflateEnd(&z_);
    if (fd_ >= 0) ::close(fd_);
  }
  GzipOut(const GzipOut&) = delete;
  GzipOut& operator=(const GzipOut&) = delete;

  void strategy(int s) {
    if (s == strategy_) return;
    // What was given so far is compressed with the old strategy first.
    pump(Z_BLOCK);
    if (deflateParams(&z_, GZIP_LEVEL, s) != Z_OK) {
      throw MosaicError(path_, "cannot be compressed: zlib refused the strategy");
    }
    strategy_ = s;
  }
  void put(const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
      const std::size_t k = std::min<std::size_t>(n, std::size_t(1) << 30);
      z_.next_in = const_cast<Bytef*>(data);
      z_.avail_in = uInt(k);
      pump(Z_NO_FLUSH);
      data += k;
      n -= k;
    }
  }
  void finish() {
    pump(Z_FINISH);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw MosaicError(path_, "cannot be written: " + system_reason(errno));
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 || std::uint64_t(st.st_size) != written_) {
      throw MosaicError(path_, "not written whole: the file is shorter than what was written");
    }
  }

 private:
  // Runs deflate with `flush` until it has taken all the input (and, for Z_FINISH, ended the
  // stream), writing what it makes.
  void pump(int flush) {
    while (true) {
      z_.next_out = piece_.data();
      z_.avail_out = uInt(piece_.size());
      const int rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) throw MosaicError(path_, "cannot be compressed: zlib failed");
      const std::size_t made = piece_.size() - z_.avail_out;
      write_at(fd_, piece_.data(), made, std::int64_t(written_), path_);
      written_ += made;
      if (flush == Z_FINISH ? rc == Z_STREAM_END : z_.avail_out != 0) return;
    }
  }

  std::string path_;
  std::vector<std::uint8_t> piece_;
  z_stream z_{};
  bool started_ = false;
  int fd_ = -1;
  int strategy_ = Z_DEFAULT_STRATEGY;
  std::uint64_t written_ = 0;
};

}  // namespace

void compress_fits_file(const std::string& plain, const std::string& path) {
  const std::vector<std::uint8_t> fits = read_whole(plain);
  {
    GzipOut out(path);
    for (const Stretch& s : stretches_of(fits)) {
      out.strategy(s.strategy);
      out.put(fits.data() + s.first, s.count);
    }
    out.finish();
  }
  ::unlink(plain.c_str());
}

}  // namespace zelk
