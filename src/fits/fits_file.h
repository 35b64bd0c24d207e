// FitsFile: the one owner of a CFITSIO file handle. HDUs are numbered from 1 (the primary).
// Every call checks the library status. Each operation comes in two forms: the plain form
// reports a failure through say_fts(routine, "E", status) with the routine given at
// construction (the run stops); the try_ form returns the status (0 = success) and leaves the
// library's error stack as it found it, for callers that handle absence (an optional keyword).
// Images are never read past the caller's capacity. The file is closed by close() or the
// destructor; names are taken literally (no CFITSIO filter syntax), gzip files are read directly.
// Only regular files are opened (symbolic links to them are followed): a FIFO, a socket, a
// device or a directory is refused before it is opened, and the library reads the very file that
// was checked, so no open of a name can wait for ever.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zelk {

// BITPIX values of the images this system reads and writes.
inline constexpr int FITS_BYTE_IMG = 8;
inline constexpr int FITS_SHORT_IMG = 16;
inline constexpr int FITS_LONG_IMG = 32;
inline constexpr int FITS_FLOAT_IMG = -32;
inline constexpr int FITS_DOUBLE_IMG = -64;

// Library statuses callers test for.
inline constexpr int FITS_KEY_NOT_FOUND = 202;  // keyword not in the header
// An image holds more values than the caller's buffer: nothing was read.
inline constexpr int FITS_BUFFER_TOO_SMALL = 9001;
// A file name holding CFITSIO filter or driver syntax ("[", "(", "!", "://", ...) was refused.
inline constexpr int FITS_NAME_REFUSED = 9002;
// A gzip file whose trailer claims more than FITS_GZIP_MAX_BYTES uncompressed, or less than its
// own compressed size (which the library reads as beyond 4 GB), was refused.
inline constexpr int FITS_GZIP_TOO_LARGE = 9003;
// The largest uncompressed size a gzip-compressed file may claim: the library allocates what the
// last four bytes of a gzip file say before it decompresses, and a file cut short ends in
// compressed data that can claim up to 4 GB. Maps, the largest files read, are about 40 MB.
inline constexpr std::uint32_t FITS_GZIP_MAX_BYTES = std::uint32_t{1} << 30;
// The name leads to a FIFO, a socket, a device or a directory: nothing was opened.
inline constexpr int FITS_NOT_REGULAR = 9004;

// Shape of the current image HDU. Axes beyond NAXIS are 1; an HDU without data has 0 values.
struct FitsImageInfo {
  int bitpix = 0;
  int naxis = 0;
  long naxes[3] = {1, 1, 1};
  // The product of the first NAXIS axes (0 when NAXIS is 0); VALUES_BEYOND when it does not fit
  // in 64 bits (a header's axes are any numbers the header holds).
  long long values() const;
  static constexpr long long VALUES_BEYOND = std::numeric_limits<long long>::max();
};

class FitsFile {
 public:
  // `routine` names the caller in every failure report (e.g. "frm_read", "qorm_fts").
  explicit FitsFile(std::string routine);
  ~FitsFile();  // closes an open file; a failed close here is reported with severity W
  FitsFile(const FitsFile&) = delete;
  FitsFile& operator=(const FitsFile&) = delete;
  FitsFile(FitsFile&& other) noexcept;
  FitsFile& operator=(FitsFile&& other) noexcept;

  bool is_open() const { return handle_ != nullptr; }
  const std::string& routine() const { return routine_; }

  // Reports `status` (non-zero) through say_fts with this file's routine; E stops the run.
  void report(int status, std::string_view severity = "E") const;
  // Empties the library's error stack after a failure the caller has handled.
  static void clear_errors();
  // The library's short text for a status (30 characters at most), for callers that report a
  // failure in their own words and go on.
  static std::string status_text(int status);

  // --- files ---------------------------------------------------------------------------------
  // Opens read-only; gzip-compressed files are decompressed by the library. A name that is not
  // a regular file gives FITS_NOT_REGULAR, one that cannot be opened FILE_NOT_OPENED (104), each
  // with the system's reason and the name on the error stack.
  void open_read(const std::string& path);
  int try_open_read(const std::string& path);
  // Opens the bytes of a whole file read-only, as the library's memory file; `name` stands for
  // the file in reports. Gzip-compressed bytes (they start with 1f 8b) are decompressed here
  // first, at most FITS_GZIP_MAX_BYTES of them (more is FITS_GZIP_TOO_LARGE, damaged data
  // DATA_DECOMPRESSION_ERR). The file is a copy of the bytes, filled up with zeros to a whole
  // number of 2880-byte FITS blocks (a file cut short reads as if padded with zeros).
  void open_memory(const std::string& name, std::span<const std::uint8_t> bytes);
  int try_open_memory(const std::string& name, std::span<const std::uint8_t> bytes);
  // The same without a copy, for bytes the caller keeps unchanged until the file is closed:
  // already decompressed and a whole number of 2880-byte blocks (else FILE_NOT_OPENED). A name
  // holding filter syntax stands as "memory".
  int try_open_memory_in_place(std::string_view name, std::span<const std::uint8_t> bytes);
  void open_memory_in_place(std::string_view name, std::span<const std::uint8_t> bytes);
  // For bytes the caller keeps unchanged until the file is closed: read in place where they are
  // a plain FITS file of whole blocks, else as open_memory does (the same bytes either way).
  void open_memory_kept(const std::string& name, std::span<const std::uint8_t> bytes);
  struct MemoryImage;  // the bytes of an open memory file (the library points into it)
  // Creates a new file; an existing one is replaced only when `overwrite` is set. A name ending
  // in ".gz" is written gzip-compressed (on close).
  void create(const std::string& path, bool overwrite = false);
  int try_create(const std::string& path, bool overwrite = false);
  void close();
  int try_close();

  // --- HDUs ----------------------------------------------------------------------------------
  void move_to_hdu(int number);  // 1 = primary
  int try_move_to_hdu(int number);
  int hdu_count();
  FitsImageInfo image_info();
  int try_image_info(FitsImageInfo& info);
  // Appends an image HDU (the primary when the file is still empty). NAXIS = naxes.size(), at
  // most 3; an axis of 0 gives an HDU without data.
  void create_image(int bitpix, std::initializer_list<long> naxes);
  int try_create_image(int bitpix, std::initializer_list<long> naxes);

  // --- keywords ------------------------------------------------------------------------------
  // Single keywords. Texts are returned without quotes or trailing blanks. Integers are converted
  // here, not by the library (whose conversion overflows a message buffer on a long text value):
  // an integer, a number with a fraction or exponent (truncated toward zero, as the library
  // does), a quoted number, or T / F (1 / 0); anything else is a failure (403 not an integer,
  // 412 out of range, 204 blank value), never a crash.
  void read_key(std::string_view name, std::string& value);
  void read_key(std::string_view name, int& value);
  void read_key(std::string_view name, double& value);
  void read_key(std::string_view name, float& value);
  void read_key(std::string_view name, bool& value);
  int try_read_key(std::string_view name, std::string& value);
  int try_read_key(std::string_view name, int& value);
  int try_read_key(std::string_view name, double& value);
  int try_read_key(std::string_view name, float& value);
  int try_read_key(std::string_view name, bool& value);

  // Indexed keywords root+first .. root+(first+count-1) (QUAT1..QUAT4) into values[0..count-1].
  // Returns how many consecutive ones from the first were found; absent ones leave their value
  // untouched and are not a failure.
  int read_keys(std::string_view root, int first, int count, std::string* values);
  int read_keys(std::string_view root, int first, int count, int* values);
  int read_keys(std::string_view root, int first, int count, double* values);
  int read_keys(std::string_view root, int first, int count, bool* values);

  // Writes (or replaces) single keywords.
  void write_key(std::string_view name, std::string_view value, std::string_view comment = "");
  void write_key(std::string_view name, const char* value, std::string_view comment = "");
  void write_key(std::string_view name, int value, std::string_view comment = "");
  void write_key(std::string_view name, double value, std::string_view comment = "");
  void write_key(std::string_view name, bool value, std::string_view comment = "");
  // A double in fixed format with `decimals` digits after the point (e.g. 600.50).
  void write_key_fixed(std::string_view name, double value, int decimals,
                       std::string_view comment = "");

  // Indexed keywords root+first .. ; one comment for all of them.
  void write_keys(std::string_view root, int first, int count, const std::string* values,
                  std::string_view comment = "");
  void write_keys(std::string_view root, int first, int count, const int* values,
                  std::string_view comment = "");
  void write_keys(std::string_view root, int first, int count, const double* values,
                  std::string_view comment = "");
  void write_keys(std::string_view root, int first, int count, const bool* values,
                  std::string_view comment = "");

  // --- images --------------------------------------------------------------------------------
  // Read the whole image of the current HDU, converted to the buffer's type, undefined values
  // replaced by `undefined`. An image of more than `capacity` values is refused (nothing is
  // read). Return the number of values read.
  long long read_image(float* buffer, long long capacity, float undefined = 0.0f);
  long long read_image(std::int32_t* buffer, long long capacity, std::int32_t undefined = 0);
  long long read_image(std::uint8_t* buffer, long long capacity, std::uint8_t undefined = 0);
  int try_read_image(float* buffer, long long capacity, long long& count,
                     float undefined = 0.0f);
  int try_read_image(std::uint8_t* buffer, long long capacity, long long& count,
                     std::uint8_t undefined = 0);

  // Write `count` values from the first pixel of the current image; more values than the image
  // holds are refused.
  void write_image(const float* values, long long count);
  void write_image(const std::int32_t* values, long long count);
  void write_image(const std::uint8_t* values, long long count);

 private:
  template <typename T>
  int read_image_typed(int datatype, T* buffer, long long capacity, T undefined,
                       long long& count);
  template <typename T>
  int write_image_typed(int datatype, const T* values, long long count);
  void check(int status) const;  // report when non-zero
  void check(int status, std::string_view what) const;  // names what failed first

  std::string routine_;
  void* handle_ = nullptr;  // the library's fitsfile*
  std::unique_ptr<MemoryImage> memory_;  // set while a memory file is open
};

}  // namespace zelk
