/*
 * Finds, checks and reads the orbit maps that go into a mosaic. Paths come from a list or a
 * folder; each file's primary header is decompressed and parsed into an OrbitMapInput, and the
 * descriptions are then sorted and compared with each other. Reading a map decompresses the whole
 * file into an InflatedMap the caller supplies, then copies its images into flat arrays in mosaic
 * bin order. Files and bytes in memory share the same steps through BytePieces, and what does not
 * fit an orbit map ends in a MosaicError that names the input.
 */
#include "mosaic/mosaic_inputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "fits/fits_file.h"
#include "mosaic/map_inflate.h"
#include "mosaic/mosaic_error.h"
#include "mosaic/mosaic_grid.h"
#include "orbit/orbit_table.h"
#include "os/private_temp_dir.h"
#include "time/time_text.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

constexpr const char* ROUTINE = "zelk_mosaic";
constexpr std::size_t FITS_BLOCK = 2880;
constexpr std::size_t FITS_CARD = 80;
// A primary header longer than this is not one of an orbit map (they take two blocks).
constexpr std::size_t MOSAIC__HEADER_BLOCKS = 36;
// Pieces in which an input file is read [bytes].
constexpr std::size_t MOSAIC__READ_PIECE = std::size_t(1) << 20;

// The keywords of a primary header with their value fields: strings without quotes and
// trailing blanks, other values as written, comments dropped.
using HeaderCards = std::map<std::string, std::string>;

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return std::string(s.substr(b, e - b));
}

// The value of one card (the text after "= "); false for a card without a value.
bool card_value(std::string_view card, std::string& value) {
  // Columns 9 and 10 hold "= " only on a card with a value, so COMMENT and HISTORY text is passed
  // over.
  if (card.substr(8, 2) != "= ") return false;
  std::string_view v = card.substr(10);
  std::size_t b = v.find_first_not_of(' ');
  // A blank value field still counts as a value: the keyword is then present with an empty string,
  // which number_of refuses.
  if (b == std::string_view::npos) {
    value.clear();
    return true;
  }
  // Quoted strings are handled apart because a slash inside the quotes belongs to the value. A
  // doubled quote stands for one, so 'a''b' gives a'b, and a single quote ends the string, with
  // the comment after it dropped.
  if (v[b] == '\'') {
    std::string s;
    for (std::size_t i = b + 1; i < v.size(); ++i) {
      if (v[i] == '\'') {
        if (i + 1 < v.size() && v[i + 1] == '\'') {
          s += '\'';
          ++i;
          continue;
        }
        break;
      }
      s += v[i];
    }
    value = trim(s);
    return true;
  }
  // Outside quotes the first slash starts the comment: "2 / camera" gives "2".
  const std::size_t slash = v.find('/', b);
  value = trim(v.substr(b, slash == std::string_view::npos ? v.size() - b : slash - b));
  return true;
}

// The keywords of the primary header at the start of `bytes` (the decompressed start of the
// file `path`, MOSAIC__HEADER_BLOCKS blocks at most).
HeaderCards parse_primary_header(const std::string& path, std::span<const std::uint8_t> bytes) {
  // Cards are taken block by block until END. The two errors at the end tell a file that does not
  // start as FITS from one whose header starts well but has no END within the whole blocks
  // available.
  HeaderCards cards;
  bool ended = false;
  for (std::size_t b = 0; b < MOSAIC__HEADER_BLOCKS && !ended; ++b) {
    // Only whole blocks are parsed, so the card loop below cannot run past the bytes. Input
    // shorter than one block leaves cards empty and is reported as not FITS.
    if ((b + 1) * FITS_BLOCK > bytes.size()) break;
    const char* block = reinterpret_cast<const char*>(bytes.data()) + b * FITS_BLOCK;
    for (std::size_t at = 0; at < FITS_BLOCK; at += FITS_CARD) {
      std::string_view card(block + at, FITS_CARD);
      // SIMPLE must be the very first card. Leaving here keeps cards without it, which also ends
      // the outer loop before other data are taken for header cards.
      if (b == 0 && at == 0 && card.substr(0, 10) != "SIMPLE  = ") break;
      const std::string key = trim(card.substr(0, 8));
      if (key == "END") {
        ended = true;
        break;
      }
      std::string value;
      // The first card of a keyword wins; later duplicates are ignored.
      if (!key.empty() && card_value(card, value) && !cards.count(key)) cards[key] = value;
    }
    if (!cards.count("SIMPLE")) break;
  }
  if (!cards.count("SIMPLE")) throw MosaicError(path, "is not a FITS file");
  if (!ended) throw MosaicError(path, "has no whole primary header: damaged or cut short");
  return cards;
}

// An input file open for reading, closed on every path; its bytes are read in pieces.
class InputFile {
 public:
  // A throw from here leaves no descriptor behind: the checks come before the open, and a failed
  // open has nothing to close. The destructor runs only for an object whose constructor finished,
  // so it can close fd_ without a test.
  explicit InputFile(const std::string& path) : path_(path) {
    std::error_code ec;
    // Checked before the open, which would succeed on a folder and could block on a named pipe.
    if (!fs::is_regular_file(path, ec)) {
      throw MosaicError(path, fs::exists(path, ec) ? "is not a file" : "does not exist");
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw MosaicError(path, "cannot be read: " + system_reason(errno));
  }
  ~InputFile() { ::close(fd_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The function returned keeps a pointer to this object, which must outlive it. Each call
  // overwrites piece_, so the span before it becomes invalid. The file position is shared too: a
  // second pieces() goes on where the first stopped instead of at the start.
  BytePieces pieces() {
    return [this]() {
      while (true) {
        const ssize_t n = ::read(fd_, piece_.data(), piece_.size());
        // A signal can interrupt the read before any byte arrives; that is neither an error nor
        // the end of the file, so the read is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw MosaicError(path_, "cannot be read: " + system_reason(errno));
        // At the end of the file n is 0, and the empty span tells the reader so.
        return std::span<const std::uint8_t>(piece_.data(), std::size_t(n));
      }
    };
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::vector<std::uint8_t> piece_ = std::vector<std::uint8_t>(MOSAIC__READ_PIECE);
};

// Decompresses the primary header of `pieces` into `work`.
std::span<const std::uint8_t> inflate_header(const BytePieces& pieces, InflatedMap& work) {
  bool reached = false;
  std::string reason;
  // The result is not looked at, because the bytes decompressed before a fault are kept. If they
  // hold the whole header the map can be described; if not, parse_primary_header finds no END and
  // reports it.
  work.inflate(pieces, MOSAIC__HEADER_BLOCKS * FITS_BLOCK, reached, reason);
  // Uses size() rather than blocks(), so that the zeros filling up a last block are not taken for
  // header cards.
  return {work.data(), work.size()};
}

// True only when the whole value is one finite number, so "T" or "12abc" is refused. x may be
// changed even when the result is false.
bool number_of(const HeaderCards& cards, const char* key, double& x) {
  const auto it = cards.find(key);
  if (it == cards.end() || it->second.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old error would
  // otherwise make a good number fail.
  errno = 0;
  x = std::strtod(it->second.c_str(), &end);
  return errno == 0 && end != nullptr && *end == '\0' && std::isfinite(x);
}

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY_DOY_hhmmss" with an optional ".fff" or "fff" (milliseconds).
bool time_form(std::string_view t, bool& with_ms, bool& with_point) {
  // The length is tested first, so the fixed positions below exist. Only the shape is checked, not
  // whether the day or hour is in range.
  if (t.size() < 15 || !digits(t.substr(0, 4)) || t[4] != '_' || !digits(t.substr(5, 3)) ||
      t[8] != '_' || !digits(t.substr(9, 6))) {
    return false;
  }
  with_ms = with_point = false;
  if (t.size() == 15) return true;
  // 15 characters plus a point and three digits, as in "2003_045_120000.250"; the form without the
  // point has 18.
  if (t.size() == 19 && t[15] == '.' && digits(t.substr(16))) {
    with_ms = with_point = true;
    return true;
  }
  if (t.size() == 18 && digits(t.substr(15))) {
    with_ms = true;
    return true;
  }
  return false;
}

// Expects a text that time_form has accepted, since its result is not tested here; the call only
// serves to choose the format for time2split.
time2 read_time_text(std::string_view t) {
  bool with_ms = false, with_point = false;
  time_form(t, with_ms, with_point);
  return time2split(with_point ? "YYYY_DOY_hhmmss.fff" : with_ms ? "YYYY_DOY_hhmmssfff" : "ZELK",
                    t);
}

// A bin number of a grid's centre in the form of the messages: "600.5".
std::string fixed_text(double x) {
  // to_string gives six decimals, so 600.5 arrives as "600.500000" and loses its zeros; 400
  // arrives as "400.000000" and loses the point as well.
  std::string s = std::to_string(x);
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Normalises the text of the path only: "a/./b" and "a/b" become equal, which order_orbit_maps
// needs to notice a map given twice. Symbolic links are not followed, so two links to one file
// remain two paths.
std::string absolute_path(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) p = path;
  return p.lexically_normal().string();
}

}  // namespace

// Start time, then camera, then path. The path breaks the last ties, so the order of the maps does
// not depend on the order in which they were given.
bool orbit_map_before(const OrbitMapInput& a, const OrbitMapInput& b) {
  const int c = time2compare(a.start, b.start);
  if (c != 0) return c < 0;
  if (a.camera != b.camera) return a.camera < b.camera;
  return a.path < b.path;
}

namespace {

// An axis length as a header gave it: a whole number as such, anything else (a fraction, or a
// number beyond what a long holds) in the shortest form that shows it.
std::string axis_text(double n) {
  // Whole doubles below 9e15 are exact and fit a 64-bit long. The limit must be tested before the
  // cast, whose result is undefined for a number too large; 1e16 goes to the stream and shows as
  // "1e+16".
  if (n == std::floor(n) && std::abs(n) < 9e15) return std::to_string(static_cast<long>(n));
  std::ostringstream out;
  out << n;
  return out.str();
}

// The description of the map `path` from the decompressed start of its file.
OrbitMapInput describe_from(const std::string& path, std::span<const std::uint8_t> header,
                            const OrbitMapLayout& layout) {
  OrbitMapInput m;
  m.path = path;
  m.name = fs::path(m.path).filename().string();
  const HeaderCards cards = parse_primary_header(m.path, header);
  // A missing keyword reads as an empty string, so the messages can quote it without a separate
  // test.
  const auto text = [&](const char* key) {
    const auto it = cards.find(key);
    return it == cards.end() ? std::string() : it->second;
  };
  if (text("IMG_TYPE") != "skymap_sky") {
    throw MosaicError(m.path, "is not an orbit map (IMG_TYPE is '" + text("IMG_TYPE") +
                                  "', not 'skymap_sky')");
  }
  // A missing ONEORBIT is accepted as long as there is a TIME; only an explicit F marks a map of a
  // time range.
  if (text("ONEORBIT") == "F" || !cards.count("TIME")) {
    throw MosaicError(m.path, "is a map of a whole time range (onesky), not of one orbit: it has "
                              "no orbit start TIME");
  }
  bool with_ms = false, with_point = false;
  m.time_text = text("TIME");
  if (!time_form(m.time_text, with_ms, with_point)) {
    throw MosaicError(m.path, "has an orbit start TIME '" + m.time_text +
                                  "' not of the form YYYY_DOY_hhmmss.fff");
  }
  m.start = read_time_text(m.time_text);
  double camera = 0, mode = 0, orbit = 0, bad = 0;
  // Compared as doubles before the cast to int, so that 1.5 is refused instead of becoming camera
  // 1.
  if (!number_of(cards, "CAMERA", camera) || (camera != 1 && camera != 2 && camera != 3)) {
    throw MosaicError(m.path, "has no CAMERA 1, 2 or 3");
  }
  if (!number_of(cards, "MODE", mode) || (mode != 0 && mode != 1 && mode != 2)) {
    throw MosaicError(m.path, "has no MODE 0, 1 or 2");
  }
  m.camera = int(camera);
  m.mode = int(mode);
  // ORBIT is optional. The bound keeps the cast within the range of int; otherwise m.orbit keeps
  // its initial value.
  if (number_of(cards, "ORBIT", orbit) && std::abs(orbit) < 2e9) m.orbit = int(orbit);
  if (!number_of(cards, "BAD_DATA", bad)) throw MosaicError(m.path, "has no BAD_DATA value");
  // Kept as float, the type of the map's pixels: a double with more digits would not compare equal
  // to them.
  m.bad_value = float(bad);
  double naxis = 0, nx = 0, ny = 0, crpix1 = 0, crpix2 = 0, cdelt1 = 0, cdelt2 = 0;
  // These results may be ignored: a missing axis keyword leaves 0, which fails the shape test
  // below and shows as 0 in its message.
  number_of(cards, "NAXIS", naxis);
  number_of(cards, "NAXIS1", nx);
  number_of(cards, "NAXIS2", ny);
  if (naxis != 2 || nx != double(layout.equatorial_nx) || ny != double(layout.equatorial_ny)) {
    throw MosaicError(m.path, "is a map of a sky window (equatorial map " + axis_text(nx) +
                                  " x " + axis_text(ny) +
                                  ", not " + std::to_string(layout.equatorial_nx) + " x " +
                                  std::to_string(layout.equatorial_ny) +
                                  "): only whole-sky orbit maps are combined");
  }
  const double centre_row = layout.equatorial_crpix2();
  // Exact comparison works here: strtod turns the text 0.1 into the same double as the literal,
  // and halves such as 600.5 are exact in binary.
  if (!number_of(cards, "CRPIX1", crpix1) || !number_of(cards, "CRPIX2", crpix2) ||
      !number_of(cards, "CDELT1", cdelt1) || !number_of(cards, "CDELT2", cdelt2) ||
      crpix1 != 0.5 || crpix2 != centre_row || cdelt1 != 0.1 || cdelt2 != 0.1) {
    throw MosaicError(m.path, "has an equatorial grid other than the orbit maps' (CRPIX 0.5, " +
                                  fixed_text(centre_row) + "; CDELT 0.1)");
  }
  return m;
}

}  // namespace

OrbitMapInput describe_orbit_map(const std::string& given) {
  const std::string path = absolute_path(given);
  InputFile file(path);
  // Room for the longest header accepted is enough, as the image data are not needed for a
  // description.
  InflatedMap work(MOSAIC__HEADER_BLOCKS * FITS_BLOCK);
  return describe_from(path, inflate_header(file.pieces(), work), ORBIT_MAP_LAYOUT);
}

// One path per line; blank lines and lines whose first character after blanks is # are skipped.
// Paths are returned as written, and a relative one is later resolved against the working
// directory, not the list's folder.
std::vector<std::string> read_map_list(const std::string& list) {
  std::ifstream in(list);
  if (!in) throw MosaicError(list, "the list file cannot be read");
  std::vector<std::string> paths;
  for (std::string line; std::getline(in, line);) {
    // getline leaves the carriage return of a list with Windows line ends, which would become part
    // of the file name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    paths.push_back(t);
  }
  if (in.bad()) throw MosaicError(list, "the list file cannot be read to its end");
  return paths;
}

std::vector<OrbitMapInput> maps_in_folder(const std::string& dir, const time2& from,
                                          const time2& to) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) throw MosaicError(dir, "is not a folder");
  std::vector<std::string> names;
  // The error_code forms do not throw. An error ends the loop early and is reported after it, so
  // that a partial listing is never used as a whole one.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    // The shortest name accepted has 13 characters, such as "c1sky_.fts.gz". The length test comes
    // first and makes the indexing below valid.
    if (n.size() > 12 && n[0] == 'c' && n[1] >= '0' && n[1] <= '9' && n.compare(2, 4, "sky_") == 0 &&
        n.ends_with(".fts.gz")) {
      names.push_back(it->path().string());
    }
  }
  if (ec) throw MosaicError(dir, "the folder cannot be listed: " + ec.message());
  // A directory lists its entries in no fixed order; sorted, the same folder gives the same result
  // and the same first error.
  std::sort(names.begin(), names.end());
  std::vector<OrbitMapInput> maps;
  for (const std::string& n : names) {
    // Every matching file is described before its time is known, so one with a bad header stops
    // the run even if it starts outside the range.
    OrbitMapInput m = describe_orbit_map(n);
    // The range includes from and excludes to, so adjoining ranges share no map.
    if (time2compare(m.start, from) >= 0 && time2compare(m.start, to) < 0) maps.push_back(m);
  }
  return maps;
}

void order_orbit_maps(std::vector<OrbitMapInput>& maps) {
  if (maps.empty()) throw MosaicError("input", "no orbit maps to combine");
  std::sort(maps.begin(), maps.end(), orbit_map_before);
  // Entries for one unchanged file have equal start, camera and path, so after the sort they are
  // neighbours and comparing each map with the one before it is enough.
  for (std::size_t i = 1; i < maps.size(); ++i) {
    if (maps[i].path == maps[i - 1].path) {
      throw MosaicError(maps[i].path, "is given twice");
    }
  }
  for (const OrbitMapInput& m : maps) {
    // The mosaic has one missing value for all its maps, so the first map's serves as the
    // reference.
    if (m.bad_value != maps[0].bad_value) {
      throw MosaicError(m.path, "has another missing value (BAD_DATA) than " + maps[0].path);
    }
  }
}

std::vector<OrbitMapInput> order_orbit_maps(const std::vector<std::string>& paths) {
  std::vector<OrbitMapInput> maps;
  maps.reserve(paths.size());
  for (const std::string& p : paths) maps.push_back(describe_orbit_map(p));
  order_orbit_maps(maps);
  return maps;
}

time2 parse_mosaic_time(OrbitTable& orbits, const std::string& text, const std::string& option) {
  bool with_ms = false, with_point = false;
  // The two forms cannot be confused: a time contains underscores, an orbit number is digits only.
  if (time_form(text, with_ms, with_point)) return read_time_text(text);
  // Nine digits make at most 999,999,999, which fits std::int32_t.
  if (digits(text) && text.size() <= 9) {
    time2 t;
    orbits.zelk_orbit_time2(std::int32_t(std::atol(text.c_str())), 0.0, t);
    return t;
  }
  throw MosaicError(option, "'" + text + "' is neither a time YYYY_DOY_hhmmss nor an orbit number");
}

namespace {

// The grids of `layout` in file order (first bin, columns, rows).
std::array<MosaicGridShape, 3> layout_grids(const OrbitMapLayout& layout) {
  // Widened before multiplying. For 3600 x 1200 and 800 x 800 bins the grids start at 0, 4,320,000
  // and 4,960,000.
  const std::int64_t equatorial = std::int64_t(layout.equatorial_nx) * layout.equatorial_ny;
  const std::int64_t polar = std::int64_t(layout.polar_n) * layout.polar_n;
  return {{{0, layout.equatorial_nx, layout.equatorial_ny},
           {equatorial, layout.polar_n, layout.polar_n},
           {equatorial + polar, layout.polar_n, layout.polar_n}}};
}

// Moves to `hdu` and checks that it is a 2-axis image of `bitpix` and the grid's shape.
void check_image(FitsFile& f, const std::string& path, int hdu, int bitpix,
                 const MosaicGridShape& shape) {
  const std::string where = "HDU " + std::to_string(hdu);
  FitsImageInfo info;
  // The move comes first because the image information is that of the current HDU. On success f
  // stays at hdu, where check_polar_grid and read_into expect it.
  if (f.try_move_to_hdu(hdu) != 0 || f.try_image_info(info) != 0) {
    FitsFile::clear_errors();
    throw MosaicError(path, "has no image " + where + ": not a whole orbit map");
  }
  if (info.bitpix != bitpix || info.naxis != 2 || info.naxes[0] != shape.nx ||
      info.naxes[1] != shape.ny) {
    throw MosaicError(path, where + " is not a " + std::to_string(shape.nx) + " x " +
                                std::to_string(shape.ny) +
                                (bitpix == FITS_BYTE_IMG ? " byte" : " float") +
                                " image: a sky window's cropped map, or not an orbit map");
  }
}

void check_polar_grid(FitsFile& f, const std::string& path, int hdu, double centre) {
  double crpix1 = 0, crpix2 = 0, cdelt2 = 0;
  std::string ctype1;
  // Reading stops at the first keyword that fails, so the values are compared below only when all
  // four were read.
  const bool ok = f.try_read_key("CRPIX1", crpix1) == 0 && f.try_read_key("CRPIX2", crpix2) == 0 &&
                  f.try_read_key("CDELT2", cdelt2) == 0 && f.try_read_key("CTYPE1", ctype1) == 0;
  if (!ok) FitsFile::clear_errors();
  if (!ok || crpix1 != centre || crpix2 != centre || cdelt2 != 0.1 || ctype1 != "RA---ARC") {
    throw MosaicError(path, "HDU " + std::to_string(hdu) + " is not a polar map about the pole at " +
                                fixed_text(centre) + ", " + fixed_text(centre) +
                                " with 0.1 degree bins");
  }
}

// Copies the n pixels of the current image to out, which must have room for them; a short read
// counts as damage. hdu only serves the message, so check_image must have moved there before.
template <typename T>
void read_into(FitsFile& f, const std::string& path, int hdu, T* out, long long n) {
  long long got = 0;
  if (f.try_read_image(out, n, got) != 0 || got != n) {
    FitsFile::clear_errors();
    throw MosaicError(path, "HDU " + std::to_string(hdu) + " cannot be read: damaged or cut short");
  }
}

// Decompresses the whole file `path` from `pieces` into `work`.
void inflate_whole(const std::string& path, const BytePieces& pieces, InflatedMap& work) {
  const std::size_t limit = work.capacity();
  bool reached = false;
  std::string reason;
  // False means damaged data. True can still mean that the map did not fit, in which case nothing
  // is kept in work, so reached must be tested as well.
  if (!work.inflate_all(pieces, reached, reason)) {
    throw MosaicError(path, "cannot be read: " + reason);
  }
  if (reached) {
    throw MosaicError(path, "decompresses to more than " + std::to_string(limit) +
                                " bytes: not an orbit map");
  }
}

// Reads the sky maps and count maps of the decompressed file in `work`.
void read_hdus(const std::string& path, const InflatedMap& work, const OrbitMapLayout& layout,
               float* values, std::uint8_t* counts) {
  // Fills both arrays with the three grids end to end, so each needs room for the equatorial bins
  // plus twice the polar ones. A throw part of the way leaves the arrays partly filled.
  FitsFile f(ROUTINE);
  if (f.try_open_memory_in_place(path, work.blocks()) != 0) {
    FitsFile::clear_errors();
    throw MosaicError(path, "cannot be read: missing, damaged or not FITS");
  }
  const std::array<MosaicGridShape, 3> grids = layout_grids(layout);
  const double pole = layout.polar_crpix();
  for (int g = 0; g < 3; ++g) {
    const MosaicGridShape& s = grids[std::size_t(g)];
    // HDUs 4 to 6 hold the counts and 1 to 3 the values, in the same grid order, so one index into
    // either array means the same bin.
    check_image(f, path, 4 + g, FITS_BYTE_IMG, s);
    read_into(f, path, 4 + g, counts + s.first, (long long)s.nx * s.ny);
  }
  for (int g = 0; g < 3; ++g) {
    const MosaicGridShape& s = grids[std::size_t(g)];
    check_image(f, path, 1 + g, FITS_FLOAT_IMG, s);
    if (g > 0) check_polar_grid(f, path, 1 + g, pole);
    read_into(f, path, 1 + g, values + s.first, (long long)s.nx * s.ny);
  }
  // The pixels are already in the caller's arrays, so a failed close does not make the map
  // unusable.
  if (f.try_close() != 0) FitsFile::clear_errors();
}

}  // namespace

// The header is not described again: map.path is all that is used of the description, while the
// shapes are checked anew against the standard layout.
void read_orbit_map(const OrbitMapInput& map, InflatedMap& work, float* values,
                    std::uint8_t* counts) {
  InputFile file(map.path);
  inflate_whole(map.path, file.pieces(), work);
  read_hdus(map.path, work, ORBIT_MAP_LAYOUT, values, counts);
}

OrbitMapInput read_orbit_map_memory(const std::string& name, std::span<const std::uint8_t> bytes,
                                    const OrbitMapLayout& layout, InflatedMap& work,
                                    float* values, std::uint8_t* counts) {
  const OrbitMapInput m =
      describe_from(name, inflate_header(memory_pieces(bytes), work), layout);
  // memory_pieces gives its bytes only once, so a second one is made here. Reusing work overwrites
  // the header bytes, which is harmless because m holds its own strings.
  inflate_whole(name, memory_pieces(bytes), work);
  read_hdus(name, work, layout, values, counts);
  return m;
}

}  // namespace zelk
