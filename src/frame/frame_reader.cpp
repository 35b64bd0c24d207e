#include "frame/frame_reader.h"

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

int SDARK = -1;  // the run's dark-current keyword choice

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

void read_int(FitsFile& f, std::string_view key, HDR& hdr, int slot) {
  int v = 0;
  f.read_key(key, v);
  hdr.slot(slot) = v;
}

void read_double(FitsFile& f, std::string_view key, HDR& hdr, int slot) {
  double v = 0.0;
  f.read_key(key, v);
  hdr.slot(slot) = v;
}

// Indexed doubles root1..root<count> into consecutive slots. Each is read on its own, so that a
// missing one is reported by name like any other required keyword.
void read_indexed(FitsFile& f, std::string_view root, int count, HDR& hdr, int slot) {
  for (int i = 1; i <= count; ++i) {
    read_double(f, std::string(root) + std::to_string(i), hdr, slot + i - 1);
  }
}

void read_text(FitsFile& f, std::string_view key, HDR& hdr, int id) {
  std::string v;
  f.read_key(key, v);
  zelk_hdr_set_str(id, hdr, v);
}

// Reads the header keywords and the image of an open frame file.
void read_fits_frame(FitsFile& f, std::string_view shown_name, int& nx, int& ny, int& nbytes,
                     std::span<float> frame, HDR& hdr) {
  int bitpix = 0;
  f.read_key("BITPIX", bitpix);
  hdr.slot(HDR_BITPIX) = bitpix;
  nbytes = bitpix / 8;

  const FitsImageInfo info = f.image_info();
  nx = static_cast<int>(info.naxes[0]);
  ny = static_cast<int>(info.naxes[1]);
  hdr.slot(HDR_NX) = static_cast<double>(info.naxes[0]);
  hdr.slot(HDR_NY) = static_cast<double>(info.naxes[1]);
  const long long room = frame.size() < static_cast<std::size_t>(FRM__VALUES)
                             ? static_cast<long long>(frame.size())
                             : FRM__VALUES;
  if (info.naxis != 2 || info.naxes[0] > FRM__NX || info.naxes[1] > FRM__NY ||
      info.values() > room) {
    say("frm_read", "E", shown_name,
        "image " + std::to_string(info.naxes[0]) + " x " + std::to_string(info.naxes[1]) +
            " (NAXIS " + std::to_string(info.naxis) + ")#exceeds the frame buffer of " +
            std::to_string(FRM__NX) + " x " + std::to_string(FRM__NY));
  }

  int bzero = 0;  // required, but the library applies it itself
  f.read_key("BZERO", bzero);
  read_int(f, "FRAME_NR", hdr, HDR_FRAME_NR);
  read_int(f, "CAMERA", hdr, HDR_CAMERA);
  read_int(f, "ROI_MAP", hdr, HDR_ROI_MAP);
  read_int(f, "MODE", hdr, HDR_MODE);
  read_int(f, "N_DATA", hdr, HDR_N_DATA);
  std::string time_text;
  f.read_key("TIME", time_text);
  time2 t;
  zelk_time2split(2, time_text, t);
  hdr.slot(HDR_TIME_DAY) = t.day;
  hdr.slot(HDR_TIME_OF_DAY) = t.tod;
  read_int(f, "EXPOSURE", hdr, HDR_EXPOSURE);
  read_double(f, "RA", hdr, HDR_RA);
  read_double(f, "DEC", hdr, HDR_DEC);
  read_double(f, "ANGLE", hdr, HDR_ANGLE);
  read_indexed(f, "QUAT", 4, hdr, HDR_QUAT);
  read_indexed(f, "RQUAT", 4, hdr, HDR_RQUAT);
  read_indexed(f, "SUN", 3, hdr, HDR_SUN);
  read_indexed(f, "MOON", 3, hdr, HDR_MOON);
  read_indexed(f, "VENUS", 3, hdr, HDR_VENUS);
  read_int(f, "OBS_FRAM", hdr, HDR_OBS_FRAM);
  read_int(f, "BOS_CHAN", hdr, HDR_BOS_CHAN);
  read_int(f, "FIXED_BI", hdr, HDR_FIXED_BI);
  read_int(f, "CORRUPT_", hdr, HDR_CORRUPT);
  read_int(f, "CR_HITS", hdr, HDR_CR_HITS);
  read_double(f, "ATTITUDE", hdr, HDR_ATTITUDE);
  read_double(f, "CCD_TEMP", hdr, HDR_CCD_TEMP);
  read_double(f, "BAD_DATA", hdr, HDR_BAD_DATA);
  int flags = 0;
  f.read_key("FLAGS", flags);
  std::int32_t word = flags;
  zelk_hdr_flag(0, word, hdr);
  read_double(f, "PEDESTAL", hdr, HDR_PEDESTAL);
  read_double(f, SDARK == -1 ? std::string("DARK_CUR") : sdark_keyword(SDARK), hdr,
              HDR_DARK_CUR);
  double dark_ave = 0.0;
  if (f.try_read_key("DARK_AVE", dark_ave) != 0) {
    hdr.slot(HDR_DARK_AVE) = hdr.slot(HDR_BAD_DATA);
    FitsFile::clear_errors();
  } else {
    hdr.slot(HDR_DARK_AVE) = dark_ave;
  }
  read_double(f, "PED_SIGM", hdr, HDR_PED_SIGM);
  read_double(f, "DARK_SIG", hdr, HDR_DARK_SIG);
  read_double(f, "SQUARE", hdr, HDR_SQUARE);
  read_double(f, "CENTER", hdr, HDR_CENTER);
  read_int(f, "N_PEDEST", hdr, HDR_N_PEDEST);
  read_int(f, "N_DARK_C", hdr, HDR_N_DARK_C);
  read_int(f, "N_SATURA", hdr, HDR_N_SATURA);
  read_int(f, "N_POS_ME", hdr, HDR_N_POS_ME);
  read_int(f, "N_BIG_ME", hdr, HDR_N_BIG_ME);
  read_int(f, "N_PIXSUM", hdr, HDR_N_PIXSUM);
  read_int(f, "N_PIXDIF", hdr, HDR_N_PIXDIF);
  read_double(f, "PIXSUM", hdr, HDR_PIXSUM);
  read_double(f, "PIXDIF", hdr, HDR_PIXDIF);
  read_text(f, "CAL_PATT", hdr, -HDR_CAL_PATT);
  read_text(f, "ORB_PATT", hdr, -HDR_ORB_PATT);
  double version = 0.0;
  const int vstatus = f.try_read_key("VERSION", version);
  if (vstatus == FITS_KEY_NOT_FOUND) {
    hdr.slot(HDR_VERSION) = -1.0;
    FitsFile::clear_errors();
  } else if (vstatus != 0) {
    f.report(vstatus);
  } else {
    hdr.slot(HDR_VERSION) = version;
  }
  read_text(f, "TLM_FILE", hdr, -HDR_TLM_FILE);
  read_text(f, "L1A_FILE", hdr, -HDR_L1A_FILE);
  read_int(f, "L1A_PNTR", hdr, HDR_L1A_PNTR);

  f.read_image(frame.data(), room, 0.0f);
}

void scale_all(std::span<float> image, float divisor_or_factor, bool divide) {
  if (divide) {
    for (float& v : image) v /= divisor_or_factor;
  } else {
    for (float& v : image) v *= divisor_or_factor;
  }
}

}  // namespace

bool zelk_frm_read(int nic_mode, std::string& file, int capacity, int& nx, int& ny,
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

  if (parts.type.rfind(".nic", 0) == 0) {
    // Legacy frames: read from the first name only; an unreadable one is no frame.
    if (!zelk_frm_read_nic(nic_mode, first, capacity, nx, ny, nbytes, frame, hdr, parts.name)) {
      return false;
    }
    file = first;
  } else {
    hdr.clear();
    LunGuard lun(igetlun(first));
    FitsFile f("frm_read");
    const int status = f.try_open_read(first);
    if (status != 0) {
      if (second == first) f.report(status);
      FitsFile::clear_errors();
      f.open_read(second);
    }
    read_fits_frame(f, parts.name, nx, ny, nbytes, frame, hdr);
    f.close();
  }

  // Frame time, headroom flag, camera and mode.
  const time2 t = zelk_hdr_time(hdr);
  const std::string ctime = ctime2str("YYYY_DOY_hhmmss", t);
  const long long h = hdr.whole(HDR_HEADROOM);
  const long long c = hdr.whole(HDR_CAMERA);
  const long long m = hdr.whole(HDR_MODE);
  if (m < 0 || m > 2) {
    say("frm_read", "E", parts.name, "MODE " + std::to_string(m) + " is not 0, 1 or 2");
  }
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

bool zelk_frm_read_set_sdark(int n) {
  SDARK = n;
  if (n == -1) return true;
  say("frm_read_set_sdark", "W", sdark_keyword(n), "dark current keyword");
  return n == 3 || n == 10;
}

bool zelk_frm_read_get_sdark(int& n) {
  n = SDARK;
  return n == -1 || n == 3 || n == 10;
}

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
