// The calibration inputs of the synthetic database, as images and as the files the map maker
// reads under $ZELKDB: closed-shutter calibration patterns ("cal/cNcal_<time>.fts.gz"), orbital
// patterns of camera 3 in mode 1 ("orb/c3orb_<orbit start>.fts.gz"), glare maps and the glare
// factor table, the star mask and the flat fields. Images are row by row, nx = 1272 >> mode,
// ny = 256 >> mode, pixel (i, j) at (j - 1) nx + i - 1.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelk {

class OrbitTable;

std::vector<float> sim_cal_pattern(int camera, int mode);            // closed-shutter pattern
std::vector<float> sim_orb_pattern(int camera, int mode, int orbit);  // orbital pattern
std::vector<float> sim_glare_map(int camera, int mode);
// The flat-field image: 1280 values wide, tall enough for every camera's sample grid.
inline constexpr int SIM__FLAT_WIDTH = 1280;
inline constexpr int SIM__FLAT_ROWS = 272;
std::vector<float> sim_flat_image(int camera);  // SIM__FLAT_WIDTH x SIM__FLAT_ROWS
std::vector<float> sim_lsff(int camera, int mode);                   // flat field expanded
// Dark current of the calibration patterns.
inline constexpr float SIM__CAL_DARK = 10.0f;
// Glare factor table (90 x 180) and its transform.
inline constexpr int SIM__GLARE_NX = 90, SIM__GLARE_NY = 180;
inline constexpr float SIM__CRPIX1 = 45.5f, SIM__CRPIX2 = 1.0f;
inline constexpr float SIM__CDELT1 = 4.0f, SIM__CDELT2 = 1.0f;
std::vector<float> sim_glare_table();

// The files, under the calibration folder `db` ($ZELKDB). cal_time is the YYYY_DOY_hhmmss of
// the calibration patterns.
// "cal/cNcal_<cal_time>.fts.gz": the patterns of the three modes, twice (without and with mask).
void sim_write_cal_file(const std::filesystem::path& db, int camera, const std::string& cal_time);
// "cN_clsff.fts.gz": the flat-field image.
void sim_write_flat_file(const std::filesystem::path& db, int camera);
// "cNmM_glare_map.fts.gz".
void sim_write_glare_map_file(const std::filesystem::path& db, int camera, int mode);
// "glare_multiplier.fts.gz": the factor table with CRPIX1/2 and CDELT1/2.
void sim_write_glare_table_file(const std::filesystem::path& db);
// "starmask.fts.gz": no star masked (an equatorial and two polar images of 0).
void sim_write_star_mask_file(const std::filesystem::path& db);
// The name of the orbital pattern of orbit n: "c3orb_" and the orbit's start time.
std::string sim_orb_pattern_name(OrbitTable& orbits, int n);
// "orb/<name>.fts.gz" for orbits n0 to n1 of camera 3 in mode 1.
void sim_write_orb_pattern_files(const std::filesystem::path& db, OrbitTable& orbits,
                                 int n0, int n1, const std::string& cal_time);

}  // namespace zelk
