// Correction maps read once per run from $ZELKDB: the star mask on the sky map geometry, the
// glare map of a camera and mode with the glare factor table and its index transform, and the
// large-scale flat field expanded to the mode's frame size. Every image is checked against its
// buffer before it is read; an oversized or misshapen file stops the run (status 2) with a
// message naming the file and the sizes. Nothing is written past a caller's buffer.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zelk {

// Files accepted (all directly in $ZELKDB, gzip-compressed FITS, any numeric BITPIX):
//   "starmask.fts.gz": primary image = equatorial mask (n_eq values, e.g. 3600 x 1200), HDU 2
//     and HDU 3 = the north and south polar masks (n_pl values each, e.g. 800 x 800); read as
//     32-bit integers, undefined values 0. Width x height of each must equal n_eq / n_pl.
//   "cNmM_glare_map.fts.gz" (N camera, M mode): the glare map, one image of the mode's frame
//     size (1272 / 2^M by 256 / 2^M), at most QORM__GLARE_MAP values.
//   "glare_multiplier.fts.gz": the glare factor table, one image (90 x 180 in use), at most
//     QORM__GLARE_TABLE values, with the keywords CRPIX1, CRPIX2, CDELT1, CDELT2 (read as
//     single precision; CDELT1 and CDELT2 must not be 0).
//   "cN_clsff.fts.gz": flat field of camera N, one image exactly LSFF__WIDTH values wide, at
//     most LSFF__VALUES values, tall enough for the sample grid: at least
//     Y_OFFSET[N] + 4 * 63 rows (269 for camera 1, 263 for camera 2, 265 for camera 3).

// Buffer capacities.
inline constexpr int QORM__GLARE_MAP = 1272 * 256;   // 325632
inline constexpr int QORM__GLARE_TABLE = 90 * 180;   // 16200
inline constexpr int LSFF__WIDTH = 1280;
inline constexpr int LSFF__VALUES = 385280;          // 1280 x 301
// The flat-field sample grid: every fourth pixel from column X_OFFSET, row Y_OFFSET (1-based).
inline constexpr int LSFF__NX = 318;
inline constexpr int LSFF__NY = 64;
// A flat-field sample of this value is a gap, filled from its neighbours.
inline constexpr float LSFF__GAP = 0.0f;
inline constexpr std::array<int, 3> X_OFFSET = {2, 2, 2};
inline constexpr std::array<int, 3> Y_OFFSET = {17, 11, 13};

// Reads the star mask: mask[0, n_eq) the equatorial map, then the two polar maps of n_pl
// values each. REQUIRES mask.size() >= n_eq + 2 n_pl (checked). Stops on a wrong image size
// ("get_starmask" E "n_eq" / "n_pl" "wrong array size") and on library failures.
void zelk_get_starmask(int n_eq, int n_pl, std::span<std::int32_t> mask);

// Reads the glare map of camera and mode into glare_map (row by row) and the glare factor table
// into glare_table; crpix1, crpix2 as read, rdelt1 = 1 / CDELT1, rdelt2 = 1 / CDELT2 (single
// precision). An image larger than its capacity (QORM__GLARE_MAP / QORM__GLARE_TABLE, or the
// buffer when smaller) stops the run ("get_glare" E).
void zelk_get_glare(int camera, int mode, std::span<float> glare_map,
                    std::span<float> glare_table, float& crpix1, float& crpix2, float& rdelt1,
                    float& rdelt2);

// Reads the flat field of camera, samples it on the 318 x 64 grid, fills the grid's zero
// samples that have at least 6 valid neighbours (plane fill, one pass; the float missing marker
// is 0.0 during the fill and restored on every path), and expands the grid to the mode's frame
// size: grid value (c, r), 0 replaced by 1.0, fills an s x s block (s = 4 / 2^mode) of lsff.
// REQUIRES lsff.size() >= (318 s) (64 s) (checked). Stops on a misshapen image
// ("zelk_get_lsff" E) and on library failures.
void zelk_get_lsff(int mode, int camera, std::span<float> lsff);

// The same three readers on the bytes of their files, handed over in memory (gzip-compressed or
// not) instead of read from $ZELKDB (the fuzz targets read this way): the same checks, messages
// (naming the file of $ZELKDB the bytes stand for) and results; nothing is noted as a run input.
void zelk_get_starmask_memory(std::span<const std::uint8_t> bytes, int n_eq, int n_pl,
                              std::span<std::int32_t> mask);
void zelk_get_glare_memory(std::span<const std::uint8_t> map_bytes,
                           std::span<const std::uint8_t> table_bytes, int camera, int mode,
                           std::span<float> glare_map, std::span<float> glare_table,
                           float& crpix1, float& crpix2, float& rdelt1, float& rdelt2);
void zelk_get_lsff_memory(std::span<const std::uint8_t> bytes, int mode, int camera,
                          std::span<float> lsff);

}  // namespace zelk
