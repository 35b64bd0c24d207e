// The field-of-view pixels of a camera and readout mode.
#include "sky/fov_table.h"

#include "geometry/camera_geometry.h"
#include "sky/map_state.h"

namespace zelk {

void zelk_qorm_fov_columns(std::int32_t mode, std::int32_t& i1, std::int32_t& i2) {
  if (mode == 0) {
    // Unbinned frames keep one more column clear at each end than the binned rule would give
    // (21 .. 1264): the range is 22 .. 1263, so columns 22 and 1263 are its ditched edges.
    i1 = 22;
    i2 = 1263;
    return;
  }
  const std::int32_t nbin = 1 << mode;
  i1 = 20 / nbin + 1;
  i2 = 1264 / nbin;
}

std::vector<FovPixel> zelk_qorm_fov_pixels(std::int32_t icam, std::int32_t mode,
                                           const std::array<double, 4>& margins) {
  const std::int32_t nbin = 1 << mode;
  const std::int32_t nx = QORM__FRAME_NX / nbin, ny = QORM__FRAME_NY / nbin;
  std::int32_t i1 = 0, i2 = 0;
  zelk_qorm_fov_columns(mode, i1, i2);
  std::vector<FovPixel> pixels;
  for (std::int32_t j = 1; j <= ny; ++j) {
    for (std::int32_t i = i1; i <= i2; ++i) {
      double x = i, y = j, r = 0.0, phi = 0.0, rr = 0.0;
      zelk_axis_ccd(2, icam, mode, x, y, r, phi, rr);
      if (!zelk_inside_fov(icam, mode, margins, r, phi)) continue;
      FovPixel p;
      p.i = i;
      p.j = j;
      p.h = (j - 1) * nx + i;
      p.r = r;
      p.phi = phi;
      p.edge = i == i1 || i == i2 || j == 1 || j == ny;
      if (!p.edge) {
        double ux = 0.0, uy = 0.0, uz = 0.0;
        zelk_axis_cam(0, icam, mode, r, phi, ux, uy, uz, p.phi_c, p.theta_c);
        p.u = {ux, uy, uz};
        p.geometric = static_cast<float>((1.0 - 0.0092 * p.theta_c) * rr / uz);
      }
      pixels.push_back(p);
    }
  }
  return pixels;
}

}  // namespace zelk
