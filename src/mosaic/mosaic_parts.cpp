/*
 * Splits the sky's bins into ranges and moves their data through files, so that a mosaic can be
 * made band by band or by several processes. Within a run, plan_bands sizes the bands,
 * BandScratch::put spreads each input map over the band files, and take brings back one band of
 * all inputs. Between runs, write_part_file stores the bins of one part and read_part_file checks
 * them and places them in the whole-sky arrays.
 */
#include "mosaic/mosaic_parts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mosaic/mosaic_error.h"
#include "mosaic/mosaic_grid.h"
#include "os/private_temp_dir.h"
#include "support/messages.h"

namespace zelk {
namespace {

constexpr char PART_MAGIC[16] = {'Z', 'E', 'L', 'K', '_', 'M', 'O', 'S',
                                 'A', 'I', 'C', '_', 'P', 'R', 'T', '1'};

// An open file descriptor, closed on every path.
class Fd {
 public:
  // A failed open does not throw: the caller tests get() and reads errno at once.
  Fd(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0600)) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting a failure (a full disk can show only here).
  int close() {
    // fd_ is cleared even when close fails, so the destructor cannot close a number that may have
    // been reused.
    const int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

}  // namespace

BinRange part_range(int k, int n) {
  // k runs from 1 to n. The end of part k is computed just as the start of part k + 1, so the
  // parts neither overlap nor leave gaps whatever the rounding: 10 bins in 3 parts would give 0-2,
  // 3-5 and 6-9.
  const std::int64_t a = std::int64_t(k - 1) * MOSAIC__BINS / n;
  const std::int64_t b = std::int64_t(k) * MOSAIC__BINS / n;
  return {a, b - a};
}

std::vector<BinRange> plan_bands(const BinRange& range, std::size_t inputs,
                                 std::int64_t band_bytes) {
  // A bin takes 5 bytes per input, a 4-byte value and a 1-byte count. With 100 inputs and
  // 1,000,000 bytes a band has 2000 bins, and a range of 4500 gives 2000, 2000 and 500. The size
  // is at least 1, as a step of 0 would never end the loop.
  const std::int64_t per_bin = 5 * std::int64_t(std::max<std::size_t>(inputs, 1));
  const std::int64_t size = std::max<std::int64_t>(1, band_bytes / per_bin);
  std::vector<BinRange> bands;
  for (std::int64_t at = range.first; at < range.first + range.count; at += size) {
    bands.push_back({at, std::min(size, range.first + range.count - at)});
  }
  return bands;
}

ScratchDir::ScratchDir(const std::string& parent) {
  const std::string dir = parent.empty() || parent.back() == '/' ? parent : parent + "/";
  remove_stale_temp_dirs(dir);
  if (const int err = make_private_temp_dir(dir.empty() ? "./" : dir, path_)) {
    throw MosaicError(parent, "cannot make a scratch folder here: " + system_reason(err));
  }
  lun_.reset(igetlun(path_));
  if (lun_.get() == 0) {
    // The destructor does not run when the constructor throws, and no handle owns the folder yet,
    // so it is removed by hand.
    remove_private_temp_dir(path_);
    throw MosaicError(parent, "no file handle left for a scratch folder");
  }
  iscratchlun(lun_.get());
}

ScratchDir::~ScratchDir() = default;  // releasing the handle removes the folder

void write_at(int fd, const void* data, std::size_t n, std::int64_t offset,
              const std::string& path) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // pwrite may write less than asked, so the loop goes on from where it stopped. A result of 0
    // sets no errno and is reported as a full disk.
    const ssize_t w = ::pwrite(fd, p, n, off_t(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      throw MosaicError(path, "cannot be written: " + system_reason(w < 0 ? errno : ENOSPC));
    }
    p += w;
    n -= std::size_t(w);
    offset += w;
  }
}

void read_at(int fd, void* data, std::size_t n, std::int64_t offset, const std::string& path) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, n, off_t(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw MosaicError(path, "cannot be read: " + system_reason(errno));
    if (r == 0) throw MosaicError(path, "is cut short");
    p += r;
    n -= std::size_t(r);
    offset += r;
  }
}

BandScratch::BandScratch(const ScratchDir& dir, std::vector<BinRange> bands, std::size_t inputs)
    : dir_(dir), bands_(std::move(bands)), inputs_(inputs) {}

std::string BandScratch::band_file(std::size_t band) const {
  return dir_.file("band_" + std::to_string(band + 1));
}

// A band file: the values of input 0, 1, .. (B floats each), then their counts (B bytes each).
void BandScratch::put(std::size_t input, const float* values, const std::uint8_t* counts) const {
  for (std::size_t b = 0; b < bands_.size(); ++b) {
    const BinRange& r = bands_[b];
    const std::string path = band_file(b);
    // Opened without O_TRUNC because every input adds its share to the same file.
    Fd fd(path, O_WRONLY | O_CREAT);
    if (fd.get() < 0) throw MosaicError(path, "cannot be made: " + system_reason(errno));
    const std::int64_t n = r.count;
    // With 3 inputs and a band of 10 bins, input 1 has its values at byte 40 and its counts at 120
    // + 10 = 130. Inputs may come in any order, but all must be in before take: a skipped one can
    // leave a hole that reads as zeros.
    write_at(fd.get(), values + r.first, std::size_t(4 * n), 4 * n * std::int64_t(input), path);
    write_at(fd.get(), counts + r.first, std::size_t(n),
             4 * n * std::int64_t(inputs_) + n * std::int64_t(input), path);
    if (const int err = fd.close()) throw MosaicError(path, "cannot be written: " + system_reason(err));
  }
}

// Bin j of input i lands at i * count + j, so both arrays need count * inputs entries. The file is
// removed after reading, so a band can be taken once.
void BandScratch::take(std::size_t band, float* values, std::uint8_t* counts) const {
  const BinRange& r = bands_[band];
  const std::string path = band_file(band);
  {
    Fd fd(path, O_RDONLY);
    if (fd.get() < 0) throw MosaicError(path, "cannot be opened: " + system_reason(errno));
    const std::int64_t n = r.count * std::int64_t(inputs_);
    read_at(fd.get(), values, std::size_t(4 * n), 0, path);
    read_at(fd.get(), counts, std::size_t(n), 4 * n, path);
  }
  ::unlink(path.c_str());
}

std::string part_file_name(int k, int n) {
  return "part_" + std::to_string(k) + "_of_" + std::to_string(n);
}

// The file holds the magic, the length of the JSON header, the header, then values, maps, counts
// and scatters. bins holds this range alone, from index 0. The temporary file is closed, and that
// close checked, before publish_file brings it to path.
void write_part_file(const std::string& path, const ScratchDir& dir, const Json& run,
                     const BinRange& range, const MosaicBins& bins) {
  Json head = run;
  head.set("first", Json(static_cast<long long>(range.first)));
  head.set("count", Json(static_cast<long long>(range.count)));
  const std::string text = json_write(head);
  const std::string temp = dir.file("part.tmp");
  {
    Fd fd(temp, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd.get() < 0) throw MosaicError(temp, "cannot be made: " + system_reason(errno));
    std::int64_t at = 0;
    const auto put = [&](const void* data, std::size_t n) {
      write_at(fd.get(), data, n, at, temp);
      at += std::int64_t(n);
    };
    const std::uint64_t length = text.size();
    put(PART_MAGIC, sizeof PART_MAGIC);
    put(&length, sizeof length);
    put(text.data(), text.size());
    const std::size_t n = std::size_t(range.count);
    put(bins.value.data(), 4 * n);
    put(bins.maps.data(), 2 * n);
    put(bins.counts.data(), 4 * n);
    put(bins.scatter.data(), 4 * n);
    if (const int err = fd.close()) throw MosaicError(temp, "cannot be written: " + system_reason(err));
  }
  std::string step;
  if (const int err = publish_file(temp, path, step)) {
    throw MosaicError(path, "cannot be stored (" + step + "): " + system_reason(err));
  }
}

void read_part_file(const std::string& path, const Json& run, const BinRange& range,
                    MosaicBins& all) {
  Fd fd(path, O_RDONLY);
  if (fd.get() < 0) throw MosaicError(path, "part file cannot be opened: " + system_reason(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw MosaicError(path, "part file cannot be read");
  char magic[sizeof PART_MAGIC];
  std::uint64_t length = 0;
  if (st.st_size < std::int64_t(sizeof magic + sizeof length)) {
    throw MosaicError(path, "is not a part file of zelk_mosaic");
  }
  read_at(fd.get(), magic, sizeof magic, 0, path);
  read_at(fd.get(), &length, sizeof length, sizeof magic, path);
  // A damaged length is refused before it sizes the string below, which could otherwise ask for a
  // huge amount of memory.
  if (std::memcmp(magic, PART_MAGIC, sizeof magic) != 0 || length > std::uint64_t(st.st_size)) {
    throw MosaicError(path, "is not a part file of zelk_mosaic");
  }
  std::string text(length, '\0');
  std::int64_t at = std::int64_t(sizeof magic + sizeof length);
  read_at(fd.get(), text.data(), length, at, path);
  at += std::int64_t(length);
  Json head;
  try {
    head = json_parse(text);
  } catch (const std::exception& e) {
    throw MosaicError(path, std::string("is not a part file of zelk_mosaic: ") + e.what());
  }
  const Json* first = head.find("first");
  const Json* count = head.find("count");
  if (first == nullptr || count == nullptr || !first->is_int() || !count->is_int() ||
      first->as_int() != range.first || count->as_int() != range.count) {
    throw MosaicError(path, "covers other bins than its part: made with another --parts");
  }
  // Looks up the keys of run in the header, not the reverse, so first and count, which
  // write_part_file added, do not count as differences.
  for (const auto& [key, value] : run.as_object()) {
    const Json* mine = head.find(key);
    if (mine == nullptr || !(*mine == value)) {
      throw MosaicError(path, "was made with other " + key +
                                  " than this merge: give the parts' options and inputs");
    }
  }
  const std::size_t n = std::size_t(range.count);
  // 14 bytes a bin: 4 value, 2 maps, 4 counts and 4 scatter, hence the offsets 4n, 6n and 10n
  // below. For 1000 bins that is 14000 bytes, with the scatter from 10000.
  if (st.st_size != at + std::int64_t(14 * n)) throw MosaicError(path, "is cut short or too long");
  // all covers the whole sky and must be sized already; this part fills its own bins from first
  // on.
  const std::size_t o = std::size_t(range.first);
  read_at(fd.get(), all.value.data() + o, 4 * n, at, path);
  read_at(fd.get(), all.maps.data() + o, 2 * n, at + std::int64_t(4 * n), path);
  read_at(fd.get(), all.counts.data() + o, 4 * n, at + std::int64_t(6 * n), path);
  read_at(fd.get(), all.scatter.data() + o, 4 * n, at + std::int64_t(10 * n), path);
}

}  // namespace zelk
