/*
 * Supplies the closed-shutter pattern for a frame, picked from a per-camera list of database files
 * or read from a named file. zelk_cal_init has to fill the list in the CalPatterns store first,
 * since zelk_cal_get stops for a camera not yet listed. FITS patterns pass through cal_read, which
 * leaves the header values in the store for the small getters at the end, while a text pattern
 * fills just the caller's buffer and dark current. The image stays with the caller, so the cache
 * in the store records merely which database pattern was read last.
 */
#include "cal/calibration_patterns.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <fstream>

#include "cal/cal_files.h"
#include "fits/fits_file.h"
#include "frame/frame_paths.h"
#include "os/file_search.h"
#include "os/file_name_parts.h"
#include "os/input_files.h"
#include "os/regular_input.h"
#include "support/messages.h"
#include "support/number_format.h"
#include "support/text.h"
#include "time/time_text.h"

namespace zelk {

CalPatterns::CalPatterns() = default;
CalPatterns::~CalPatterns() = default;
CalPatterns::CalPatterns(const CalPatterns&) = default;
CalPatterns& CalPatterns::operator=(const CalPatterns&) = default;
CalPatterns::CalPatterns(CalPatterns&&) noexcept = default;
CalPatterns& CalPatterns::operator=(CalPatterns&&) noexcept = default;

namespace {

using cal_detail::base_name;
using cal_detail::extension;
using cal_detail::leaf;
using cal_detail::PoolHandle;

std::string cam_status(int camera) { return std::string("cam ").append(int2str(camera)); }

// Both ranges protect later arithmetic: camera - 1 indexes arrays of three, and mode is a shift
// count in cal_nx and cal_ny, where a negative value would be undefined behaviour.
void check_camera_mode(std::string_view routine, int camera, int mode) {
  if (camera < 1 || camera > 3) {
    say_stop(routine, "E", cam_status(camera), "camera must be 1, 2 or 3");
  }
  if (mode < 0 || mode > 2) say_stop(routine, "E", std::string("mode ").append(int2str(mode)), "mode must be 0, 1 or 2");
}

// Needs a mode already checked, because the size comes from shifts by it: mode 1 needs 636 * 128 =
// 81408 values and mode 2 needs 318 * 64 = 20352. A larger buffer passes.
void check_buffer(std::string_view routine, std::string_view file, int mode,
                  std::span<float> pattern) {
  const long long need = static_cast<long long>(cal_nx(mode)) * cal_ny(mode);
  if (static_cast<long long>(pattern.size()) < need) {
    say_stop(routine, "E", leaf(file),
        "buffer of " + std::to_string(pattern.size()) + " values, mode " + int2str(mode) +
            " needs " + std::to_string(need));
  }
}

// The pattern is scaled to a frame by the frame's dark current divided by the pattern's: a
// pattern whose dark current is 0 (or not a finite number) would turn every corrected pixel
// into an infinity, so it is refused.
void check_dark(std::string_view routine, std::string_view file, float dark) {
  // NaN compares unequal to 0, so the first test alone would let it through; isfinite catches it
  // and the infinities. A negative dark current is accepted.
  if (dark != 0.0f && std::isfinite(dark)) return;
  say_stop(routine, "E", leaf(file),
      "DARK_VAL " + std::string(dark == 0.0f ? "is 0" : "is not a finite number") +
          "#a pattern needs the dark current it was taken at");
}

// Reads one F9.3-like field: blanks around one number holding a point or an exponent.
bool read_field(std::string_view field, float& value) {
  // For the field "   12.345" b is 3 and e is 8, which leaves six characters. Just spaces are
  // trimmed, so a tab makes the field fail.
  std::size_t b = field.find_first_not_of(' ');
  if (b == std::string_view::npos) return false;
  std::size_t e = field.find_last_not_of(' ');
  std::string_view num = field.substr(b, e - b + 1);
  // Fortran F9.3 input takes the last three digits of a number without a point as decimals, so
  // "12345" would mean 12.345 there but 12345 to from_chars. Such fields are refused.
  if (num.find_first_of(".eE") == std::string_view::npos) return false;
  // std::from_chars accepts a leading minus but not a plus.
  if (num.front() == '+') num.remove_prefix(1);
  auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), value);
  // The parse must end at the end of the text: "1.5 2.5" stops at the inner blank and is refused,
  // as is a number out of range for float.
  return ec == std::errc() && ptr == num.data() + num.size();
}

}  // namespace

void zelk_cal_init(CalPatterns& s) {
  for (int camera = 1; camera <= 3; ++camera) {
    int& n = s.CAL_N[camera - 1];
    if (n != -1) continue;
    // Leaving -1 marks the camera as listed even if no file is found, so a later call skips it and
    // zelk_cal_get can tell "not listed" (-1) from "no patterns" (0).
    n = 0;
    const std::string pattern =
        file_path("$ZELKDB", {"cal"}, std::string("c").append(int2str(camera)) + "cal_*.fts.gz");
    std::string found;
    int r = isearch(SEARCH__NEW_QUIET, pattern, found);
    while (r == 1 && !found.empty()) {
      // Tested before storing: with 400 entries in place n is 400, one past the last array
      // position. The search is closed here because the stop never reaches the close after the
      // loop.
      if (n >= CAL__NCAL) {
        bosfindclose();
        say_stop("cal_get", "E", "NCAL", "parameter too small");
      }
      // Entries keep the order in which the search returns them; nothing sorts them here, and the
      // forward search in zelk_cal_get relies on ascending times.
      s.CAL_F[camera - 1][n] = found;
      zelk_time2split(1, found, s.CAL_T[camera - 1][n]);
      ++n;
      r = isearch(SEARCH__NEXT_QUIET, "", found);
    }
    bosfindclose();
  }
}

void zelk_cal_get(CalPatterns& s, const CalRequest& r, std::string& name,
                  std::span<float> pattern, float& dark, bool& is_new, double& version) {
  const int selection = r.selection, camera = r.camera, mode = r.mode, mask = r.mask;
  const time2& t = r.t;
  version = 0.0;
  is_new = false;
  check_camera_mode("cal_get", camera, mode);
  const std::string src(trimmed(r.source));

  // "c1cal_2004_110" is a bare name and is looked up in the index, while "./c1cal_2004_110" or
  // "c1cal.fts" names a file to be read directly.
  const bool database = src.empty() || src == "ZELKDB?";
  const bool bare = !database && src.find('/') == std::string::npos &&
                    src.find('.') == std::string::npos;

  if (database || bare) {
    const int n = s.CAL_N[camera - 1];
    if (n == -1) say_stop("cal_get", "E", cam_status(camera), "call zelk_cal_init() first");
    if (n == 0) say_stop("cal_get", "E", cam_status(camera), "no patterns available");
    const auto& T = s.CAL_T[camera - 1];
    const auto& F = s.CAL_F[camera - 1];
    // Indices are 1-based, with 0 for an empty cache. The cached index counts only for its own
    // camera; another camera starts again at 1.
    const int k0 = (camera == s.CAL_ICAM && s.CAL_I != 0) ? s.CAL_I : 1;

    int chosen = 0;
    if (database) {
      int k = k0;
      // The nearest-pattern choice may have cached an entry later than t. Then k stays at k0 and
      // the entry before it is still compared below, so the choice can fall on either side.
      if (time2compare(T[k0 - 1], t) <= 0) {
        while (k <= n && time2compare(T[k - 1], t) <= 0) ++k;
      }
      // Binned modes use the pattern that was valid when the frame was taken; selection 1
      // asks for the nearest one in every mode.
      const bool preceding = mode != 0 && selection != 1;
      // k is still 1 only if the search began at the first entry and that entry is later than t.
      if (k == 1) {
        if (preceding) say_stop("cal_get", "E", "time", "preceeds 1st pattern");
        say("cal_get", "W", "time", "preceeds 1st pattern; use 1st");
        chosen = 1;
      } else {
        // p is the entry before the first one later than t. When p equals n there is no later
        // entry, so T[p] must not be used.
        const int p = k - 1;
        if (preceding || p == n) {
          chosen = p;
        } else {
          // With patterns at 0 h and 10 h and t at 6 h, dt is 6 h and du is 4 h, so the later one
          // is chosen; at 5 h the two are equal and the earlier one stays.
          const time2 dt = time2delta(t, T[p - 1]);
          const time2 du = time2delta(T[p], t);
          chosen = time2compare(dt, du) > 0 ? p + 1 : p;
        }
      }
      // Mode and mask state select different images within one file, so a change in either needs a
      // new read even if the index is the same.
      is_new = camera != s.CAL_ICAM || mode != s.CAL_MODE || mask != s.CAL_MASK ||
               chosen != s.CAL_I;
    } else {
      // The directory is left out of the comparison, so text in the path cannot match. The first
      // hit wins even if later names contain the source too.
      for (int k = k0; k <= n; ++k) {
        if (base_name(F[k - 1]).find(src) != std::string::npos) {
          chosen = k;
          break;
        }
      }
      if (chosen == 0) say_stop("cal_get", "E", src, "pattern disappeared from data base");
      is_new = camera != s.CAL_ICAM || mode != s.CAL_MODE || chosen != s.CAL_I;
    }

    // On a cache hit pattern and dark are left untouched, so the caller must still hold the values
    // from the earlier read. The cache fields are set after the read has returned.
    if (is_new) {
      check_buffer("cal_get", F[chosen - 1], mode, pattern);
      say("cal_get", "I", ctime2str("ZELK", t), "target time for pattern selection");
      int nx = 0, ny = 0;
      zelk_cal_read(s, F[chosen - 1], mode, mask, dark, nx, ny, pattern);
      version = s.version;
      s.CAL_ICAM = camera;
      s.CAL_MODE = mode;
      if (database) s.CAL_MASK = mask;
      s.CAL_I = chosen;
    }
    name = s.CAL_F[s.CAL_ICAM - 1][s.CAL_I - 1];
    return;
  }

  is_new = true;
  // This is a prefix test, so ".fts.gz" counts as FITS. The extension starts at the first dot of
  // the name, which makes "run.2.fts" a text pattern.
  if (extension(src).rfind(".fts", 0) != 0) {
    say("cal_get", "I", "#" + src, "calibration pattern");
    zelk_cal_read_text(src, mode, pattern, dark);
  } else {
    int nx = 0, ny = 0;
    zelk_cal_read(s, src, mode, mask, dark, nx, ny, pattern);
    version = s.version;
  }
  name = src;
}

namespace {

// zelk_cal_read from disk (bytes none) or from the bytes of the file in memory.
void cal_read(CalPatterns& s, std::string_view file, const std::span<const std::uint8_t>* bytes,
              int mode, int mask, float& dark, int& nx, int& ny, std::span<float> pattern) {
  const std::string path(trimmed(file));
  if (mode < 0 || mode > 2) say_stop("cal_read", "E", std::string("mode ").append(int2str(mode)), "mode must be 0, 1 or 2");
  if (mask != 0 && mask != 1) say_stop("cal_read", "E", std::string("mask ").append(int2str(mask)), "mask must be 0 or 1");
  // Each mask state owns three HDUs: mask 1 has its keywords in HDU 4, and its mode 2 image is in
  // HDU 4 + 2 = 6.
  const int header_hdu = 3 * mask + 1;
  say("cal_read", "I", "#" + path + " (ext " + int2str(header_hdu) + ")", std::string("mode ").append(int2str(mode)));

  bool all_frames = false;
  {
    // Declared before the FITS object and therefore destroyed after it, so the pool counts the
    // file for as long as that object exists.
    PoolHandle lun(path);
    FitsFile f("cal_read");
    if (bytes != nullptr) {
      f.open_memory_kept(path, *bytes);
    } else {
      f.open_read(path);
      note_input_file("calibration pattern", path);
    }
    f.move_to_hdu(header_hdu);

    std::string text;
    int status = f.try_read_key("NAME", text);
    // A missing NAME is tolerated by using the file name, whereas another nonzero status goes to
    // f.report.
    if (status == FITS_KEY_NOT_FOUND) {
      text = base_name(path);
    } else if (status != 0) {
      f.report(status);
    }
    s.name = text.substr(0, std::min(text.size(), CAL__TEXT_LEN));

    // Cleared first so that names from an earlier pattern with more frames do not remain behind
    // the new ones.
    s.frames.fill(std::string());
    s.nframes = f.read_keys("FRAME", 1, CAL__FRAMES, s.frames.data());
    for (auto& fr : s.frames) fr = fr.substr(0, std::min(fr.size(), CAL__TEXT_LEN));
    // A full set may mean that the header holds more names, hence the warning once the file is
    // closed.
    all_frames = s.nframes == CAL__FRAMES;

    f.read_key("T_BEG", text);
    zelk_time2split(2, text, s.t_beg);
    f.read_key("T_END", text);
    zelk_time2split(2, text, s.t_end);
    f.read_key("DARK_VAL", dark);
    check_dark("cal_read", path, dark);

    bool b = s.tfloat;
    status = f.try_read_key("CCD_TEMP", b);
    if (status == FITS_KEY_NOT_FOUND) {
      say("cal_read", "W", "CCD_TEMP", "keyword not found");
    } else if (status != 0) {
      f.report(status);
    } else {
      s.tfloat = b;
    }
    int n = s.cr_count;
    status = f.try_read_key("N_CRAYS", n);
    if (status == FITS_KEY_NOT_FOUND) {
      say("cal_read", "W", "N_CRAYS", "keyword not found");
    } else if (status != 0) {
      f.report(status);
    } else {
      s.cr_count = n;
    }
    double v = 1.0;
    status = f.try_read_key("ZELK_CAL", v);
    // Version 1.0 keeps such a file distinct from the 0 that zelk_cal_get returns for text
    // patterns.
    if (status == FITS_KEY_NOT_FOUND) {
      v = 1.0;
    } else if (status != 0) {
      f.report(status);
    }
    s.version = v;

    f.move_to_hdu(header_hdu + mode);
    const FitsImageInfo info = f.image_info();
    nx = static_cast<int>(info.naxes[0]);
    ny = static_cast<int>(info.naxes[1]);
    // The size must match exactly before any pixel is read, because callers address the buffer
    // with the row length of the mode.
    if (info.naxis != 2 || info.naxes[0] != cal_nx(mode) || info.naxes[1] != cal_ny(mode)) {
      say_stop("cal_read", "E", leaf(path),
          "ext " + int2str(header_hdu + mode) + ": " + std::to_string(info.naxes[0]) + " x " +
              std::to_string(info.naxes[1]) + ", mode " + int2str(mode) + " needs " +
              int2str(cal_nx(mode)) + " x " + int2str(cal_ny(mode)));
    }
    // zelk_cal_get checks the buffer just for database patterns; direct files and outside callers
    // depend on this check.
    check_buffer("cal_read", path, mode, pattern);
    f.read_image(pattern.data(), static_cast<long long>(pattern.size()), 0.0f);
    f.close();
  }
  if (all_frames) say("cal_read", "W", "frames", "only 25 frame names read");
}

}  // namespace

void zelk_cal_read(CalPatterns& store, std::string_view file, int mode, int mask, float& dark,
                   int& nx, int& ny, std::span<float> pattern) {
  cal_read(store, file, nullptr, mode, mask, dark, nx, ny, pattern);
}

void zelk_cal_read_memory(CalPatterns& store, std::string_view file,
                          std::span<const std::uint8_t> bytes, int mode, int mask, float& dark,
                          int& nx, int& ny, std::span<float> pattern) {
  cal_read(store, file, &bytes, mode, mask, dark, nx, ny, pattern);
}

void zelk_cal_read_text(std::string_view file, int mode, std::span<float> pattern, float& dark) {
  const std::string path(trimmed(file));
  if (mode < 0 || mode > 2) say_stop("cal_read", "E", std::string("mode ").append(int2str(mode)), "mode must be 0, 1 or 2");
  check_buffer("cal_read", path, mode, pattern);
  // A FIFO or a device is not opened: the run would wait for a writer for ever.
  std::string refused;
  // A refusal with errno set is not reported here; the code goes on to the open, whose own test
  // reports a file that cannot be opened.
  if (!is_regular_input(path, refused) && errno == 0) {
    say_stop("cal_read", "E", "#" + path, refusal_lines(refused));
  }
  std::ifstream in(path);
  if (!in) say_stop("cal_read", "E", "#" + path, "cannot open text pattern");
  note_input_file("calibration pattern", path);

  long line_no = 0;
  std::string line;
  // line_no counts lines already read, so the end-of-file message adds 1 while bad_line uses it as
  // it is. A carriage return is dropped before the length checks, so it cannot stand in for a
  // missing character.
  auto next_line = [&](std::string_view what) {
    if (!std::getline(in, line)) {
      say_stop("cal_read", "E", leaf(path),
          "line " + std::to_string(line_no + 1) + ": file ends before " + std::string(what));
    }
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
  };
  auto bad_line = [&]() {
    say_stop("cal_read", "E", leaf(path),
        "line " + std::to_string(line_no) + ": not a text pattern of mode " + int2str(mode));
  };

  for (int i = 0; i < 5; ++i) next_line("the values");
  const int nx = cal_nx(mode);
  const int ny = cal_ny(mode);
  constexpr int per_line = 20;
  constexpr std::size_t width = 9;
  for (int j = 0; j < ny; ++j) {
    for (int i0 = 0; i0 < nx; i0 += per_line) {
      next_line("the values");
      const int count = std::min(per_line, nx - i0);
      if (line.size() < count * width) bad_line();
      for (int k = 0; k < count; ++k) {
        float v = 0.0f;
        if (!read_field(std::string_view(line).substr(k * width, width), v)) bad_line();
        // In mode 2, j = 1, i0 = 300 and k = 17 give 318 + 317 = 635, the last value of the second
        // row.
        pattern[static_cast<std::size_t>(j) * nx + i0 + k] = v;
      }
    }
  }
  next_line("the dark");
  if (line.size() < 10 || !read_field(std::string_view(line).substr(0, 10), dark)) bad_line();
  check_dark("cal_read", path, dark);
}

void zelk_cal_version(const CalPatterns& s, double& v) { v = s.version; }
void zelk_cal_tfloat(const CalPatterns& s, bool& b) { b = s.tfloat; }
void zelk_cal_cr_count(const CalPatterns& s, int& n) { n = s.cr_count; }

int zelk_cal_frames(const CalPatterns& s, int n, std::span<std::string> names) {
  // The outer max turns a negative n into 0. With n = 10, four stored names and room for eight,
  // four are copied.
  const int m = std::max(0, std::min({n, s.nframes, static_cast<int>(names.size())}));
  for (int k = 0; k < m; ++k) names[k] = s.frames[k];
  if (n < s.nframes) say("cal_read", "W", "frames", "not all names returned");
  return m;
}

void zelk_cal_caltime(const CalPatterns& s, time2& t_beg, time2& t_end) {
  t_beg = s.t_beg;
  t_end = s.t_end;
}

// The name may be the file name that cal_read put in place of a missing NAME, in which case the
// time comes from there.
void zelk_cal_time(const CalPatterns& s, time2& t) { zelk_time2split(0, s.name, t); }

void zelk_cal_camera(const CalPatterns& s, int& c) {
  const std::string& name = s.name;
  // "c1cal_2004_110_000000" gives 1. The digit is not limited to 1-3, so a caller that uses it as
  // an index must check it.
  c = (name.size() >= 2 && name[1] >= '0' && name[1] <= '9') ? name[1] - '0' : 0;
}

void zelk_cal_name(const CalPatterns& s, std::string& text) { text = s.name; }

}  // namespace zelk
