// The camera side of the synthetic database.
#include "sim/sim_camera.h"

#include <cmath>
#include <cstddef>

#include "frame/frame_reader.h"
#include "geometry/attitude.h"
#include "geometry/camera_geometry.h"
#include "sky/fov_table.h"
#include "sky/sky_map.h"

namespace zelk {

// Supplies the frame writer with sky pixels, attitudes and correction rules. The pixel table keeps
// the order of the map set-up's list, which matters to a caller that draws noise pixel by pixel.
// Camera directions reach the sky through sim_cam2equ, which inverts the attitude built by
// sim_equ2cam, so the two cannot disagree.
std::vector<SimFovPixel> sim_fov_table(int camera, int mode) {
  // The map set-up's own list, with the margins it uses (none).
  const std::array<double, 4> margins = {0.0, 0.0, 0.0, 0.0};
  std::vector<SimFovPixel> table;
  for (const FovPixel& f : zelk_qorm_fov_pixels(camera, mode, margins)) {
    if (f.edge) continue;  // ditched by the map maker
    SimFovPixel p;
    p.index = f.h;
    p.c = f.u;
    p.geometric = f.geometric;
    table.push_back(p);
  }
  return table;
}

quaternion sim_equ2cam(const quaternion& quat, int camera) {
  quaternion q;
  // Cameras count from 1 and QCAM from 0, so camera 1 uses entry 0.
  quaternion_multiply(quat, QCAM[static_cast<std::size_t>(camera - 1)], q);
  quaternion_multiply(q, QORQA, q);
  return q;
}

std::array<double, 3> sim_cam2equ(const quaternion& quat, int camera,
                                  const std::array<double, 3>& c) {
  quaternion q = sim_equ2cam(quat, camera);
  quaternion_inverse(q, q);
  double x = c[0], y = c[1], z = c[2];
  quaternion_rotate_xyz(q, x, y, z);
  // The division makes the result a unit vector whatever the length of c, which must not be zero.
  const double n = std::sqrt(x * x + y * y + z * z);
  return {x / n, y / n, z / n};
}

bool sim_glare_removed(int camera, int mode) { return zelk_qorm_glare_removed(camera, mode); }

double sim_reader_scale(int camera, int mode, std::string_view ctime_text) {
  // Tested first, so a frame in both windows gets 1/0.75 and not a product.
  if (zelk_frm_in_headroom_window(ctime_text)) return 1.0 / 0.75;
  if (camera == 3 && mode == 1 && zelk_frm_c3_mode1_halved(ctime_text)) return 0.5;
  return 1.0;
}

}  // namespace zelk
