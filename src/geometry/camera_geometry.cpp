/*
 * Converts between CCD pixels, ring coordinates (r, phi) and camera directions, and tests ring
 * coordinates against the field of view. Calibration constants are held per camera, so each public
 * routine validates its camera number before indexing with icam - 1. Angles are in degrees.
 */
#include "geometry/camera_geometry.h"

#include <cmath>
#include <string>

#include "support/angles.h"
#include "support/messages.h"
#include "support/missing_values.h"

namespace zelk {

namespace {

// Binning factor b = 2^mode and the offset g = (b - 1) / 2 between binned and unbinned centres.
struct Binning {
  double b;
  double g;
};

// Modes 0, 1, 2 give b = 1, 2, 4 and g = 0, 0.5, 1.5. In mode 1, binned centre 1 maps to 1 * 2 -
// 0.5 = 1.5, midway between unbinned pixels 1 and 2.
Binning binning(int mode) {
  const double b = static_cast<double>(1 << mode);
  return {b, (b - 1.0) / 2.0};
}

}  // namespace

void zelk_check_camera(const char* routine, int icam, int mode) {
  if (icam < 1 || icam > GEOM__CAMERAS) {
    say_stop(routine, "E", "icam", "camera " + std::to_string(icam) + " is not 1, 2 or 3");
  }
  if (mode < 0 || mode >= GEOM__MODES) {
    say_stop(routine, "E", "mode", "readout mode " + std::to_string(mode) + " is not 0, 1 or 2");
  }
}

void zelk_axis_ccd(int id, int icam, int mode, double& x, double& y, double& r, double& phi,
                   double& rr) {
  zelk_check_camera("zelk_axis_ccd", icam, mode);
  const int c = icam - 1;
  const Binning bin = binning(mode);
  double d = 0.0;
  // Even id goes from pixels to ring coordinates, odd id back. phi is 0 towards -y and 90 towards
  // +x, and r is the distance from the circle of radius R0, negative inside it.
  if (id % 2 == 0) {
    const double dx = x * bin.b - bin.g - X0[c];
    const double dy = y * bin.b - bin.g - Y0[c];
    d = std::sqrt(dx * dx + dy * dy);
    phi = std::atan2(dx, -dy) * RAD2DEG;
    r = d - R0[c];
  } else {
    d = R0[c] + r;
    const double p = phi * DEG2RAD;
    x = (X0[c] + d * std::sin(p) + bin.g) / bin.b;
    y = (Y0[c] - d * std::cos(p) + bin.g) / bin.b;
  }
  rr = id < 2 ? d : d / R0[c];
}

void zelk_axis_cam(int dir, int icam, int mode, double& r, double& phi, double& x, double& y,
                   double& z, double& phi_c, double& theta_c) {
  (void)mode;
  zelk_check_camera("zelk_axis_cam", icam);
  const int c = icam - 1;
  if (dir != 0) {
    // Carrying the sign of z puts directions behind the camera beyond 90 degrees, so the range
    // test below turns them into missing values.
    const double s = z < 0.0 ? -1.0 : 1.0;
    phi_c = std::atan2(x, s * std::sqrt(1.0 - x * x)) * RAD2DEG;
    theta_c = std::atan2(y, s * std::sqrt(1.0 - y * y)) * RAD2DEG;
    if (std::fabs(phi_c) < 45.0 && std::fabs(theta_c) < 10.0) {
      const double p2 = phi_c * phi_c;
      const double w = theta_c - TY_SCALE[c] * p2;
      r = 0.000936 * p2 + (0.000036 * p2 - 18.0226) * w + (0.1664 - 0.00001 * p2) * (w * w);
      // Uses phi_c squared where the opposite direction has phi squared, so a round trip need not
      // return phi exactly.
      phi = (phi_c - TX_SCALE2[c] * (phi_c * phi_c)) / TX_SCALE1[c];
    } else {
      r = badr8();
      phi = badr8();
    }
    return;
  }
  phi_c = TX_SCALE1[c] * phi + TX_SCALE2[c] * (phi * phi);
  const double p2 = phi_c * phi_c;
  const double a = 0.1664 - 0.00001 * p2;
  const double b = 0.000036 * p2 - 18.0226;
  const double cc = 0.000936 * p2 - r;
  // Solves the r polynomial above for w. The minus sign picks the root near zero: phi_c = 0 and r
  // = -17.8562 give w = 1 degree.
  theta_c = TY_SCALE[c] * p2 + (-b - std::sqrt(b * b - 4.0 * a * cc)) / (2.0 * a);
  x = std::sin(phi_c * DEG2RAD);
  y = std::sin(theta_c * DEG2RAD);
  z = std::sqrt(1.0 - x * x - y * y);
}

bool zelk_inside_fov(int icam, int mode, const std::array<double, 4>& margins, double r,
                     double phi) {
  zelk_check_camera("zelk_inside_fov", icam, mode);
  const int c = icam - 1;
  // Margins are added to the limits, so positive lower and negative upper margins shrink the
  // field. Limits themselves are excluded.
  return DRMIN[mode][c] + margins[0] < r && r < DRMAX[mode][c] + margins[1] &&
         margins[2] - PHI0[c] < phi && phi < margins[3] + PHI0[c];
}

}  // namespace zelk
