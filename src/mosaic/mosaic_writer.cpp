/*
 * Writes a mosaic as one FITS file and supplies the steps and grid descriptions it is built from.
 * write_mosaic_file opens a plain file through create_written, appends twelve images in four
 * passes over the three grids, then has close_written compress the result to the requested path.
 * The key writers act on the current HDU, so create_image comes before the keys and pixels of its
 * image. The order of the passes fixes the HDU numbers.
 */
#include "mosaic/mosaic_writer.h"

#include <cerrno>
#include <cmath>

#include "mosaic/fits_gzip.h"
#include "mosaic/mosaic_error.h"
#include "mosaic/mosaic_grid.h"
#include "os/private_temp_dir.h"
#include "sky/map_wcs.h"
#include "support/build_info.h"
#include "time/time_text.h"

namespace zelk {
namespace {

constexpr const char* ROUTINE = "zelk_mosaic";
// Indexed by pole, which is g - 1 for grid g, as are SIGN and DSIGN; GRID_TAG is indexed by g
// itself.
constexpr const char* POLE[2] = {"north", "south"};
constexpr const char* SIGN[2] = {"+", "-"};
constexpr double DSIGN[2] = {1.0, -1.0};
constexpr const char* GRID_TAG[3] = {"EQU", "NORTH", "SOUTH"};

// The grids of the whole-sky orbit maps, described as the orbit maps describe them.
void equatorial_keys(FitsFile& f) { write_equatorial_wcs(f, QORM__EQU_NX, 0.5, 600.5, 0.1); }

void polar_keys(FitsFile& f, std::size_t p) {
  write_polar_wcs(f, p, 400.5, 400.5, DSIGN[p] * 0.1, 0.1);
}

// "1,2" for the distinct values of `pick` over the maps, ascending.
template <typename Pick>
std::string distinct(const std::vector<OrbitMapInput>& maps, Pick pick) {
  // Marks the values met, then lists them by index, so repeats and map order drop out: cameras 2,
  // 0, 2 give "0,2". The mask keeps the index inside the array by folding larger values, 5
  // counting as 1.
  bool seen[4] = {false, false, false, false};
  for (const OrbitMapInput& m : maps) seen[pick(m) & 3] = true;
  std::string s;
  for (int v = 0; v < 4; ++v) {
    if (!seen[v]) continue;
    if (!s.empty()) s += ",";
    s += std::to_string(v);
  }
  return s;
}

// Needs at least one map, because TFIRST and TLAST read the front and back of the list. They
// follow the order of the maps as given; nothing here sorts by start time.
void description_keys(FitsFile& f, const std::string& name, const MosaicDescription& d) {
  f.write_key("IMG_TYPE", "skymap_mosaic", "Image type");
  f.write_key("PROGRAM", version_line("zelk_mosaic"), "Program that combined the maps");
  f.write_key("DATE", ctime2system("YYYY-MN-DD hh:mm"),
              "Creation UTC (CCCC-MM-DD) date of FITS header");
  // Cuts at the first dot, so "x.fts.gz" gives "x"; without a dot the whole name is kept.
  const std::size_t dot = name.find('.');
  f.write_key("NAME", name.substr(0, dot), "File name");
  f.write_key("NMAPS", int(d.maps.size()), "Number of orbit maps combined");
  f.write_key("COMBINE", std::string(combination_name(d.combination)),
              "Combination of the maps in each bin");
  if (d.combination == Combination::clipped) {
    f.write_key("CLIP", d.clip, "Values kept within CLIP scatters of the median");
  }
  f.write_key("CAMERAS", distinct(d.maps, [](const OrbitMapInput& m) { return m.camera; }),
              "Cameras of the maps");
  f.write_key("MODES", distinct(d.maps, [](const OrbitMapInput& m) { return m.mode; }),
              "Readout modes of the maps");
  f.write_key("TFIRST", ctime2str("YYYY_DOY_hhmmss.fff", d.maps.front().start),
              "First orbit start (TIME of the first map)");
  f.write_key("TLAST", ctime2str("YYYY_DOY_hhmmss.fff", d.maps.back().start),
              "Last orbit start (TIME of the last map)");
}

}  // namespace

std::string grid_title(int g) {
  if (g == 0) return "Equatorial map RA=[0,360],DEC=[-60,+60]";
  const std::size_t p = std::size_t(g - 1);
  return std::string("Map of ") + POLE[p] + " pole DEC=[" + SIGN[p] + "50," + SIGN[p] + "90]";
}

void write_grid_keys(FitsFile& f, int g, const std::string& title_prefix) {
  std::string title = grid_title(g);
  if (!title_prefix.empty()) {
    // The offsets step over "Equatorial map" (14 characters) and "Map" (3): "Scatter for " with
    // grid 1 gives "Scatter for map of north pole DEC=[+50,+90]". Changing those opening words in
    // grid_title means changing the offsets.
    title = title_prefix + (g == 0 ? "equatorial map" + title.substr(14) : "map" + title.substr(3));
  }
  f.write_key("MAP", title, "Map description");
  if (g == 0) {
    equatorial_keys(f);
  } else {
    polar_keys(f, std::size_t(g - 1));
  }
}

namespace {

// The plain FITS file written before `path` is compressed: beside it, in the same private folder.
std::string plain_path(const std::string& path) { return path + ".plain.fits"; }

}  // namespace

void create_written(FitsFile& f, const std::string& path) {
  // Cleared so that an older error is not reported as this one, and copied before clear_errors can
  // change it. If it is still 0, the FITS status text gives the reason.
  errno = 0;
  if (const int status = f.try_create(plain_path(path), true)) {
    const int err = errno;
    FitsFile::clear_errors();
    throw MosaicError(path, "cannot be made: " + (err != 0 ? system_reason(err)
                                                           : FitsFile::status_text(status)));
  }
}

void close_written(FitsFile& f, const std::string& path) {
  errno = 0;
  if (const int status = f.try_close()) {
    const int err = errno;
    FitsFile::clear_errors();
    throw MosaicError(path, "cannot be written: " + (err != 0 ? system_reason(err)
                                                              : FitsFile::status_text(status)));
  }
  compress_fits_file(plain_path(path), path);
}

void write_mosaic_file(const std::string& path, const std::string& name,
                       const MosaicDescription& d, const MosaicBins& bins) {
  FitsFile f(ROUTINE);
  create_written(f, path);
  // One buffer serves the three grids, so none may have more bins than the equatorial one.
  std::vector<std::int32_t> wide(static_cast<std::size_t>(QORM__EQU_BINS));
  // HDUs 1-3: the combined values.
  for (int g = 0; g < 3; ++g) {
    const MosaicGridShape& s = MOSAIC_GRIDS[std::size_t(g)];
    f.create_image(FITS_FLOAT_IMG, {s.nx, s.ny});
    // The first image is the primary HDU, so the description of the whole mosaic goes there.
    if (g == 0) description_keys(f, name, d);
    if (g > 0) f.write_key("EXTNAME", std::string(GRID_TAG[g]) + "_VALUE", "Extension name");
    write_grid_keys(f, g, "");
    f.write_key_fixed("BAD_DATA", d.bad_value, 2, "Missing data flag");
    // The grids share each array of bins, grid g starting at s.first.
    f.write_image(bins.value.data() + s.first, grid_bins(g));
  }
  // HDUs 4-6: contributing maps; 7-9: summed counts; 10-12: scatter.
  for (int g = 0; g < 3; ++g) {
    const MosaicGridShape& s = MOSAIC_GRIDS[std::size_t(g)];
    f.create_image(FITS_SHORT_IMG, {s.nx, s.ny});
    f.write_key("EXTNAME", std::string(GRID_TAG[g]) + "_MAPS", "Extension name");
    write_grid_keys(f, g, "Contributing maps for ");
    // The counts pass through 32-bit integers, but the image stores 16 bits, so a count has to
    // stay within 32767.
    for (std::int64_t i = 0; i < grid_bins(g); ++i) wide[std::size_t(i)] = bins.maps[std::size_t(s.first + i)];
    f.write_image(wide.data(), grid_bins(g));
  }
  for (int g = 0; g < 3; ++g) {
    const MosaicGridShape& s = MOSAIC_GRIDS[std::size_t(g)];
    f.create_image(FITS_LONG_IMG, {s.nx, s.ny});
    f.write_key("EXTNAME", std::string(GRID_TAG[g]) + "_COUNTS", "Extension name");
    write_grid_keys(f, g, "Summed counts for ");
    f.write_image(bins.counts.data() + s.first, grid_bins(g));
  }
  for (int g = 0; g < 3; ++g) {
    const MosaicGridShape& s = MOSAIC_GRIDS[std::size_t(g)];
    f.create_image(FITS_FLOAT_IMG, {s.nx, s.ny});
    f.write_key("EXTNAME", std::string(GRID_TAG[g]) + "_SCATTER", "Extension name");
    write_grid_keys(f, g, "Scatter for ");
    f.write_image(bins.scatter.data() + s.first, grid_bins(g));
  }
  close_written(f, path);
}

}  // namespace zelk
