// Camera geometry: CCD pixels, CCD polar coordinates, camera-frame directions, field of view.
//
// Each camera's strip of sky is an annulus segment on the CCD around a centre (X0, Y0) far beyond
// the last row: r is the offset [unbinned pixels] from the circle of radius R0, phi [deg] the angle
// around the centre (0 towards decreasing row, positive towards increasing column). Camera-frame
// angles phi_c (along the strip) and theta_c (across) [deg] give the unit vector
// (sin phi_c, sin theta_c, +sqrt(1 - x^2 - y^2)). Cameras 1..3, readout modes 0..2 (binning 2^mode);
// any other camera or mode stops the run. The fitted formulas are kept exactly as calibrated,
// including the along-strip scale of camera 3, whose two directions are not exact inverses.
#pragma once

#include <array>

#include "geometry/quaternion.h"

namespace zelk {

inline constexpr int GEOM__CAMERAS = 3;
inline constexpr int GEOM__MODES = 3;

// Per camera 1, 2, 3 (index icam - 1), unbinned pixels.
inline constexpr std::array<double, GEOM__CAMERAS> R0 = {1193.5, 1188.5, 1198.5};
inline constexpr std::array<double, GEOM__CAMERAS> X0 = {634.0, 626.7, 637.7};
inline constexpr std::array<double, GEOM__CAMERAS> Y0 = {1242.1, 1239.1, 1244.9};
inline constexpr std::array<double, GEOM__CAMERAS> TX_SCALE1 = {0.9995, 0.997, 1.0048};
inline constexpr std::array<double, GEOM__CAMERAS> TX_SCALE2 = {0.0, 0.0, -7e-05};
inline constexpr std::array<double, GEOM__CAMERAS> TY_SCALE = {-0.0001, -5e-05, -0.00016};
inline constexpr std::array<double, GEOM__CAMERAS> PHI0 = {30.0, 30.0, 30.0};

// Radial limits of the usable field of view [pixels of r], [mode][icam - 1].
inline constexpr std::array<std::array<double, GEOM__CAMERAS>, GEOM__MODES> DRMIN = {{
    {-27.0, -27.0, -26.0}, {-27.0, -27.0, -26.0}, {-26.0, -26.0, -25.0}}};
inline constexpr std::array<std::array<double, GEOM__CAMERAS>, GEOM__MODES> DRMAX = {{
    {22.0, 22.0, 20.0}, {22.0, 22.0, 20.0}, {21.0, 21.0, 19.0}}};

// Camera alignment quaternions (index icam - 1) and the axis permutation that follows them.
inline constexpr std::array<quaternion, GEOM__CAMERAS> QCAM = {{
    {-0.4679608, -0.8482245, -0.0715532, -0.2375037},
    {-0.01748647, -0.96205384, -0.04594647, -0.26839441},
    {-0.4370815, 0.8694647, 0.106033, 0.2043228}}};
inline constexpr quaternion QORQA = {0.5, 0.5, 0.5, 0.5};

// Stops the run (say, severity E) unless icam is 1..3 and, when mode >= 0 is given, mode is 0..2.
void zelk_check_camera(const char* routine, int icam, int mode = 0);

// Pixel (x, y) [binned pixels of `mode`, 1 at the centre of the first pixel] and polar (r, phi).
// id even: pixel to polar (x, y in; r, phi, rr out); id odd: polar to pixel (r, phi in; x, y,
// rr out). rr is the distance from the centre R0 + r [unbinned pixels] for id 0 and 1, that
// distance divided by R0 for id 2 and 3.
void zelk_axis_ccd(int id, int icam, int mode, double& x, double& y, double& r, double& phi,
                   double& rr);

// Camera frame and polar. dir nonzero: unit vector (x, y, z) in; phi_c, theta_c, r, phi out, where
// r and phi are the missing-value marker badr8() unless |phi_c| < 45 and |theta_c| < 10. dir 0:
// r, phi in; phi_c, theta_c and (x, y, z) out (NaN far outside the field of view). `mode` is not
// used.
void zelk_axis_cam(int dir, int icam, int mode, double& r, double& phi, double& x, double& y,
                   double& z, double& phi_c, double& theta_c);

// True when DRMIN + margins[0] < r < DRMAX + margins[1] and margins[2] - PHI0 < phi <
// margins[3] + PHI0 (strict; NaN is outside).
bool zelk_inside_fov(int icam, int mode, const std::array<double, 4>& margins, double r,
                     double phi);

}  // namespace zelk
