#include "frame/frame_reader.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "fits/fits_file.h"
#include "frame/frame_paths.h"
#include "frame/nic_frame.h"
#include "os/handle_pool.h"
#include "support/messages.h"
#include "support/text.h"
#include "time/time_text.h"

namespace zelk {

const std::array<std::array<std::string_view, 5>, FRM__MASKS> TMASK = {{
    {"2006_033_000000", "2006_033_235959", "2006_032_034718", "2006_033_235959", "2005_342_000000"},
    {"2006_053_234500", "2006_091_000000", "2006_053_234500", "2006_091_000000", "2005_342_000000"},
    {"2006_261_195846", "2006_333_235959", "2006_261_195846", "2006_333_235959", "2006_215_000000"},
    {"2006_334_000000", "2007_099_150000", "2006_334_000000", "2007_099_150000", "2006_334_000000"},
    {"2007_099_150000", "2007_136_000000", "2007_099_150000", "2007_136_000000", "2007_083_000000"},
    {"2007_255_000000", "2008_039_140000", "2007_255_000000", "2008_039_140000", "2007_237_000000"},
    {"2008_051_051646", "2008_156_000000", "2008_051_034158", "2008_156_000000", "2008_023_000000"},
    {"2008_247_025152", "2050_000_000000", "2008_247_025152", "2050_000_000000", "2008_226_000000"},
}};
const std::array<float, FRM__MASKS> FMASK = {1.02f, 1.02f, 1.05f, 1.057f,
                                             1.021f, 1.09f, 1.08f, 1.08f};

namespace {

// Frames stored with the headroom flag unset but scaled all the same.
constexpr std::string_view HEADROOM_WINDOW_BEGIN = "2003_353_140000";
constexpr std::string_view HEADROOM_WINDOW_END = "2003_353_170000";
// From then on camera 3 mode 1 frames outside a mask period are stored doubled.
constexpr std::string_view C3_MODE1_HALVED_FROM = "2005_055_173000";

std::string sdark_keyword(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "SDARK%03d", n);
  return text;
}

// The parts of a file name: directory (through the last "/"), name (to its first "."), type
// (from that "." on; "." when there is none).
struct NameParts {
  std::string dir, name, type;
};

NameParts split_name(std::string_view file) {
  NameParts p;
  const std::size_t slash = file.rfind('/');
  std::string_view rest = file;
  if (slash != std::string_view::npos) {
    p.dir = std::string(file.substr(0, slash + 1));
    rest = file.substr(slash + 1);
  }
  const std::size_t dot = rest.find('.');
  p.name = std::string(rest.substr(0, dot));
  p.type = dot == std::string_view::npos ? std::string(".") : std::string(rest.substr(dot));
  return p;
}

// True when an image of `naxis` axes, nx x ny, is the image of readout mode m (1272 / 2^m by
// 256 / 2^m) and fits the caller's buffer of `room` values; otherwise `why` says what does not
// fit. The projection reads a frame as its mode's size: any other size would leave it reading
// values of an earlier frame.
bool image_fits_mode(int naxis, int nx, int ny, long long m, std::size_t room,
                     std::string& why) {
  if (m < 0 || m > 2) {
    why = "MODE " + std::to_string(m) + " is not 0, 1 or 2";
    return false;
  }
  const int mx = FRM__NX >> m;
  const int my = FRM__NY >> m;
  if (naxis != 2 || nx != mx || ny != my) {
    why = "image " + std::to_string(nx) + " x " + std::to_string(ny);
    if (naxis != 2) why += " (NAXIS " + std::to_string(naxis) + ")";
    why += " does not fit#mode " + std::to_string(m) + " (" + std::to_string(mx) + " x " +
           std::to_string(my) + ")";
    return false;
  }
  if (static_cast<std::size_t>(mx) * my > room) {
    why = "mode " + std::to_string(m) + " image exceeds the buffer of " + std::to_string(room) +
          " values";
    return false;
  }
  return true;
}

// Reads the keywords of one frame file. The first failure is kept (what failed and the library
// status) and every later read is skipped, so that a frame that cannot be read is reported once,
// by the caller, and the run goes on with the next frame.
class FrameKeys {
 public:
  explicit FrameKeys(FitsFile& f) : f_(f) {}
  bool ok() const { return what_.empty(); }
  // The reason of the first failure: what failed, then the library's text and status.
  std::string reason() const {
    if (status_ == 0) return what_;
    return what_ + "#" + FitsFile::status_text(status_) + " (status " +
           std::to_string(status_) + ")";
  }
  void fail(std::string what, int status = 0) {
    if (!ok()) return;
    what_ = std::move(what);
    status_ = status;
  }
  template <typename T>
  bool key(std::string_view name, T& value) {
    if (!ok()) return false;
    const int status = f_.try_read_key(name, value);
    if (status != 0) fail("keyword " + std::string(name), status);
    return status == 0;
  }

 private:
  FitsFile& f_;
  std::string what_;
  int status_ = 0;
};

void read_int(FrameKeys& r, std::string_view key, HDR& hdr, int slot) {
  int v = 0;
  if (r.key(key, v)) hdr.slot(slot) = v;
}

void read_double(FrameKeys& r, std::string_view key, HDR& hdr, int slot) {
  double v = 0.0;
  if (r.key(key, v)) hdr.slot(slot) = v;
}

// Indexed doubles root1..root<count> into consecutive slots. Each is read on its own, so that a
// missing one is reported by name like any other required keyword.
void read_indexed(FrameKeys& r, std::string_view root, int count, HDR& hdr, int slot) {
  for (int i = 1; i <= count; ++i) {
    read_double(r, std::string(root) + std::to_string(i), hdr, slot + i - 1);
  }
}

void read_text(FrameKeys& r, std::string_view key, HDR& hdr, int id) {
  std::string v;
  if (r.key(key, v)) zelk_hdr_set_str(id, hdr, v);
}

// True when `text` begins with a time laid out as YYYY_DOY_hhmmss (digits and underscores), the
// only layout the time reader takes without stopping the run.
bool is_zelk_time(std::string_view text) {
  constexpr std::string_view LAYOUT = "dddd_ddd_dddddd";
  if (text.size() < LAYOUT.size()) return false;
  for (std::size_t k = 0; k < LAYOUT.size(); ++k) {
    const char c = text[k];
    if (LAYOUT[k] == '_' ? c != '_' : (c < '0' || c > '9')) return false;
  }
  return true;
}

// Reads the header keywords and the image of an open frame file. Returns false, with the
// reason in `why`, when a keyword is missing or malformed, the image does not fit the readout
// mode, or the image cannot be read. SDARK chooses the dark-current keyword.
bool read_fits_frame(FitsFile& f, int SDARK, int& nx, int& ny, int& nbytes,
                     std::span<float> frame, HDR& hdr, std::string& why) {
  FrameKeys r(f);
  int bitpix = 0;
  if (r.key("BITPIX", bitpix)) {
    hdr.slot(HDR_BITPIX) = bitpix;
    nbytes = bitpix / 8;
  }

  FitsImageInfo info;
  if (r.ok()) {
    const int status = f.try_image_info(info);
    if (status != 0) r.fail("image size", status);
  }
  nx = info.naxis >= 1 ? static_cast<int>(info.naxes[0]) : 0;
  ny = info.naxis >= 2 ? static_cast<int>(info.naxes[1]) : 0;
  hdr.slot(HDR_NX) = nx;
  hdr.slot(HDR_NY) = ny;

  int bzero = 0;  // required, but the library applies it itself
  r.key("BZERO", bzero);
  read_int(r, "FRAME_NR", hdr, HDR_FRAME_NR);
  read_int(r, "CAMERA", hdr, HDR_CAMERA);
  read_int(r, "ROI_MAP", hdr, HDR_ROI_MAP);
  read_int(r, "MODE", hdr, HDR_MODE);
  read_int(r, "N_DATA", hdr, HDR_N_DATA);
  std::string time_text;
  if (r.key("TIME", time_text)) {
    if (is_zelk_time(time_text)) {
      time2 t;
      zelk_time2split(2, time_text, t);
      hdr.slot(HDR_TIME_DAY) = t.day;
      hdr.slot(HDR_TIME_OF_DAY) = t.tod;
    } else {
      r.fail("keyword TIME: not a time YYYY_DOY_hhmmss");
    }
  }
  read_int(r, "EXPOSURE", hdr, HDR_EXPOSURE);
  read_double(r, "RA", hdr, HDR_RA);
  read_double(r, "DEC", hdr, HDR_DEC);
  read_double(r, "ANGLE", hdr, HDR_ANGLE);
  read_indexed(r, "QUAT", 4, hdr, HDR_QUAT);
  read_indexed(r, "RQUAT", 4, hdr, HDR_RQUAT);
  read_indexed(r, "SUN", 3, hdr, HDR_SUN);
  read_indexed(r, "MOON", 3, hdr, HDR_MOON);
  read_indexed(r, "VENUS", 3, hdr, HDR_VENUS);
  read_int(r, "OBS_FRAM", hdr, HDR_OBS_FRAM);
  read_int(r, "BOS_CHAN", hdr, HDR_BOS_CHAN);
  read_int(r, "FIXED_BI", hdr, HDR_FIXED_BI);
  read_int(r, "CORRUPT_", hdr, HDR_CORRUPT);
  read_int(r, "CR_HITS", hdr, HDR_CR_HITS);
  read_double(r, "ATTITUDE", hdr, HDR_ATTITUDE);
  read_double(r, "CCD_TEMP", hdr, HDR_CCD_TEMP);
  read_double(r, "BAD_DATA", hdr, HDR_BAD_DATA);
  int flags = 0;
  if (r.key("FLAGS", flags)) {
    std::int32_t word = flags;
    zelk_hdr_flag(0, word, hdr);
  }
  read_double(r, "PEDESTAL", hdr, HDR_PEDESTAL);
  read_double(r, SDARK == -1 ? std::string("DARK_CUR") : sdark_keyword(SDARK), hdr,
              HDR_DARK_CUR);
  double dark_ave = 0.0;
  if (r.ok()) {
    hdr.slot(HDR_DARK_AVE) =
        f.try_read_key("DARK_AVE", dark_ave) != 0 ? hdr.slot(HDR_BAD_DATA) : dark_ave;
  }
  read_double(r, "PED_SIGM", hdr, HDR_PED_SIGM);
  read_double(r, "DARK_SIG", hdr, HDR_DARK_SIG);
  read_double(r, "SQUARE", hdr, HDR_SQUARE);
  read_double(r, "CENTER", hdr, HDR_CENTER);
  read_int(r, "N_PEDEST", hdr, HDR_N_PEDEST);
  read_int(r, "N_DARK_C", hdr, HDR_N_DARK_C);
  read_int(r, "N_SATURA", hdr, HDR_N_SATURA);
  read_int(r, "N_POS_ME", hdr, HDR_N_POS_ME);
  read_int(r, "N_BIG_ME", hdr, HDR_N_BIG_ME);
  read_int(r, "N_PIXSUM", hdr, HDR_N_PIXSUM);
  read_int(r, "N_PIXDIF", hdr, HDR_N_PIXDIF);
  read_double(r, "PIXSUM", hdr, HDR_PIXSUM);
  read_double(r, "PIXDIF", hdr, HDR_PIXDIF);
  read_text(r, "CAL_PATT", hdr, -HDR_CAL_PATT);
  read_text(r, "ORB_PATT", hdr, -HDR_ORB_PATT);
  double version = 0.0;
  if (r.ok()) {
    const int vstatus = f.try_read_key("VERSION", version);
    if (vstatus == FITS_KEY_NOT_FOUND) {
      hdr.slot(HDR_VERSION) = -1.0;
    } else if (vstatus != 0) {
      r.fail("keyword VERSION", vstatus);
    } else {
      hdr.slot(HDR_VERSION) = version;
    }
  }
  read_text(r, "TLM_FILE", hdr, -HDR_TLM_FILE);
  read_text(r, "L1A_FILE", hdr, -HDR_L1A_FILE);
  read_int(r, "L1A_PNTR", hdr, HDR_L1A_PNTR);

  if (r.ok() && !image_fits_mode(info.naxis, nx, ny, hdr.whole(HDR_MODE), frame.size(), why)) {
    return false;
  }
  if (r.ok()) {
    long long count = 0;
    const int status = f.try_read_image(frame.data(), static_cast<long long>(nx) * ny, count);
    if (status != 0) r.fail("image", status);
  }
  if (!r.ok()) why = r.reason();
  return r.ok();
}

void scale_all(std::span<float> image, float divisor_or_factor, bool divide) {
  if (divide) {
    for (float& v : image) v /= divisor_or_factor;
  } else {
    for (float& v : image) v *= divisor_or_factor;
  }
}

}  // namespace

bool zelk_frm_read(int nic_mode, std::string& file, int capacity, int SDARK, int& nx, int& ny,
                   int& nbytes, std::span<float> frame, HDR& hdr, float& factor) {
  const std::string given(trimmed(file));
  const NameParts parts = split_name(given);

  std::string first = given;
  std::string second = given;
  if (parts.dir.empty()) {
    time2 t;
    int camera = 0;
    const std::string name_ext = parts.name + parts.type;
    first = zelk_frm_path(true, name_ext, t, camera, "ZELKDC?") + name_ext;
    second = zelk_frm_path(true, name_ext, t, camera, "ZELKDB?") + name_ext;
  }
  if (parts.type == ".") {
    // A name given with its directory carries the point only when it was written.
    for (std::string* candidate : {&first, &second}) {
      if (candidate->ends_with('.')) candidate->pop_back();
      *candidate += ".fts.gz";
    }
  }

  // Nothing of an earlier frame may stay in the header record or the size.
  hdr.clear();
  nx = ny = nbytes = 0;
  factor = 1.0f;
  const std::span<float> buffer =
      frame.first(std::min(frame.size(), static_cast<std::size_t>(FRM__VALUES)));
  std::string why;
  bool read = false;
  if (parts.type.rfind(".nic", 0) == 0) {
    // Legacy frames: read from the first name only.
    read = zelk_frm_read_nic(nic_mode, first, capacity, nx, ny, nbytes, buffer, hdr, parts.name,
                             why) &&
           image_fits_mode(2, nx, ny, hdr.whole(HDR_MODE), buffer.size(), why);
    if (read) file = first;
  } else {
    LunGuard lun(igetlun(first));
    FitsFile f("frm_read");
    int status = f.try_open_read(first);
    if (status != 0 && second != first) status = f.try_open_read(second);
    if (status != 0) {
      why = "cannot be opened#" + FitsFile::status_text(status) + " (status " +
            std::to_string(status) + ")";
    } else {
      read = read_fits_frame(f, SDARK, nx, ny, nbytes, buffer, hdr, why);
      status = f.try_close();
      if (read && status != 0) {
        read = false;
        why = "close#" + FitsFile::status_text(status) + " (status " + std::to_string(status) +
              ")";
      }
    }
  }
  if (!read) {
    // A frame that cannot be read is skipped: named with its reason, and nothing of it kept.
    say("frm_read", "W", parts.name, "frame skipped: cannot be read#" + why);
    hdr.clear();
    nx = ny = nbytes = 0;
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    return false;
  }

  // Frame time, headroom flag, camera and mode.
  const time2 t = zelk_hdr_time(hdr);
  const std::string ctime = ctime2str("YYYY_DOY_hhmmss", t);
  const long long h = hdr.whole(HDR_HEADROOM);
  const long long c = hdr.whole(HDR_CAMERA);
  const long long m = hdr.whole(HDR_MODE);  // 0..2, checked with the image size
  const std::span<float> image = frame.first(static_cast<std::size_t>(nx) * ny);

  std::string mask_time;
  float fmask = 1.0f;
  const int c3 = c == 3 ? zelk_frm_c3mask_active(0, ctime, static_cast<int>(h), mask_time, fmask)
                        : 0;
  factor = 1.0f;
  if (h == 1) {
    const int s = 1 << m;
    const int cols[2] = {20 / s + 1, 1264 / s};
    for (int col : cols) {
      if (col > nx) continue;  // a narrower image has no such column
      for (int j = 0; j < ny; ++j) image[static_cast<std::size_t>(j) * nx + col - 1] *= PIXFIX[m];
    }
    if (c3 == 0) {
      factor = 0.75f;
      scale_all(image, 0.75f, true);
    } else if (c == 3 && m == 0) {
      scale_all(image, 2.0f, false);
    }
  } else if (zelk_frm_in_headroom_window(ctime)) {
    say("frm_read", "W", ctime, "anomalous headroom application?");
    factor = 0.75f;
    scale_all(image, 0.75f, true);
  }
  if (c == 3 && m == 1 && c3 == 0 && zelk_frm_c3_mode1_halved(ctime)) scale_all(image, 0.5f, false);
  return true;
}

bool zelk_frm_in_headroom_window(std::string_view ctime) {
  return HEADROOM_WINDOW_BEGIN < ctime && ctime < HEADROOM_WINDOW_END;
}

bool zelk_frm_c3_mode1_halved(std::string_view ctime) { return ctime > C3_MODE1_HALVED_FROM; }

bool zelk_frm_read_check_sdark(int SDARK) {
  if (SDARK == -1) return true;
  say("frm_read_set_sdark", "W", sdark_keyword(SDARK), "dark current keyword");
  return zelk_frm_sdark_valid(SDARK);
}

bool zelk_frm_sdark_valid(int SDARK) { return SDARK == -1 || SDARK == 3 || SDARK == 10; }

int zelk_frm_c3mask_active(int id, std::string_view time_text, int headroom,
                           std::string& mask_time, float& fmask) {
  mask_time.assign(FRM__MASK_TIME, ' ');
  fmask = 1.0f;
  if (headroom == 0 || (id != 0 && id != 1)) return 0;
  const std::string_view t = time_text.substr(0, FRM__MASK_TIME);
  for (int row = 0; row < FRM__MASKS; ++row) {
    const auto& r = TMASK[row];
    if (r[2 * id] <= t && t <= r[2 * id + 1]) {
      mask_time = std::string(r[4]);
      fmask = 1.0f / FMASK[row];
      return 1;
    }
  }
  return 0;
}

}  // namespace zelk
