#include "cal/correction_maps.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cal/cal_files.h"
#include "fits/fits_file.h"
#include "grid/plane_fill.h"
#include "os/file_name_parts.h"
#include "os/input_files.h"
#include "support/messages.h"
#include "support/number_format.h"

namespace zelk {

namespace {

using cal_detail::leaf;
using cal_detail::PoolHandle;

std::string size_text(const FitsImageInfo& info) {
  return std::to_string(info.naxes[0]) + " x " + std::to_string(info.naxes[1]);
}

// camera - 1 indexes the offset tables and mode is a shift count in zelk_get_lsff, so both must be
// in range before they are used.
void check_camera_mode(std::string_view routine, int camera, int mode) {
  if (camera < 1 || camera > 3) say_stop(routine, "E", std::string("cam ").append(int2str(camera)), "camera must be 1, 2 or 3");
  if (mode < 0 || mode > 2) say_stop(routine, "E", std::string("mode ").append(int2str(mode)), "mode must be 0, 1 or 2");
}

// The number of values of an image in words ("over 2^63" where the axes multiply beyond 64 bits).
std::string values_text(const FitsImageInfo& info) {
  return info.values() == FitsImageInfo::VALUES_BEYOND ? std::string("over 2^63")
                                                       : std::to_string(info.values());
}

// Refuses an image of more values than `capacity` before anything is read.
void check_capacity(std::string_view routine, const std::string& file, const FitsImageInfo& info,
                    long long capacity) {
  if (info.values() > capacity) {
    say_stop(routine, "E", leaf(file),
        size_text(info) + " = " + values_text(info) + " values, more than " +
            std::to_string(capacity));
  }
}

// Reads one star-mask image of exactly `n` values into mask.
void read_mask_image(FitsFile& f, const std::string& file, std::string_view status, long long n,
                     std::int32_t* mask) {
  const FitsImageInfo info = f.image_info();
  long long plane = 0;
  if (__builtin_mul_overflow(static_cast<long long>(info.naxes[0]),
                             static_cast<long long>(info.naxes[1]), &plane) ||
      plane != n || info.values() != n) {
    say("get_starmask", "I", "#" + file,
        "image " + size_text(info) + " holds " + values_text(info) +
            " values, expected " + std::to_string(n));
    say_stop("get_starmask", "E", status, "wrong array size");
  }
  f.read_image(mask, n, 0);
}

// The flat field's work areas, allocated by each reading (once per run): the image with its
// sample grid compacted in place at the front, and the plane fill's flag grid.
struct LsffWork {
  std::vector<float> CLSFF = std::vector<float>(LSFF__VALUES);
  std::vector<std::int8_t> FLAGS =
      std::vector<std::int8_t>(static_cast<std::size_t>(GRID__FLAG_LAYERS) * LSFF__NX * LSFF__NY);
};

// The bytes of a file handed over in memory; none: the file is read from disk.
using FileBytes = std::optional<std::span<const std::uint8_t>>;

// Opens `file` from disk (noted as an input of the run) or its bytes in memory under its name
// (each reader closes the file before it returns, so the bytes outlive it).
void open_input(FitsFile& f, const std::string& file, std::string_view kind,
                const FileBytes& bytes) {
  if (bytes) {
    f.open_memory_kept(file, *bytes);
    return;
  }
  f.open_read(file);
  note_input_file(kind, file);
}

void get_starmask(int n_eq, int n_pl, std::span<std::int32_t> mask, const FileBytes& bytes) {
  const std::string file = file_path("$ZELKDB", {}, "starmask.fts.gz");
  const long long need = static_cast<long long>(n_eq) + 2LL * n_pl;
  if (n_eq < 0 || n_pl < 0 || static_cast<long long>(mask.size()) < need) {
    say_stop("get_starmask", "E", leaf(file),
        "mask buffer of " + std::to_string(mask.size()) + " values, needs " +
            std::to_string(need));
  }
  say("get_starmask", "I", "#" + file, "is star mask file");
  PoolHandle lun(file);
  FitsFile f("get_starmask");
  open_input(f, file, "star mask", bytes);
  read_mask_image(f, file, "n_eq", n_eq, mask.data());
  f.move_to_hdu(2);
  read_mask_image(f, file, "n_pl", n_pl, mask.data() + n_eq);
  f.move_to_hdu(3);
  read_mask_image(f, file, "n_pl", n_pl, mask.data() + n_eq + n_pl);
  f.close();
}

void get_glare(int camera, int mode, std::span<float> glare_map, std::span<float> glare_table,
               float& crpix1, float& crpix2, float& rdelt1, float& rdelt2,
               const FileBytes& map_bytes, const FileBytes& table_bytes) {
  check_camera_mode("get_glare", camera, mode);
  {
    const std::string file = file_path(
        "$ZELKDB", {}, std::string("c").append(int2str(camera)) + "m" + int2str(mode) + "_glare_map.fts.gz");
    PoolHandle lun(file);
    FitsFile f("get_glare");
    open_input(f, file, "glare map", map_bytes);
    const FitsImageInfo info = f.image_info();
    check_capacity("get_glare", file, info,
                   std::min<long long>(QORM__GLARE_MAP, static_cast<long long>(glare_map.size())));
    f.read_image(glare_map.data(), static_cast<long long>(glare_map.size()), 0.0f);
    f.close();
    say("get_glare", "I", "#" + file, "is " + size_text(info));
  }
  {
    const std::string file = file_path("$ZELKDB", {}, "glare_multiplier.fts.gz");
    PoolHandle lun(file);
    FitsFile f("get_glare");
    open_input(f, file, "glare multiplier", table_bytes);
    const FitsImageInfo info = f.image_info();
    float cdelt1 = 0.0f, cdelt2 = 0.0f;
    f.read_key("CRPIX1", crpix1);
    f.read_key("CRPIX2", crpix2);
    f.read_key("CDELT1", cdelt1);
    f.read_key("CDELT2", cdelt2);
    // A zero step has no reciprocal; the table index would be meaningless.
    if (cdelt1 == 0.0f || cdelt2 == 0.0f) {
      say_stop("get_glare", "E", leaf(file), "CDELT1 and CDELT2 must not be 0");
    }
    rdelt1 = 1.0f / cdelt1;
    rdelt2 = 1.0f / cdelt2;
    check_capacity(
        "get_glare", file, info,
        std::min<long long>(QORM__GLARE_TABLE, static_cast<long long>(glare_table.size())));
    f.read_image(glare_table.data(), static_cast<long long>(glare_table.size()), 0.0f);
    f.close();
    say("get_glare", "I", "#" + file, "is " + size_text(info));
  }
}

void get_lsff(int mode, int camera, std::span<float> lsff, const FileBytes& bytes) {
  check_camera_mode("zelk_get_lsff", camera, mode);
  const int s = 4 >> mode;
  const int nxo = LSFF__NX * s;
  const long long need = static_cast<long long>(nxo) * LSFF__NY * s;
  if (static_cast<long long>(lsff.size()) < need) {
    say_stop("zelk_get_lsff", "E", std::string("mode ").append(int2str(mode)),
        "flat field buffer of " + std::to_string(lsff.size()) + " values, needs " +
            std::to_string(need));
  }
  const int x0 = X_OFFSET[camera - 1];
  const int y0 = Y_OFFSET[camera - 1];
  const long min_rows = y0 + 4 * (LSFF__NY - 1);

  LsffWork w;
  float* const clsff = w.CLSFF.data();
  {
    const std::string file = file_path("$ZELKDB", {}, std::string("c").append(int2str(camera)) + "_clsff.fts.gz");
    PoolHandle lun(file);
    FitsFile f("zelk_get_lsff");
    open_input(f, file, "flat field", bytes);
    const FitsImageInfo info = f.image_info();
    check_capacity("zelk_get_lsff", file, info, LSFF__VALUES);
    // The samples are addressed as rows of 1280 values: any other width, or too few rows,
    // would sample the wrong pixels or stale memory.
    if (info.naxis != 2 || info.naxes[0] != LSFF__WIDTH || info.naxes[1] < min_rows) {
      say_stop("zelk_get_lsff", "E", leaf(file),
          size_text(info) + ", needs " + int2str(LSFF__WIDTH) + " x " +
              std::to_string(min_rows) + " or more");
    }
    f.read_image(clsff, LSFF__VALUES, 0.0f);
    f.close();
  }

  // Every sample lies at or after the place it moves to, so compacting in place is safe.
  for (int r = 0; r < LSFF__NY; ++r) {
    for (int c = 0; c < LSFF__NX; ++c) {
      const std::size_t from =
          static_cast<std::size_t>(y0 - 1 + 4 * r) * LSFF__WIDTH + (x0 - 1 + 4 * c);
      clsff[static_cast<std::size_t>(r) * LSFF__NX + c] = clsff[from];
    }
  }

  {
    // Zero samples are the gaps of the flat field: the fill is told that 0 means missing.
    float fmin = 0.0f, fmax = 0.0f;
    gridfill(6, LSFF__NX, LSFF__NY,
             std::span<float>(clsff, static_cast<std::size_t>(LSFF__NX) * LSFF__NY), w.FLAGS,
             fmin, fmax, LSFF__GAP);
  }

  for (int r = 0; r < LSFF__NY; ++r) {
    for (int c = 0; c < LSFF__NX; ++c) {
      float v = clsff[static_cast<std::size_t>(r) * LSFF__NX + c];
      if (v == 0.0f) v = 1.0f;
      for (int j = 0; j < s; ++j) {
        float* row = lsff.data() + static_cast<std::size_t>(s * r + j) * nxo + s * c;
        for (int i = 0; i < s; ++i) row[i] = v;
      }
    }
  }
}

}  // namespace

void zelk_get_starmask(int n_eq, int n_pl, std::span<std::int32_t> mask) {
  get_starmask(n_eq, n_pl, mask, std::nullopt);
}

void zelk_get_starmask_memory(std::span<const std::uint8_t> bytes, int n_eq, int n_pl,
                              std::span<std::int32_t> mask) {
  get_starmask(n_eq, n_pl, mask, bytes);
}

void zelk_get_glare(int camera, int mode, std::span<float> glare_map,
                    std::span<float> glare_table, float& crpix1, float& crpix2, float& rdelt1,
                    float& rdelt2) {
  get_glare(camera, mode, glare_map, glare_table, crpix1, crpix2, rdelt1, rdelt2, std::nullopt,
            std::nullopt);
}

void zelk_get_glare_memory(std::span<const std::uint8_t> map_bytes,
                           std::span<const std::uint8_t> table_bytes, int camera, int mode,
                           std::span<float> glare_map, std::span<float> glare_table,
                           float& crpix1, float& crpix2, float& rdelt1, float& rdelt2) {
  get_glare(camera, mode, glare_map, glare_table, crpix1, crpix2, rdelt1, rdelt2, map_bytes,
            table_bytes);
}

void zelk_get_lsff(int mode, int camera, std::span<float> lsff) {
  get_lsff(mode, camera, lsff, std::nullopt);
}

void zelk_get_lsff_memory(std::span<const std::uint8_t> bytes, int mode, int camera,
                          std::span<float> lsff) {
  get_lsff(mode, camera, lsff, bytes);
}

}  // namespace zelk
