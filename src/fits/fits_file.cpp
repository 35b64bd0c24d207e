#include "fits/fits_file.h"

#include <fcntl.h>
#include <fitsio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include <zlib.h>

#include "os/regular_input.h"
#include "support/gzip_magic.h"
#include "support/messages.h"

namespace zelk {

static_assert(FITS_BYTE_IMG == BYTE_IMG && FITS_SHORT_IMG == SHORT_IMG &&
              FITS_LONG_IMG == LONG_IMG && FITS_FLOAT_IMG == FLOAT_IMG &&
              FITS_DOUBLE_IMG == DOUBLE_IMG);
static_assert(FITS_KEY_NOT_FOUND == KEY_NO_EXIST);

namespace {

fitsfile* fp(void* handle) { return static_cast<fitsfile*>(handle); }

std::string key_context(std::string_view name) { return "keyword " + std::string(name); }

// Keyword names and comments as the library wants them: NUL-terminated, cut to its limits.
struct CText {
  char text[FLEN_CARD];
  CText(std::string_view s) {
    std::size_t n = s.size() < sizeof(text) - 1 ? s.size() : sizeof(text) - 1;
    std::memcpy(text, s.data(), n);
    text[n] = '\0';
  }
  char* get() { return text; }
};

// The library's own filter and driver syntax must not come in through a file name: a name
// with brackets could select rows or run a filter, a leading "!" would overwrite, "-" and
// "stdout" name streams, "xx://" selects a driver.
bool name_is_plain(const std::string& path) {
  if (path.empty() || path == "-" || path == "stdin" || path == "stdout") return false;
  if (path.find_first_of("[]()!|") != std::string::npos) return false;
  if (path.find("://") != std::string::npos) return false;
  if (path.compare(0, 4, "mem:") == 0 || path.compare(0, 6, "shmem:") == 0) return false;
  return true;
}

// Runs a library call for a try_ form: the messages it leaves on the error stack are removed,
// so that a handled failure does not show up in a later report.
template <typename F>
int quietly(F&& call) {
  ffpmrk();
  int status = call();
  ffcmrk();
  return status;
}

}  // namespace

long long FitsImageInfo::values() const {
  if (naxis <= 0) return 0;
  long long n = 1;
  for (int a = 0; a < naxis && a < 3; ++a) {
    if (__builtin_mul_overflow(n, static_cast<long long>(naxes[a]), &n)) return VALUES_BEYOND;
  }
  return n;
}

// The library keeps the addresses of the buffer pointer and size of a memory file: they live
// here, off the FitsFile, so that moving the FitsFile leaves them in place.
struct FitsFile::MemoryImage {
  std::vector<unsigned char> bytes;  // the file's bytes, decompressed, in whole FITS blocks
  void* data = nullptr;
  std::size_t size = 0;
};

FitsFile::FitsFile(std::string routine) : routine_(std::move(routine)) {}

FitsFile::~FitsFile() {
  if (handle_ != nullptr) {
    int status = try_close();
    if (status != 0) report(status, "W");
  }
}

FitsFile::FitsFile(FitsFile&& other) noexcept
    : routine_(std::move(other.routine_)),
      handle_(std::exchange(other.handle_, nullptr)),
      memory_(std::move(other.memory_)) {}

FitsFile& FitsFile::operator=(FitsFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) {
      int status = 0;
      ffclos(fp(handle_), &status);
      if (status != 0) report(status, "W");
    }
    routine_ = std::move(other.routine_);
    handle_ = std::exchange(other.handle_, nullptr);
    memory_ = std::move(other.memory_);
  }
  return *this;
}

void FitsFile::report(int status, std::string_view severity) const {
  // The code's own description leads the stack, so a failure whose library messages were
  // removed by a try_ form is still told in words.
  char text[FLEN_ERRMSG];
  if (status == FITS_BUFFER_TOO_SMALL) std::strcpy(text, "image larger than the buffer");
  else if (status == FITS_NAME_REFUSED) std::strcpy(text, "file name refused");
  else if (status == FITS_GZIP_TOO_LARGE) std::strcpy(text, "gzip size field not plausible");
  else if (status == FITS_NOT_REGULAR) std::strcpy(text, "not a regular file");
  else ffgerr(status, text);
  ffpmsg(text);
  say_fts(routine_, severity, status);
}

void FitsFile::clear_errors() { ffcmsg(); }

std::string FitsFile::status_text(int status) {
  if (status == FITS_BUFFER_TOO_SMALL) return "image larger than the buffer";
  if (status == FITS_NAME_REFUSED) return "file name refused";
  if (status == FITS_GZIP_TOO_LARGE) return "gzip size field not plausible";
  if (status == FITS_NOT_REGULAR) return "not a regular file";
  char text[FLEN_ERRMSG] = "";
  ffgerr(status, text);
  return text;
}

void FitsFile::check(int status) const {
  if (status != 0) report(status, "E");
}

namespace {
// Puts `text` on the library's error stack in pieces that a message line shows whole: say_fts
// writes each entry after "%... fts, " on a line of 80 columns, which leaves 70. A long text is
// broken after a "/" where there is one, so that the name at the end of a long path stays whole.
void push_message_lines(std::string_view text) {
  constexpr std::size_t WIDTH = 80 - (sizeof "%... fts, " - 1);
  static_assert(WIDTH < FLEN_ERRMSG);
  while (text.size() > WIDTH) {
    std::size_t cut = text.substr(0, WIDTH).rfind('/');
    cut = cut == std::string_view::npos || cut == 0 ? WIDTH : cut + 1;
    ffpmsg(std::string(text.substr(0, cut)).c_str());
    text.remove_prefix(cut);
  }
  if (!text.empty()) ffpmsg(std::string(text).c_str());
}
}  // namespace

void FitsFile::check(int status, std::string_view what) const {
  if (status == 0) return;
  // The library does not always say which keyword or file it failed on.
  push_message_lines(what);
  report(status, "E");
}

// ------------------------------------------------------------------------------ files

namespace {
// True when the file on `fd` is gzip-compressed and its trailer (the uncompressed size modulo
// 2^32, little-endian) cannot be believed: more than FITS_GZIP_MAX_BYTES, or less than the
// compressed file itself, which the library takes for a size beyond 4 GB and adds 2^32. Either
// way the library would allocate gigabytes before finding the data damaged. A FITS file is at
// least 2880 bytes of which most are blanks, so its gzip form is always the smaller one.
bool gzip_claims_too_much(int fd) {
  unsigned char magic[2] = {0, 0};
  if (::pread(fd, magic, 2, 0) != 2 || !gzip_magic(magic)) return false;
  const off_t end = ::lseek(fd, 0, SEEK_END);
  unsigned char tail[4];
  if (end < 4 || ::pread(fd, tail, 4, end - 4) != 4) return false;
  const std::uint32_t claimed = std::uint32_t{tail[0]} | std::uint32_t{tail[1]} << 8 |
                                std::uint32_t{tail[2]} << 16 | std::uint32_t{tail[3]} << 24;
  return claimed > FITS_GZIP_MAX_BYTES || claimed < static_cast<std::uint64_t>(end);
}

// Only a regular file is opened (open_regular_input: a FIFO or a device is refused before any
// open, and the descriptor opened is checked again). The library then reads that very file: it
// gets the name /proc/self/fd/N of our descriptor and opens its own from it, which reaches the
// same file and cannot wait, so ours is closed at once. That name also keeps the library's
// choice of decompressor sound: it searches the whole name for ".Z" (the old Unix compress
// form), so that a gzip file in a folder such as "/data/run.Zeta/" would be decoded as compress
// data. Only a name that really ends in ".Z" goes to the library as it is (the check just made
// found a regular file there). A gzip file whose trailer claims too much is refused before the
// library sees it.
void open_disk_readonly(fitsfile** f, const std::string& path, int* status) {
  std::string reason;
  const int fd = open_regular_input(path, reason);
  if (fd < 0) {
    const bool special = errno == 0;
    push_message_lines(reason + ": " + path);
    *status = special ? FITS_NOT_REGULAR : FILE_NOT_OPENED;
    return;
  }
  if (gzip_claims_too_much(fd)) {
    ::close(fd);
    ffpmsg(("gzip size field not plausible: " + path).substr(0, FLEN_ERRMSG - 1).c_str());
    *status = FITS_GZIP_TOO_LARGE;
    return;
  }
  const bool compress_suffix = path.size() >= 2 && path.compare(path.size() - 2, 2, ".Z") == 0;
  if (compress_suffix) {
    ::close(fd);
    ffdkopn(f, path.c_str(), READONLY, status);
    return;
  }
  const std::string alias = "/proc/self/fd/" + std::to_string(fd);
  ffdkopn(f, alias.c_str(), READONLY, status);
  ::close(fd);
}
}  // namespace

int FitsFile::try_open_read(const std::string& path) {
  return quietly([&] {
    int status = 0;
    if (handle_ != nullptr) {
      ffpmsg("FitsFile: a file is already open on this handle");
      return FILE_NOT_OPENED;
    }
    fitsfile* f = nullptr;
    // The disk-file form takes the name literally: no filters, no drivers.
    open_disk_readonly(&f, path, &status);
    if (status == 0) handle_ = f;
    return status;
  });
}

void FitsFile::open_read(const std::string& path) {
  int status = 0;
  if (handle_ != nullptr) {
    ffpmsg("FitsFile: a file is already open on this handle");
    status = FILE_NOT_OPENED;
  } else {
    fitsfile* f = nullptr;
    open_disk_readonly(&f, path, &status);
    if (status == 0) handle_ = f;
  }
  check(status, "could not open " + path);
}

namespace {
// Decompresses a gzip-compressed file's bytes into `out`, stopping at FITS_GZIP_MAX_BYTES:
// the size is bounded while decompressing, whatever the trailer says.
int gunzip(std::span<const std::uint8_t> bytes, std::vector<unsigned char>& out,
           const std::string& name) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return MEMORY_ALLOCATION;
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  out.assign(std::max<std::size_t>(2880, bytes.size() * 4), 0);
  int rc = Z_OK;
  int status = 0;
  for (;;) {
    z.next_out = out.data() + z.total_out;
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      status = DATA_DECOMPRESSION_ERR;
      break;
    }
    if (z.avail_out != 0) {  // all input taken and the stream not ended: cut short
      status = DATA_DECOMPRESSION_ERR;
      break;
    }
    if (out.size() >= FITS_GZIP_MAX_BYTES) {
      status = FITS_GZIP_TOO_LARGE;
      break;
    }
    out.resize(std::min<std::size_t>(out.size() * 2, FITS_GZIP_MAX_BYTES));
  }
  out.resize(z.total_out);
  inflateEnd(&z);
  if (status == DATA_DECOMPRESSION_ERR) {
    ffpmsg(("damaged gzip data: " + name).substr(0, FLEN_ERRMSG - 1).c_str());
  } else if (status == FITS_GZIP_TOO_LARGE) {
    ffpmsg(("gzip data decompress beyond the largest file: " + name)
               .substr(0, FLEN_ERRMSG - 1)
               .c_str());
  }
  return status;
}

// Opens the library's memory file over `image` (its data and size set) and, when it opens,
// hands the image to `memory`, which keeps it as long as the file is open. Read-only: the library
// never writes to the bytes nor reallocates them. It parses the name for extension and filter
// syntax even here: such a name stands as "memory".
int open_memory_image(void*& handle, std::unique_ptr<FitsFile::MemoryImage>& memory,
                      const std::string& name, std::unique_ptr<FitsFile::MemoryImage> image) {
  int status = 0;
  fitsfile* f = nullptr;
  ffomem(&f, name_is_plain(name) ? name.c_str() : "memory", READONLY, &image->data,
         &image->size, 0, nullptr, &status);
  if (status == 0) {
    handle = f;
    memory = std::move(image);
  }
  return status;
}

int open_memory_file(void*& handle, std::unique_ptr<FitsFile::MemoryImage>& memory,
                     const std::string& name, std::span<const std::uint8_t> bytes) {
  if (handle != nullptr) {
    ffpmsg("FitsFile: a file is already open on this handle");
    return FILE_NOT_OPENED;
  }
  auto image = std::make_unique<FitsFile::MemoryImage>();
  std::vector<unsigned char>& copy = image->bytes;
  if (gzip_magic(bytes)) {
    const int status = gunzip(bytes, copy, name);
    if (status != 0) return status;
  } else {
    copy.assign(bytes.begin(), bytes.end());
  }
  // The library's memory driver reads whole 2880-byte blocks, also past the end of bytes cut
  // short: the copy ends in zeros up to the block's end.
  copy.resize((copy.size() + 2879) / 2880 * 2880, 0);
  image->data = copy.data();
  image->size = copy.size();
  return open_memory_image(handle, memory, name, std::move(image));
}
}  // namespace

int FitsFile::try_open_memory(const std::string& name, std::span<const std::uint8_t> bytes) {
  return quietly([&] { return open_memory_file(handle_, memory_, name, bytes); });
}

void FitsFile::open_memory(const std::string& name, std::span<const std::uint8_t> bytes) {
  check(open_memory_file(handle_, memory_, name, bytes), "could not open " + name);
}

namespace {
int open_memory_in_place(void*& handle, std::unique_ptr<FitsFile::MemoryImage>& memory,
                         std::string_view name, std::span<const std::uint8_t> bytes) {
  if (handle != nullptr) {
    ffpmsg("FitsFile: a file is already open on this handle");
    return FILE_NOT_OPENED;
  }
  // The library's memory driver reads whole blocks: bytes of a part block would be read past.
  if (bytes.size() % 2880 != 0) {
    ffpmsg("FitsFile: memory file of a part FITS block");
    return FILE_NOT_OPENED;
  }
  auto image = std::make_unique<FitsFile::MemoryImage>();
  image->data = const_cast<std::uint8_t*>(bytes.data());
  image->size = bytes.size();
  return open_memory_image(handle, memory, std::string(name), std::move(image));
}
}  // namespace

int FitsFile::try_open_memory_in_place(std::string_view name,
                                       std::span<const std::uint8_t> bytes) {
  return quietly([&] { return zelk::open_memory_in_place(handle_, memory_, name, bytes); });
}

void FitsFile::open_memory_in_place(std::string_view name, std::span<const std::uint8_t> bytes) {
  check(zelk::open_memory_in_place(handle_, memory_, name, bytes),
        "could not open " + std::string(name));
}

void FitsFile::open_memory_kept(const std::string& name, std::span<const std::uint8_t> bytes) {
  if (!gzip_magic(bytes) && !bytes.empty() && bytes.size() % 2880 == 0) {
    open_memory_in_place(name, bytes);
  } else {
    open_memory(name, bytes);
  }
}

namespace {
int create_file(void*& handle, const std::string& path, bool overwrite) {
  if (handle != nullptr) {
    ffpmsg("FitsFile: a file is already open on this handle");
    return FILE_NOT_CREATED;
  }
  if (!name_is_plain(path)) {
    ffpmsg(("refused FITS file name: " + path).substr(0, FLEN_ERRMSG - 1).c_str());
    return FITS_NAME_REFUSED;
  }
  // The ordinary create keeps the library's gzip compression of ".gz" names; the name was
  // checked above, so the only syntax it sees is the overwrite prefix we add ourselves.
  std::string name;
  if (overwrite) name = "!";
  name += path;
  int status = 0;
  fitsfile* f = nullptr;
  ffinit(&f, name.c_str(), &status);
  if (status == 0) handle = f;
  return status;
}
}  // namespace

int FitsFile::try_create(const std::string& path, bool overwrite) {
  return quietly([&] { return create_file(handle_, path, overwrite); });
}

void FitsFile::create(const std::string& path, bool overwrite) {
  check(create_file(handle_, path, overwrite), "could not create " + path);
}

int FitsFile::try_close() {
  if (handle_ == nullptr) return 0;
  return quietly([&] {
    int status = 0;
    ffclos(fp(handle_), &status);
    handle_ = nullptr;  // the library frees the handle even when the close fails
    memory_.reset();
    return status;
  });
}

void FitsFile::close() {
  if (handle_ == nullptr) return;
  int status = 0;
  ffclos(fp(handle_), &status);
  handle_ = nullptr;
  memory_.reset();
  check(status);
}

// ------------------------------------------------------------------------------ HDUs

namespace {
int not_open() {
  ffpmsg("FitsFile: no file is open");
  return FILE_NOT_OPENED;
}
}  // namespace

int FitsFile::try_move_to_hdu(int number) {
  return quietly([&] {
    if (handle_ == nullptr) return not_open();
    int status = 0, type = 0;
    ffmahd(fp(handle_), number, &type, &status);
    return status;
  });
}

void FitsFile::move_to_hdu(int number) {
  int status = 0, type = 0;
  if (handle_ == nullptr) status = not_open();
  else ffmahd(fp(handle_), number, &type, &status);
  check(status, "could not move to HDU " + std::to_string(number));
}

int FitsFile::hdu_count() {
  int status = 0, n = 0;
  if (handle_ == nullptr) status = not_open();
  else ffthdu(fp(handle_), &n, &status);
  check(status);
  return n;
}

namespace {
int get_info(void* handle, FitsImageInfo& info) {
  if (handle == nullptr) return not_open();
  int status = 0;
  info = FitsImageInfo{};
  ffgipr(fp(handle), 3, &info.bitpix, &info.naxis, info.naxes, &status);
  if (status == 0 && info.naxis > 3) {
    ffpmsg("FitsFile: images of more than three axes are not handled");
    status = BAD_NAXIS;
  }
  return status;
}
}  // namespace

int FitsFile::try_image_info(FitsImageInfo& info) {
  return quietly([&] { return get_info(handle_, info); });
}

FitsImageInfo FitsFile::image_info() {
  FitsImageInfo info;
  check(get_info(handle_, info));
  return info;
}

namespace {
int make_image(void* handle, int bitpix, std::initializer_list<long> naxes) {
  if (handle == nullptr) return not_open();
  if (naxes.size() > 3) {
    ffpmsg("FitsFile: images of more than three axes are not handled");
    return BAD_NAXIS;
  }
  long axes[3] = {0, 0, 0};
  int n = 0;
  for (long a : naxes) axes[n++] = a;
  int status = 0;
  ffcrim(fp(handle), bitpix, n, axes, &status);
  return status;
}
}  // namespace

int FitsFile::try_create_image(int bitpix, std::initializer_list<long> naxes) {
  return quietly([&] { return make_image(handle_, bitpix, naxes); });
}

void FitsFile::create_image(int bitpix, std::initializer_list<long> naxes) {
  check(make_image(handle_, bitpix, naxes));
}

// ------------------------------------------------------------------------------ keywords

namespace {

template <typename T>
constexpr int key_type() {
  if constexpr (std::is_same_v<T, double>) return TDOUBLE;
  else return TFLOAT;
}

std::string trimmed(const char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  return std::string(text, n);
}

int get_key(void* handle, std::string_view name, std::string& value) {
  if (handle == nullptr) return not_open();
  int status = 0;
  char text[FLEN_VALUE] = "";
  ffgkys(fp(handle), CText(name).get(), text, nullptr, &status);
  if (status == 0) value = trimmed(text);
  return status;
}

int get_key(void* handle, std::string_view name, bool& value) {
  if (handle == nullptr) return not_open();
  int status = 0, v = 0;
  ffgkyl(fp(handle), CText(name).get(), &v, nullptr, &status);
  if (status == 0) value = v != 0;
  return status;
}

// Longest number text read as an integer value; a card's value field holds at most 70
// characters, and no integer needs more than 20 (a fraction or exponent a few more).
constexpr std::size_t INT_TEXT_MAX = 40;

std::string_view blank_trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// An integer from a keyword's value text (as the library returns it: strings in quotes).
// Returns 0 or a library status, with a message on the library's stack for a failure.
int int_from_value(std::string_view name, std::string_view raw, int& value) {
  auto fail = [&](int status, std::string_view why) {
    std::string text = "keyword " + std::string(name) + ": " + std::string(why) + ": " +
                       std::string(raw.substr(0, 30));
    ffpmsg(text.substr(0, FLEN_ERRMSG - 1).c_str());
    return status;
  };
  std::string_view v = blank_trimmed(raw);
  if (v.empty()) return fail(VALUE_UNDEFINED, "blank value");
  if (v.front() == '\'') {
    if (v.size() < 2 || v.back() != '\'') return fail(NO_QUOTE, "no closing quote");
    v = blank_trimmed(v.substr(1, v.size() - 2));
  } else if (v == "T" || v == "F") {
    value = v == "T" ? 1 : 0;
    return 0;
  }
  if (v.empty() || v.size() > INT_TEXT_MAX ||
      v.find_first_not_of("0123456789+-.EeDd") != std::string_view::npos) {
    return fail(BAD_INTKEY, "not an integer");
  }
  long long whole = 0;
  const auto [end, ec] = std::from_chars(v.data() + (v.front() == '+' ? 1 : 0),
                                         v.data() + v.size(), whole);
  if (ec == std::errc() && end == v.data() + v.size()) {
    if (whole < INT_MIN || whole > INT_MAX) return fail(NUM_OVERFLOW, "out of range");
    value = static_cast<int>(whole);
    return 0;
  }
  if (ec == std::errc::result_out_of_range) return fail(NUM_OVERFLOW, "out of range");
  // A number with a fraction or an exponent ("D" as in Fortran): truncated toward zero.
  char text[INT_TEXT_MAX + 1];
  std::size_t n = 0;
  for (char c : v) text[n++] = (c == 'D' || c == 'd') ? 'E' : c;
  text[n] = '\0';
  char* stop = nullptr;
  const double d = std::strtod(text, &stop);
  if (stop != text + n) return fail(BAD_INTKEY, "not an integer");
  if (!(d > static_cast<double>(INT_MIN) - 1.0 && d < static_cast<double>(INT_MAX) + 1.0)) {
    return fail(NUM_OVERFLOW, "out of range");
  }
  value = static_cast<int>(d);
  return 0;
}

int get_key(void* handle, std::string_view name, int& value) {
  if (handle == nullptr) return not_open();
  int status = 0;
  char text[FLEN_VALUE] = "";
  ffgkey(fp(handle), CText(name).get(), text, nullptr, &status);
  if (status != 0) return status;
  int v = 0;
  status = int_from_value(name, text, v);
  if (status == 0) value = v;
  return status;
}

template <typename T>
int get_key(void* handle, std::string_view name, T& value) {
  if (handle == nullptr) return not_open();
  int status = 0;
  T v{};
  ffgky(fp(handle), key_type<T>(), CText(name).get(), &v, nullptr, &status);
  if (status == 0) value = v;
  return status;
}

// Indexed keyword name: root followed by the decimal index (QUAT + 1 = QUAT1).
std::string indexed(std::string_view root, int index) {
  return std::string(root) + std::to_string(index);
}

// Reads root+first .. root+(first+count-1) one by one; an absent keyword is not a failure.
// Returns the failure status of a present but unreadable keyword, else 0; `found` is the
// number of leading keywords present.
template <typename T>
int get_keys(void* handle, std::string_view root, int first, int count, T* values,
             int& found) {
  found = 0;
  if (handle == nullptr) return not_open();
  bool gap = false;
  for (int n = 0; n < count; ++n) {
    T v{};
    int status = quietly([&] { return get_key(handle, indexed(root, first + n), v); });
    if (status == KEY_NO_EXIST) {
      gap = true;
      continue;
    }
    if (status != 0) return get_key(handle, indexed(root, first + n), v);  // with its messages
    values[n] = v;
    if (!gap) ++found;
  }
  return 0;
}

int put_key(void* handle, std::string_view name, std::string_view value,
            std::string_view comment) {
  if (handle == nullptr) return not_open();
  int status = 0;
  std::string v(value.substr(0, FLEN_VALUE - 3));
  ffukys(fp(handle), CText(name).get(), v.c_str(), CText(comment).get(), &status);
  return status;
}

int put_key(void* handle, std::string_view name, int value, std::string_view comment) {
  if (handle == nullptr) return not_open();
  int status = 0;
  ffukyj(fp(handle), CText(name).get(), value, CText(comment).get(), &status);
  return status;
}

int put_key(void* handle, std::string_view name, double value, std::string_view comment) {
  if (handle == nullptr) return not_open();
  int status = 0;
  // 15 significant digits keep a double's value through the text card.
  ffukyd(fp(handle), CText(name).get(), value, -15, CText(comment).get(), &status);
  return status;
}

int put_key(void* handle, std::string_view name, bool value, std::string_view comment) {
  if (handle == nullptr) return not_open();
  int status = 0;
  ffukyl(fp(handle), CText(name).get(), value ? 1 : 0, CText(comment).get(), &status);
  return status;
}

}  // namespace

void FitsFile::read_key(std::string_view name, std::string& value) {
  check(get_key(handle_, name, value), key_context(name));
}
void FitsFile::read_key(std::string_view name, int& value) {
  check(get_key(handle_, name, value), key_context(name));
}
void FitsFile::read_key(std::string_view name, double& value) {
  check(get_key(handle_, name, value), key_context(name));
}
void FitsFile::read_key(std::string_view name, float& value) {
  check(get_key(handle_, name, value), key_context(name));
}
void FitsFile::read_key(std::string_view name, bool& value) {
  check(get_key(handle_, name, value), key_context(name));
}

int FitsFile::try_read_key(std::string_view name, std::string& value) {
  return quietly([&] { return get_key(handle_, name, value); });
}
int FitsFile::try_read_key(std::string_view name, int& value) {
  return quietly([&] { return get_key(handle_, name, value); });
}
int FitsFile::try_read_key(std::string_view name, double& value) {
  return quietly([&] { return get_key(handle_, name, value); });
}
int FitsFile::try_read_key(std::string_view name, float& value) {
  return quietly([&] { return get_key(handle_, name, value); });
}
int FitsFile::try_read_key(std::string_view name, bool& value) {
  return quietly([&] { return get_key(handle_, name, value); });
}

int FitsFile::read_keys(std::string_view root, int first, int count, std::string* values) {
  int found = 0;
  check(get_keys(handle_, root, first, count, values, found), key_context(root));
  return found;
}
int FitsFile::read_keys(std::string_view root, int first, int count, int* values) {
  int found = 0;
  check(get_keys(handle_, root, first, count, values, found), key_context(root));
  return found;
}
int FitsFile::read_keys(std::string_view root, int first, int count, double* values) {
  int found = 0;
  check(get_keys(handle_, root, first, count, values, found), key_context(root));
  return found;
}
int FitsFile::read_keys(std::string_view root, int first, int count, bool* values) {
  int found = 0;
  check(get_keys(handle_, root, first, count, values, found), key_context(root));
  return found;
}

void FitsFile::write_key(std::string_view name, std::string_view value,
                         std::string_view comment) {
  check(put_key(handle_, name, value, comment), key_context(name));
}
void FitsFile::write_key(std::string_view name, const char* value, std::string_view comment) {
  check(put_key(handle_, name, std::string_view(value), comment), key_context(name));
}
void FitsFile::write_key(std::string_view name, int value, std::string_view comment) {
  check(put_key(handle_, name, value, comment), key_context(name));
}
void FitsFile::write_key(std::string_view name, double value, std::string_view comment) {
  check(put_key(handle_, name, value, comment), key_context(name));
}
void FitsFile::write_key(std::string_view name, bool value, std::string_view comment) {
  check(put_key(handle_, name, value, comment), key_context(name));
}

void FitsFile::write_key_fixed(std::string_view name, double value, int decimals,
                               std::string_view comment) {
  int status = 0;
  if (handle_ == nullptr) status = not_open();
  else ffukyg(fp(handle_), CText(name).get(), value, decimals, CText(comment).get(), &status);
  check(status, key_context(name));
}

void FitsFile::write_keys(std::string_view root, int first, int count,
                          const std::string* values, std::string_view comment) {
  for (int n = 0; n < count; ++n)
    check(put_key(handle_, indexed(root, first + n), std::string_view(values[n]), comment),
          key_context(indexed(root, first + n)));
}
void FitsFile::write_keys(std::string_view root, int first, int count, const int* values,
                          std::string_view comment) {
  for (int n = 0; n < count; ++n)
    check(put_key(handle_, indexed(root, first + n), values[n], comment),
          key_context(indexed(root, first + n)));
}
void FitsFile::write_keys(std::string_view root, int first, int count, const double* values,
                          std::string_view comment) {
  for (int n = 0; n < count; ++n)
    check(put_key(handle_, indexed(root, first + n), values[n], comment),
          key_context(indexed(root, first + n)));
}
void FitsFile::write_keys(std::string_view root, int first, int count, const bool* values,
                          std::string_view comment) {
  for (int n = 0; n < count; ++n)
    check(put_key(handle_, indexed(root, first + n), values[n], comment),
          key_context(indexed(root, first + n)));
}

// ------------------------------------------------------------------------------ images

namespace {
// Number of values of the current image, all axes counted.
int image_values(void* handle, long long& n) {
  int status = 0, naxis = 0;
  n = 0;
  ffgidm(fp(handle), &naxis, &status);
  if (status != 0) return status;
  LONGLONG axes[9];
  if (naxis > 9) {
    ffpmsg("FitsFile: image of more than nine axes");
    return BAD_NAXIS;
  }
  ffgiszll(fp(handle), naxis, axes, &status);
  if (status != 0) return status;
  n = naxis > 0 ? 1 : 0;
  for (int a = 0; a < naxis; ++a) n *= axes[a];
  return 0;
}
}  // namespace

template <typename T>
int FitsFile::read_image_typed(int datatype, T* buffer, long long capacity, T undefined,
                               long long& count) {
  count = 0;
  if (handle_ == nullptr) return not_open();
  long long n = 0;
  int status = image_values(handle_, n);
  if (status != 0) return status;
  if (n > capacity) {
    std::string text = "image of " + std::to_string(n) + " values exceeds the buffer of " +
                       std::to_string(capacity < 0 ? 0 : capacity);
    ffpmsg(text.c_str());
    return FITS_BUFFER_TOO_SMALL;
  }
  if (n == 0) return 0;
  if (memory_ != nullptr) {
    // The library's memory driver reads what the header promises without looking at the end of
    // the bytes (the disk driver finds the end of the file): data that would lie past the end
    // of the file is refused here.
    LONGLONG head = 0, data = 0, end = 0;
    ffghadll(fp(handle_), &head, &data, &end, &status);
    if (status != 0) return status;
    if (end > static_cast<LONGLONG>(memory_->size)) {
      ffpmsg("FitsFile: the image data run past the end of the file");
      return END_OF_FILE;
    }
  }
  int anynull = 0;
  ffgpv(fp(handle_), datatype, 1, n, &undefined, buffer, &anynull, &status);
  if (status == 0) count = n;
  return status;
}

long long FitsFile::read_image(float* buffer, long long capacity, float undefined) {
  long long count = 0;
  check(read_image_typed(TFLOAT, buffer, capacity, undefined, count));
  return count;
}
long long FitsFile::read_image(std::int32_t* buffer, long long capacity,
                               std::int32_t undefined) {
  static_assert(sizeof(int) == sizeof(std::int32_t));
  long long count = 0;
  check(read_image_typed(TINT, buffer, capacity, undefined, count));
  return count;
}
long long FitsFile::read_image(std::uint8_t* buffer, long long capacity,
                               std::uint8_t undefined) {
  long long count = 0;
  check(read_image_typed(TBYTE, buffer, capacity, undefined, count));
  return count;
}
int FitsFile::try_read_image(float* buffer, long long capacity, long long& count,
                             float undefined) {
  return quietly([&] { return read_image_typed(TFLOAT, buffer, capacity, undefined, count); });
}

int FitsFile::try_read_image(std::uint8_t* buffer, long long capacity, long long& count,
                             std::uint8_t undefined) {
  return quietly([&] { return read_image_typed(TBYTE, buffer, capacity, undefined, count); });
}

template <typename T>
int FitsFile::write_image_typed(int datatype, const T* values, long long count) {
  if (handle_ == nullptr) return not_open();
  long long n = 0;
  int status = image_values(handle_, n);
  if (status != 0) return status;
  if (count < 0 || count > n) {
    std::string text = "cannot write " + std::to_string(count) + " values into an image of " +
                       std::to_string(n);
    ffpmsg(text.c_str());
    return BAD_ELEM_NUM;
  }
  if (count == 0) return 0;
  ffppr(fp(handle_), datatype, 1, count, const_cast<T*>(values), &status);
  return status;
}

void FitsFile::write_image(const float* values, long long count) {
  check(write_image_typed(TFLOAT, values, count));
}
void FitsFile::write_image(const std::int32_t* values, long long count) {
  check(write_image_typed(TINT, values, count));
}
void FitsFile::write_image(const std::uint8_t* values, long long count) {
  check(write_image_typed(TBYTE, values, count));
}

}  // namespace zelk
