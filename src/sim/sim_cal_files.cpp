// The calibration inputs of the synthetic database.
#include "sim/sim_cal_files.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "cal/correction_maps.h"
#include "fits/fits_file.h"
#include "orbit/orbit_table.h"
#include "sim/sim_support.h"

namespace zelk {

using namespace sim_detail;

// The value depends on camera, column and block of 16 rows, while mode changes only the size.
// Camera 1 gives 20 + 2 + 0.5 = 22.5 at pixel (1, 1) and 20 + 2 + 0 + 0.25 = 22.25 at (8, 17). All
// values are multiples of 0.25, so float holds them exactly.
std::vector<float> sim_cal_pattern(int camera, int mode) {
  // Modes 0, 1 and 2 give 1272 x 256, 636 x 128 and 318 x 64.
  const int nx = 1272 >> mode, ny = 256 >> mode;
  std::vector<float> p(static_cast<std::size_t>(nx * ny));
  // Column stripes and steps every 16 rows: a pattern that repeats row by row compresses well.
  for (int j = 1; j <= ny; ++j) {
    for (int i = 1; i <= nx; ++i) {
      p[static_cast<std::size_t>((j - 1) * nx + i - 1)] =
          static_cast<float>(20.0 + 2.0 * camera + 0.5 * (i % 8) + 0.25 * ((j - 1) / 16));
    }
  }
  return p;
}

// Every row is the same, and orbits four apart share one pattern. Camera 3, orbit 5, column 1
// gives 1.5 + 0.25 + 0.125 = 1.875.
std::vector<float> sim_orb_pattern(int camera, int mode, int orbit) {
  const int nx = 1272 >> mode, ny = 256 >> mode;
  std::vector<float> p(static_cast<std::size_t>(nx * ny));
  for (int j = 1; j <= ny; ++j) {
    for (int i = 1; i <= nx; ++i) {
      p[static_cast<std::size_t>((j - 1) * nx + i - 1)] =
          static_cast<float>(0.5 * camera + 0.25 * (orbit % 4) + 0.125 * (i % 4));
    }
  }
  return p;
}

std::vector<float> sim_glare_map(int camera, int mode) {
  const int nx = 1272 >> mode, ny = 256 >> mode;
  std::vector<float> g(static_cast<std::size_t>(nx * ny));
  for (int j = 1; j <= ny; ++j) {
    for (int i = 1; i <= nx; ++i) {
      // Positions are taken as fractions of the image, so the glare keeps its shape in every mode.
      // It falls by exp(-4), to about 0.018, towards the last column and doubles from the first
      // rows to the last.
      const double u = double(i) / nx, v = double(j) / ny;
      g[static_cast<std::size_t>((j - 1) * nx + i - 1)] =
          static_cast<float>((4.0 + camera) * std::exp(-4.0 * u) * (0.5 + 0.5 * v));
    }
  }
  return g;
}

std::vector<float> sim_glare_table() {
  std::vector<float> t(static_cast<std::size_t>(SIM__GLARE_NX * SIM__GLARE_NY));
  for (int iy = 1; iy <= SIM__GLARE_NY; ++iy) {
    for (int ix = 1; ix <= SIM__GLARE_NX; ++ix) {
      // Runs from 0.505 at (1, 1) to 0.5 + 0.36 + 0.18 = 1.04 at (90, 180).
      t[static_cast<std::size_t>((iy - 1) * SIM__GLARE_NX + ix - 1)] =
          static_cast<float>(0.5 + 0.004 * ix + 0.001 * iy);
    }
  }
  return t;
}

std::vector<float> sim_flat_image(int camera) {
  std::vector<float> f(static_cast<std::size_t>(SIM__FLAT_WIDTH * SIM__FLAT_ROWS));
  for (int y = 1; y <= SIM__FLAT_ROWS; ++y) {
    for (int x = 1; x <= SIM__FLAT_WIDTH; ++x) {
      // The wave is at most 0.04 times the camera number and the slope adds up to 0.02, so camera
      // 3 stays between 0.88 and 1.14.
      f[static_cast<std::size_t>((y - 1) * SIM__FLAT_WIDTH + x - 1)] = static_cast<float>(
          1.0 + 0.04 * camera * std::sin(x / 150.0) * std::cos(y / 60.0) + 0.02 * (x / 1280.0));
    }
  }
  return f;
}

// Takes samples of sim_flat_image and repeats each one over a square of s x s pixels. camera must
// be 1 to 3, since it indexes the offset tables.
std::vector<float> sim_lsff(int camera, int mode) {
  // The flat-field reader's own sample grid (zelk_get_lsff): LSFF__NX x LSFF__NY samples, every
  // fourth pixel from X_OFFSET, Y_OFFSET.
  const std::array<int, 3>& xoff = X_OFFSET;
  const std::array<int, 3>& yoff = Y_OFFSET;
  const std::vector<float> image = sim_flat_image(camera);
  // Output pixels per sample along each axis: 4, 2 and 1 for modes 0, 1 and 2.
  const int s = 4 >> mode;
  const int nx = LSFF__NX * s, ny = LSFF__NY * s;
  std::vector<float> l(static_cast<std::size_t>(nx * ny));
  for (int j = 1; j <= ny; ++j) {
    for (int i = 1; i <= nx; ++i) {
      // In mode 0, columns 1 to 4 give c = 1 and read at the offset itself; column 5 gives c = 2
      // and reads 4 pixels further on.
      const int c = (i - 1) / s + 1, r = (j - 1) / s + 1;
      const int x = xoff[static_cast<std::size_t>(camera - 1)] + 4 * (c - 1);
      const int y = yoff[static_cast<std::size_t>(camera - 1)] + 4 * (r - 1);
      // The last sample, at offset + 4 * (LSFF__NX - 1) and likewise for rows, must still lie
      // inside the flat image. A larger grid or offset needs a larger SIM__FLAT_WIDTH or
      // SIM__FLAT_ROWS.
      float v = image[static_cast<std::size_t>((y - 1) * SIM__FLAT_WIDTH + x - 1)];
      if (v == 0.0f) v = 1.0f;
      l[static_cast<std::size_t>((j - 1) * nx + i - 1)] = v;
    }
  }
  return l;
}

// Writes six images in the order mask 0 with modes 0, 1, 2, then mask 1 with the same, so mode m
// is image 3 * mask + m counted from 0. Both halves hold the same pixels.
void sim_write_cal_file(const std::filesystem::path& db, int camera, const std::string& cal_time) {
  const std::string cc = std::to_string(camera);
  const std::string cal_name = std::string("c") + cc + "cal_" + cal_time;
  FitsFile f{std::string(kRoutine)};
  f.create((db / "cal" / (cal_name + ".fts.gz")).string(), true);
  for (int mask = 0; mask <= 1; ++mask) {
    for (int m = 0; m <= 2; ++m) {
      write_float_image(f, sim_cal_pattern(camera, m), 1272 >> m, 256 >> m);
      // Only the two full-size images carry the keys. They are written right after their image,
      // while it is the current one.
      if (m != 0) continue;
      f.write_key("NAME", cal_name, "pattern name");
      const std::string frames[3] = {std::string("c") + cc + "m0_" + cal_time,
                                     std::string("c") + cc + "m1_" + cal_time,
                                     std::string("c") + cc + "m2_" + cal_time};
      f.write_keys("FRAME", 1, 3, frames, "frames the pattern was made from");
      f.write_key("T_BEG", cal_time);
      f.write_key("T_END", cal_time);
      f.write_key("DARK_VAL", double(SIM__CAL_DARK), "dark current of the pattern");
      f.write_key("CCD_TEMP", true);
      f.write_key("N_CRAYS", 0);
      f.write_key("ZELK_CAL", 1.0, "pattern version");
    }
  }
  f.close();
}

// Stores the same image that sim_lsff samples, so what is read from this file can be compared with
// sim_lsff.
void sim_write_flat_file(const std::filesystem::path& db, int camera) {
  FitsFile f{std::string(kRoutine)};
  f.create((db / (std::string("c") + std::to_string(camera) + "_clsff.fts.gz")).string(), true);
  write_float_image(f, sim_flat_image(camera), SIM__FLAT_WIDTH, SIM__FLAT_ROWS);
  f.close();
}

void sim_write_glare_map_file(const std::filesystem::path& db, int camera, int mode) {
  FitsFile f{std::string(kRoutine)};
  f.create((db / (std::string("c") + std::to_string(camera) + "m" + std::to_string(mode) +
                  "_glare_map.fts.gz"))
               .string(),
           true);
  write_float_image(f, sim_glare_map(camera, mode), 1272 >> mode, 256 >> mode);
  f.close();
}

void sim_write_glare_table_file(const std::filesystem::path& db) {
  FitsFile f{std::string(kRoutine)};
  f.create((db / "glare_multiplier.fts.gz").string(), true);
  write_float_image(f, sim_glare_table(), SIM__GLARE_NX, SIM__GLARE_NY);
  // With these values column 1 lies (1 - 45.5) * 4 = -178 from the reference value and column 90
  // lies +178 from it; rows run from 0 to 179.
  f.write_key("CRPIX1", double(SIM__CRPIX1));
  f.write_key("CRPIX2", double(SIM__CRPIX2));
  f.write_key("CDELT1", double(SIM__CDELT1));
  f.write_key("CDELT2", double(SIM__CDELT2));
  f.close();
}

void sim_write_star_mask_file(const std::filesystem::path& db) {
  FitsFile f{std::string(kRoutine)};
  f.create((db / "starmask.fts.gz").string(), true);
  // One buffer serves all three images: its 4320000 zeros more than cover the 640000 of each 800 x
  // 800 image.
  std::vector<std::int32_t> zeros(3600 * 1200, 0);
  f.create_image(FITS_LONG_IMG, {3600, 1200});
  f.write_image(zeros.data(), 3600LL * 1200);
  for (int k = 0; k < 2; ++k) {
    f.create_image(FITS_LONG_IMG, {800, 800});
    f.write_image(zeros.data(), 800LL * 800);
  }
  f.close();
}

// File names, NAME and MIN_NAME all come from here, so a reference to the previous orbit matches
// the name that orbit's file is stored under.
std::string sim_orb_pattern_name(OrbitTable& orbits, int n) {
  time2 t;
  orbits.zelk_orbit_time2(n, 0.0, t);
  return std::string("c3orb_") + ctime(time2standardize(t));
}

void sim_write_orb_pattern_files(const std::filesystem::path& db, OrbitTable& orbits,
                                 int n0, int n1, const std::string& cal_time) {
  // n1 is included, and nothing is written when n0 is above n1.
  for (int n = n0; n <= n1; ++n) {
    FitsFile f{std::string(kRoutine)};
    const std::string name = sim_orb_pattern_name(orbits, n);
    f.create((db / "orb" / (name + ".fts.gz")).string(), true);
    // 636 x 128 is the mode 1 size and must agree with the mode passed to sim_orb_pattern.
    write_float_image(f, sim_orb_pattern(3, 1, n), 636, 128);
    f.write_key("NAME", name);
    f.write_key("ORBIT", n);
    // The file of orbit n0 refers to orbit n0 - 1, which this call does not write.
    f.write_key("MIN_NAME", sim_orb_pattern_name(orbits, n - 1));
    f.write_key("MIN_ORB", n - 1);
    f.write_key("CAL_NAME", std::string("c3cal_") + cal_time);
    f.write_key("ZELK_ORB", 1.0);
    f.close();
  }
}

}  // namespace zelk
