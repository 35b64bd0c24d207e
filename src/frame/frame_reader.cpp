#include "frame/frame_reader.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "fits/fits_file.h"
#include "frame/frame_paths.h"
#include "frame/nic_frame.h"
#include "os/handle_pool.h"
#include "os/input_bytes.h"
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

namespace {

// The readout mode a frame name carries (cNmM_...), or -1.
int mode_of_name(std::string_view name) {
  if (name.size() < 5 || name[0] != 'c' || name[1] < '0' || name[1] > '9' || name[2] != 'm' ||
      name[3] < '0' || name[3] > '2' || name[4] != '_') {
    return -1;
  }
  return name[3] - '0';
}

bool is_nic(const NameParts& parts) { return parts.type.rfind(".nic", 0) == 0; }

// The part of the caller's buffer the reader may fill.
std::span<float> image_room(std::span<float> frame) {
  return frame.first(std::min(frame.size(), static_cast<std::size_t>(FRM__VALUES)));
}

// Why the bytes of a frame could not be had, as the skip message gives it.
std::string load_failure(const InputBytes& bytes, const std::string& reason, int mode) {
  switch (bytes.failure()) {
    case InputBytes::Failure::open:
      return "cannot be opened#" + reason;
    case InputBytes::Failure::damaged: {
      // zlib's text on a line of its own.
      std::string text = reason;
      const std::size_t colon = text.find(": ");
      if (colon != std::string::npos) text.replace(colon, 2, "#");
      return "cannot be decompressed#" + text;
    }
    case InputBytes::Failure::too_large:
      return "too large#" + reason + "#the most a mode " + std::to_string(std::max(mode, 0)) +
             " frame can hold";
    default:
      return "cannot be read#" + reason;
  }
}

std::string status_reason(std::string_view what, int status) {
  return std::string(what) + "#" + FitsFile::status_text(status) + " (status " +
         std::to_string(status) + ")";
}

// The steps after the read, for every frame: the skip of a frame that was not read, or the
// headroom correction of one that was.
bool finish_frame(bool read, const NameParts& parts, const std::string& why, int& nx, int& ny,
                  int& nbytes, std::span<float> frame, HDR& hdr, float& factor) {
  const std::span<float> buffer = image_room(frame);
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

// Reads the frame whose file content `bytes` holds: NIC or FITS by the name's extension. Returns
// false when a FITS content cannot be opened as FITS, which lets the caller look for the frame
// under another name; otherwise true, with `read` telling whether the frame was read and `why`
// why not.
bool read_content(const NameParts& parts, InputBytes& bytes, int capacity, int SDARK, int& nx,
                  int& ny, int& nbytes, std::span<float> buffer, HDR& hdr, bool& read,
                  std::string& why) {
  if (is_nic(parts)) {
    read = zelk_frm_read_nic_bytes(bytes.content(), capacity, nx, ny, nbytes, buffer, hdr,
                                   parts.name, why) &&
           image_fits_mode(2, nx, ny, hdr.whole(HDR_MODE), buffer.size(), why);
    return true;
  }
  // The library reads a disk file whose last block is cut short as if filled up with zeros.
  bytes.pad_to_blocks(FRM__FITS_BLOCK);
  FitsFile f("frm_read");
  int status = f.try_open_memory_in_place(parts.name, bytes.content());
  if (status != 0) {
    why = status_reason("cannot be opened", status);
    return false;
  }
  read = read_fits_frame(f, SDARK, nx, ny, nbytes, buffer, hdr, why);
  status = f.try_close();
  if (read && status != 0) {
    read = false;
    why = status_reason("close", status);
  }
  return true;
}

// The bound of the file content of frame `parts` for an image buffer of `buffer` values and the
// caller's `capacity`.
std::size_t content_bound(const NameParts& parts, int capacity, std::span<float> buffer) {
  if (!is_nic(parts)) return zelk_frm_fits_bound(mode_of_name(parts.name));
  const long long room =
      std::min<long long>(std::max(capacity, 0), static_cast<long long>(buffer.size()));
  return static_cast<std::size_t>(zelk_frm_nic_bytes(room));
}

// A FITS frame file must end within its bound; of a NIC file only the bytes of an image that
// fits the buffer are read (a larger image is reported as such by the NIC reader).
InputBytes::Beyond beyond_bound(const NameParts& parts) {
  return is_nic(parts) ? InputBytes::Beyond::cut : InputBytes::Beyond::refuse;
}

// Clears what an earlier frame left in the outputs.
void clear_outputs(int& nx, int& ny, int& nbytes, HDR& hdr, float& factor) {
  hdr.clear();
  nx = ny = nbytes = 0;
  factor = 1.0f;
}

}  // namespace

std::size_t zelk_frm_fits_bound(int mode) {
  const int m = mode >= 0 && mode <= 2 ? mode : 0;
  const std::size_t values = static_cast<std::size_t>(FRM__NX >> m) * (FRM__NY >> m);
  const std::size_t image = (values * 8 + FRM__FITS_BLOCK - 1) / FRM__FITS_BLOCK * FRM__FITS_BLOCK;
  return FRM__HEADER_BYTES + image;
}

std::size_t zelk_frm_file_bound(std::string_view name, int capacity) {
  const NameParts parts = split_name(name);
  if (is_nic(parts)) {
    return static_cast<std::size_t>(zelk_frm_nic_bytes(std::clamp(capacity, 0, FRM__VALUES)));
  }
  return zelk_frm_fits_bound(mode_of_name(parts.name));
}

bool FrameReader::zelk_frm_read(int /*nic_mode*/, std::string& file, int capacity, int SDARK,
                                int& nx, int& ny, int& nbytes, std::span<float> frame, HDR& hdr,
                                float& factor) {
  const std::string given(trimmed(file));
  const NameParts parts = split_name(given);

  std::string first = given;
  std::string second = given;
  if (parts.dir.empty()) {
    time2 t;
    int camera = 0;
    const std::string name_ext = parts.name + parts.type;
    first = zelk_frm_path(drives_, true, name_ext, t, camera, "ZELKDC?") + name_ext;
    second = zelk_frm_path(drives_, true, name_ext, t, camera, "ZELKDB?") + name_ext;
  }
  if (parts.type == ".") {
    // A name given with its directory carries the point only when it was written.
    for (std::string* candidate : {&first, &second}) {
      if (candidate->ends_with('.')) candidate->pop_back();
      *candidate += ".fts.gz";
    }
  }

  // Nothing of an earlier frame may stay in the header record or the size.
  clear_outputs(nx, ny, nbytes, hdr, factor);
  const std::span<float> buffer = image_room(frame);
  const bool nic = is_nic(parts);
  const std::size_t bound = content_bound(parts, capacity, buffer);
  InputBytes& bytes = bytes_;
  LunGuard lun(igetlun(first));  // the frame holds a handle of the pool while it is read
  std::string why;
  bool read = false;
  // A legacy frame is read from the first name only; a FITS frame that cannot be opened under
  // the first name is looked for under the second.
  const std::string* candidates[2] = {&first, &second};
  const int tries = nic || second == first ? 1 : 2;
  for (int k = 0; k < tries; ++k) {
    std::string reason;
    if (!bytes.load_file(*candidates[k], bound, reason, beyond_bound(parts))) {
      why = load_failure(bytes, reason, mode_of_name(parts.name));
    } else if (read_content(parts, bytes, capacity, SDARK, nx, ny, nbytes, buffer, hdr, read,
                            why)) {
      break;
    }
  }
  if (read && nic) file = first;
  return finish_frame(read, parts, why, nx, ny, nbytes, frame, hdr, factor);
}

bool FrameReader::zelk_frm_read_memory(std::string_view name, std::span<const std::uint8_t> bytes,
                                       int capacity, int SDARK, int& nx, int& ny, int& nbytes,
                                       std::span<float> frame, HDR& hdr, float& factor) {
  const NameParts parts = split_name(trimmed(name));
  clear_outputs(nx, ny, nbytes, hdr, factor);
  const std::span<float> buffer = image_room(frame);
  InputBytes& loaded = bytes_;
  std::string why;
  std::string reason;
  bool read = false;
  if (!loaded.load_memory(bytes, content_bound(parts, capacity, buffer), reason,
                          beyond_bound(parts))) {
    why = load_failure(loaded, reason, mode_of_name(parts.name));
  } else {
    read_content(parts, loaded, capacity, SDARK, nx, ny, nbytes, buffer, hdr, read, why);
  }
  return finish_frame(read, parts, why, nx, ny, nbytes, frame, hdr, factor);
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
