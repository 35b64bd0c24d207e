/*
 * Loads the difference pattern a run asks for and keeps its header for later queries. zelk_orb_get
 * compares the requested name with the one in OrbPatterns, and only for a new name searches the
 * disk and calls zelk_orb_read, which fills the header fields and the caller's pixel buffer. The
 * pixels live only in that buffer, so the caller must keep it between calls with the same name.
 * The small functions at the end answer from the header of the file read last.
 */
#include "cal/orbital_patterns.h"

#include <algorithm>

#include "cal/cal_files.h"
#include "cal/calibration_patterns.h"
#include "fits/fits_file.h"
#include "frame/frame_paths.h"
#include "frame/frame_reader.h"
#include "os/file_search.h"
#include "os/file_name_parts.h"
#include "os/input_files.h"
#include "support/messages.h"
#include "support/number_format.h"
#include "support/text.h"

namespace zelk {

namespace {

using cal_detail::base_name;
using cal_detail::leaf;
using cal_detail::PoolHandle;

std::string cut(const std::string& text, std::size_t n) {
  return text.substr(0, std::min(text.size(), n));
}

// Reads a keyword, or its alternative when the first is absent.
template <typename T>
void read_either(FitsFile& f, std::string_view key, std::string_view alternative, T& value) {
  // Only an absent keyword leads to the alternative. Any other failure is reported, so a damaged
  // value under the first name is not hidden by the second.
  const int status = f.try_read_key(key, value);
  if (status == FITS_KEY_NOT_FOUND) {
    f.read_key(alternative, value);
  } else if (status != 0) {
    f.report(status);
  }
}

}  // namespace

void zelk_orb_get(OrbPatterns& s, std::string_view source, int mode, int SDARK,
                  std::string_view cal_name, std::span<float> pattern, bool& is_new,
                  double& version) {
  version = 0.0;
  is_new = false;
  if (mode < 0 || mode > 2) say_stop("orb_get", "E", std::string("mode ").append(int2str(mode)), "mode must be 0, 1 or 2");
  const std::size_t values = static_cast<std::size_t>(cal_nx(mode)) * cal_ny(mode);
  if (pattern.size() < values) {
    say_stop("orb_get", "E", std::string("mode ").append(int2str(mode)),
        "pattern buffer of " + std::to_string(pattern.size()) + " values, needs " +
            std::to_string(values));
  }
  const std::string src(trimmed(source));
  if (src.empty()) {
    std::fill_n(pattern.begin(), values, 0.0f);
    return;
  }

  // A repeated name skips the whole block: pattern is left untouched and version stays 0. The
  // calibration check below still runs, because cal_name can differ from call to call.
  if (src != s.ORB_NAME) {
    if (!zelk_frm_sdark_valid(SDARK)) {
      say_stop("orb_get", "E", "sdark", "funny setting for sdark keyword");
    }
    std::string dir = "orb";
    // Builds a three-digit suffix: SDARK 10 gives 10 / 100 = 0, 10 / 10 = 1 and a last digit 0,
    // hence orb_010.
    if (SDARK != -1) {
      dir += "_";
      dir += d2c(SDARK / 100);
      dir += d2c(SDARK / 10);
      dir += d2c(SDARK);
    }
    const std::string search = file_path("$ZELKDB", {dir}, src + ".fts.gz");
    std::string found;
    const int r = isearch(SEARCH__NEW_QUIET, search, found);
    bosfindclose();
    if (r == 1 && !found.empty()) {
      int nx = 0, ny = 0;
      zelk_orb_read(s, found, nx, ny, pattern);
      // The reader checks only that the values fit the buffer, so the shape is compared here. In
      // mode 1 an image of 128 x 636 has the same 81408 values as the needed 636 x 128 and would
      // otherwise pass with its rows scrambled.
      if (nx != cal_nx(mode) || ny != cal_ny(mode)) {
        say_stop("orb_get", "E", leaf(found),
            int2str(nx) + " x " + int2str(ny) + ", mode " + int2str(mode) + " needs " +
                int2str(cal_nx(mode)) + " x " + int2str(cal_ny(mode)));
      }
      // 21 characters are exactly the length of cNcal_YYYY_DOY_hhmmss (5 + 1 + 4 + 1 + 3 + 1 + 6),
      // so anything after the time is dropped before the comparison.
      s.CAL_NAME = cut(s.cal_name, ORB__NAME_LEN);
      version = s.version;
    } else {
      say("orb_get", "W", "#" + search, "does not exist");
      std::fill_n(pattern.begin(), values, 0.0f);
      // An empty CAL_NAME switches off the calibration check, as a zero pattern fits any
      // calibration.
      s.CAL_NAME.clear();
    }
    // Remembered for a missing file too, so the search and its warning are not repeated on each
    // call.
    s.ORB_NAME = src;
    is_new = true;
  }

  // The difference pattern only makes sense on top of the calibration pattern it was made with.
  if (!trimmed(cal_name).empty() && !s.CAL_NAME.empty() &&
      base_name(trimmed(cal_name)) != s.CAL_NAME) {
    say_stop("orb_get", "E", "wrong", "calibration pattern");
  }
}

void zelk_orb_read(OrbPatterns& s, std::string_view file, int& nx, int& ny,
                   std::span<float> pattern) {
  const std::string path(trimmed(file));
  say("orb_read", "I", "#" + path, "difference pattern");
  PoolHandle lun(path);
  FitsFile f("orb_read");
  f.open_read(path);
  note_input_file("orbital pattern", path);

  std::string text;
  read_either(f, "NAME", "ORB_NAME", text);
  s.name = cut(text, ORB__TEXT_LEN);
  read_either(f, "ORBIT", "ORB_NUM", s.number);
  f.read_key("MIN_NAME", text);
  s.min_name = cut(text, ORB__TEXT_LEN);
  read_either(f, "MIN_ORB", "MIN_NUM", s.min_number);
  f.read_key("CAL_NAME", text);
  s.cal_name = cut(text, ORB__TEXT_LEN);
  double v = 1.0;
  const int status = f.try_read_key("ZELK_ORB", v);
  if (status == FITS_KEY_NOT_FOUND) {
    // Set again so that the default holds whatever the failed read left in v.
    v = 1.0;
  } else if (status != 0) {
    f.report(status);
  }
  s.version = v;

  const FitsImageInfo info = f.image_info();
  nx = static_cast<int>(info.naxes[0]);
  ny = static_cast<int>(info.naxes[1]);
  // Tested before the pixels are read, to keep the read within the buffer. An image of 318 x 64 x
  // 1 is refused for its NAXIS of 3, even though its 20352 values would fit.
  if (info.naxis != 2 || info.values() > static_cast<long long>(pattern.size())) {
    say_stop("orb_read", "E", leaf(path),
        std::to_string(info.values()) + " values (NAXIS " + int2str(info.naxis) +
            "), buffer holds " + std::to_string(pattern.size()));
  }
  f.read_image(pattern.data(), static_cast<long long>(pattern.size()), 0.0f);
  f.close();
}

// Still gives the version of the last file read when zelk_orb_get has returned 0 for a repeated
// name.
void zelk_orb_version(const OrbPatterns& s, double& v) { v = s.version; }

void zelk_orb_camera(const OrbPatterns& s, int& c) {
  const std::string& name = s.name;
  // A name starting with "c2" gives '2' - '0' = 2; the length test comes first so that a shorter
  // name is not indexed past its end.
  c = (name.size() >= 2 && name[1] >= '0' && name[1] <= '9') ? name[1] - '0' : 0;
}

void zelk_orb_number(const OrbPatterns& s, int& n) { n = s.number; }
void zelk_orb_min_number(const OrbPatterns& s, int& n) { n = s.min_number; }
void zelk_orb_time(const OrbPatterns& s, time2& t) { zelk_time2split(0, s.name, t); }
void zelk_orb_min_time(const OrbPatterns& s, time2& t) { zelk_time2split(0, s.min_name, t); }
void zelk_orb_cal_time(const OrbPatterns& s, time2& t) { zelk_time2split(0, s.cal_name, t); }
void zelk_orb_name(const OrbPatterns& s, std::string& text) { text = s.name; }
void zelk_orb_min_name(const OrbPatterns& s, std::string& text) { text = s.min_name; }
// The header text of up to 50 characters, not the shortened CAL_NAME of the check; it keeps its
// value when a later pattern file is missing.
void zelk_orb_cal_name(const OrbPatterns& s, std::string& text) { text = s.cal_name; }

}  // namespace zelk
