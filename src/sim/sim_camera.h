// The camera side of the synthetic database: which pixels carry sky, how a header attitude
// turns camera directions into equatorial ones, and which of the map maker's corrections the
// writer must run backwards (glare, the reader's scaling). Each of these calls the map maker's
// own code, so that the writer never holds a second copy of one of its rules.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "geometry/quaternion.h"

namespace zelk {

// A field-of-view pixel as the map set-up's table holds it (zelk_qorm_fov_pixels, edge pixels
// left out): frame index (j-1)*nx + i (1-based), the camera-frame unit vector of the pixel
// centre and the geometric factor.
struct SimFovPixel {
  int index = 0;
  std::array<double, 3> c{};
  float geometric = 0.0f;
};
std::vector<SimFovPixel> sim_fov_table(int camera, int mode);

// Equatorial-to-camera attitude from a header attitude quaternion: QUAT x QCAM x QORQA.
quaternion sim_equ2cam(const quaternion& quat, int camera);
// The equatorial unit vector of camera-frame vector c for header attitude `quat`.
std::array<double, 3> sim_cam2equ(const quaternion& quat, int camera,
                                  const std::array<double, 3>& c);

// Whether the map maker removes glare for this camera and mode (zelk_qorm_glare_removed).
bool sim_glare_removed(int camera, int mode);

// The factor the frame reader applies to a frame of this camera, mode and time (headroom flag
// 0), from the reader's own windows (zelk_frm_in_headroom_window, zelk_frm_c3_mode1_halved):
// 1/0.75 in the anomalous window of 2003 day 353, 0.5 for camera 3 mode 1 after
// 2005_055_173000, else 1.
double sim_reader_scale(int camera, int mode, std::string_view ctime);

}  // namespace zelk
