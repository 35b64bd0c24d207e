// CCD pixels, CCD polar coordinates, camera-frame directions and the field of view.
#include "geometry/camera_geometry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "support/missing_values.h"

namespace zelk {
namespace {

constexpr std::array<double, 4> NO_MARGINS = {0.0, 0.0, 0.0, 0.0};
constexpr int CCD_COLUMNS = 1272;
constexpr int CCD_ROWS = 256;

TEST(ZelkAxisCcd, ReferencePixel) {
  // The pixel below the centre at distance R0, in each binning: (X0, Y0 - R0) unbinned.
  struct Case {
    int icam, mode;
    double x, y, r0;
  } cases[] = {{1, 0, 634.0, 48.6, 1193.5},    {1, 1, 317.25, 24.55, 1193.5},
               {1, 2, 158.875, 12.525, 1193.5}, {2, 0, 626.7, 50.6, 1188.5},
               {2, 1, 313.6, 25.55, 1188.5},    {3, 0, 637.7, 46.4, 1198.5},
               {3, 2, 159.8, 11.975, 1198.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "camera " << c.icam << " mode " << c.mode);
    double x = c.x, y = c.y, r = -99, phi = -99, rr = 0;
    zelk_axis_ccd(0, c.icam, c.mode, x, y, r, phi, rr);
    EXPECT_NEAR(r, 0.0, 1e-12);
    EXPECT_NEAR(phi, 0.0, 1e-12);
    if (c.icam == 1) {
      EXPECT_EQ(phi, 0.0);
    }
    EXPECT_NEAR(rr, c.r0, 1e-12);
    zelk_axis_ccd(2, c.icam, c.mode, x, y, r, phi, rr);
    EXPECT_NEAR(rr, 1.0, 1e-15);

    // And back.
    double bx = 0, by = 0;
    r = 0.0, phi = 0.0;
    zelk_axis_ccd(1, c.icam, c.mode, bx, by, r, phi, rr);
    EXPECT_NEAR(bx, c.x, 1e-12);
    EXPECT_NEAR(by, c.y, 1e-12);
    EXPECT_EQ(rr, c.r0);
    zelk_axis_ccd(3, c.icam, c.mode, bx, by, r, phi, rr);
    EXPECT_EQ(rr, 1.0);
  }
  // phi grows towards increasing column; r grows towards the first row (away from the centre).
  double x = 700.0, y = 48.6, r, phi, rr;
  zelk_axis_ccd(0, 1, 0, x, y, r, phi, rr);
  EXPECT_GT(phi, 0.0);
  x = 634.0, y = 40.0;
  zelk_axis_ccd(0, 1, 0, x, y, r, phi, rr);
  EXPECT_NEAR(r, 8.6, 1e-9);
}

TEST(ZelkAxisCcd, PixelPolarRoundTripOverWholeCcd) {
  double worst = 0.0;
  for (int icam = 1; icam <= 3; ++icam) {
    for (int mode = 0; mode <= 2; ++mode) {
      SCOPED_TRACE(testing::Message() << "camera " << icam << " mode " << mode);
      const int b = 1 << mode;
      for (int iy = 1; iy <= CCD_ROWS / b; ++iy) {
        for (int ix = 1; ix <= CCD_COLUMNS / b; ++ix) {
          double x = ix, y = iy, r, phi, rr;
          zelk_axis_ccd(0, icam, mode, x, y, r, phi, rr);
          double bx = 0, by = 0, rr2;
          zelk_axis_ccd(1, icam, mode, bx, by, r, phi, rr2);
          EXPECT_EQ(rr2, rr);
          const double err = std::max(std::fabs(bx - ix), std::fabs(by - iy));
          worst = std::max(worst, err);
          ASSERT_LT(err, 1e-10) << "pixel " << ix << ", " << iy;
        }
      }
    }
  }
  std::printf("pixel -> polar -> pixel: largest error %.3g binned pixels\n", worst);
}

TEST(ZelkAxisCam, PolarCameraRoundTripOverFieldOfView) {
  // Polar -> camera vector -> polar over the whole field of view. r returns to rounding; phi does
  // too for cameras 1 and 2, while camera 3's along-strip scale (quadratic term) is not inverted
  // exactly by its reverse formula: phi comes back as (pc - TX2 pc^2) / TX1, pc = TX1 phi + TX2 phi^2.
  for (int icam = 1; icam <= 3; ++icam) {
    const int c = icam - 1;
    double worst_r = 0.0, worst_phi = 0.0, worst_formula = 0.0;
    for (int mode = 0; mode <= 2; ++mode) {
      SCOPED_TRACE(testing::Message() << "camera " << icam << " mode " << mode);
      for (double r0 = DRMIN[mode][c]; r0 <= DRMAX[mode][c]; r0 += 0.25) {
        for (double phi0 = -PHI0[c]; phi0 <= PHI0[c]; phi0 += 0.1) {
          double r = r0, phi = phi0, x, y, z, phi_c, theta_c;
          zelk_axis_cam(0, icam, mode, r, phi, x, y, z, phi_c, theta_c);
          EXPECT_NEAR(x * x + y * y + z * z, 1.0, 1e-15);
          double r2, phi2, pc2, tc2;
          zelk_axis_cam(1, icam, mode, r2, phi2, x, y, z, pc2, tc2);
          EXPECT_NEAR(pc2, phi_c, 1e-11);
          EXPECT_NEAR(tc2, theta_c, 1e-11);
          worst_r = std::max(worst_r, std::fabs(r2 - r0));
          const double pc = TX_SCALE1[c] * phi0 + TX_SCALE2[c] * (phi0 * phi0);
          const double expect_phi = (pc - TX_SCALE2[c] * (pc * pc)) / TX_SCALE1[c];
          worst_formula = std::max(worst_formula, std::fabs(phi2 - expect_phi));
          worst_phi = std::max(worst_phi, std::fabs(phi2 - phi0));
        }
      }
    }
    std::printf("camera %d: polar -> camera -> polar: r within %.3g px, phi within %.3g deg "
                "(%.3g deg from the fitted pair)\n", icam, worst_r, worst_phi, worst_formula);
    EXPECT_LT(worst_r, 1e-9);
    EXPECT_LT(worst_formula, 1e-11);
    if (icam == 3) {
      EXPECT_GT(worst_phi, 1e-4);  // the pair is not an exact inverse ...
      EXPECT_LT(worst_phi, 2e-3);  // ... but close to one
    } else {
      EXPECT_LT(worst_phi, 1e-11);
    }
  }
}

TEST(ZelkAxisCam, FittedFormulasOfEachCamera) {
  // Values of the calibrated formulas worked out independently from their written form and the
  // cameras' constants (TX_SCALE1, TX_SCALE2, TY_SCALE): polar -> camera angles, and camera
  // angles -> polar. Camera 3's quadratic along-strip term and the across-strip curvature of
  // every camera show in these numbers.
  struct Case {
    int icam;
    double in1, in2;    // r, phi [deg] | phi_c, theta_c [deg]
    double out1, out2;  // phi_c, theta_c [deg] | r, phi [deg]
  };
  const Case to_camera[] = {
      {1, 10.0, 20.0, 19.99, -0.571940210114463},
      {1, -20.0, -25.0, -24.9875, 1.09301206261128},
      {1, 15.0, -29.5, -29.48525, -0.870068639274141},
      {2, 10.0, 20.0, 19.94, -0.55196075010154},
      {2, -20.0, -25.0, -24.925, 1.12421617987914},
      {2, 15.0, -29.5, -29.4115, -0.826597198808724},
      {3, 10.0, 20.0, 20.068, -0.596259058424514},
      {3, -20.0, -25.0, -25.16375, 1.05461873679943},
      {3, 15.0, -29.5, -29.7025175, -0.923653185220894},
  };
  const Case to_polar[] = {
      {1, 20.0, 1.5, -26.97308016, 20.0100050025012},
      {1, -35.0, -5.0, 92.5039632134375, -35.0175087543772},
      {1, 44.0, 9.0, -150.811566022042, 44.0220110055027},
      {2, 20.0, 1.5, -26.62285504, 20.0601805416249},
      {2, -35.0, -5.0, 93.6978283033594, -35.1053159478435},
      {2, 44.0, 9.0, -149.33406081111, 44.1323971915747},
      {3, 20.0, 1.5, -27.3931788096, 19.9323248407643},
      {3, -35.0, -5.0, 91.0728518264, -34.7474621815287},
      {3, 44.0, 9.0, -152.580934882923, 43.9246815286624},
  };
  constexpr double DEG = std::numbers::pi / 180.0;
  for (const Case& c : to_camera) {
    SCOPED_TRACE(testing::Message() << "to camera: camera " << c.icam << " r " << c.in1
                                    << " phi " << c.in2);
    double r = c.in1, phi = c.in2, x, y, z, pc, tc;
    zelk_axis_cam(0, c.icam, 0, r, phi, x, y, z, pc, tc);
    EXPECT_NEAR(pc, c.out1, 1e-12);
    EXPECT_NEAR(tc, c.out2, 1e-12);
    EXPECT_NEAR(x, std::sin(c.out1 * DEG), 1e-14);
    EXPECT_NEAR(y, std::sin(c.out2 * DEG), 1e-14);
  }
  for (const Case& c : to_polar) {
    SCOPED_TRACE(testing::Message() << "to polar: camera " << c.icam << " phi_c " << c.in1
                                    << " theta_c " << c.in2);
    double x = std::sin(c.in1 * DEG), y = std::sin(c.in2 * DEG);
    double z = std::sqrt(1.0 - x * x - y * y), r, phi, pc, tc;
    zelk_axis_cam(1, c.icam, 0, r, phi, x, y, z, pc, tc);
    EXPECT_NEAR(pc, c.in1, 1e-12);
    EXPECT_NEAR(tc, c.in2, 1e-12);
    EXPECT_NEAR(r, c.out1, 1e-9);
    EXPECT_NEAR(phi, c.out2, 1e-12);
  }
}

TEST(ZelkAxisCam, DirectionsAndMissingValues) {
  for (int icam = 1; icam <= 3; ++icam) {
    SCOPED_TRACE(icam);
    double r = 5, phi = 5, x = 0, y = 0, z = 1, pc, tc;
    zelk_axis_cam(1, icam, 0, r, phi, x, y, z, pc, tc);
    EXPECT_EQ(r, 0.0);
    EXPECT_EQ(phi, 0.0);
    EXPECT_EQ(pc, 0.0);
    EXPECT_EQ(tc, 0.0);

    // One degree across the strip is about 18 pixels of r, with r decreasing towards +theta_c.
    const double one = std::sin(std::numbers::pi / 180);
    x = 0, y = one, z = std::sqrt(1 - one * one);
    zelk_axis_cam(1, icam, 0, r, phi, x, y, z, pc, tc);
    EXPECT_NEAR(tc, 1.0, 1e-12);
    EXPECT_NEAR(r, -18.0226 + 0.1664, 1e-9);

    struct Outside {
      const char* what;
      double x, y, z;
    } outside[] = {
        {"theta_c 12", 0.0, std::sin(12 * std::numbers::pi / 180),
         std::cos(12 * std::numbers::pi / 180)},
        {"phi_c 46", std::sin(46 * std::numbers::pi / 180), 0.0,
         std::cos(46 * std::numbers::pi / 180)},
        {"behind the camera", 0.1, 0.0, -std::sqrt(0.99)},
    };
    for (const Outside& o : outside) {
      SCOPED_TRACE(o.what);
      x = o.x, y = o.y, z = o.z;
      zelk_axis_cam(1, icam, 0, r, phi, x, y, z, pc, tc);
      EXPECT_TRUE(isbadr8(r));
      EXPECT_TRUE(isbadr8(phi));
    }

    // Far outside the field of view the reverse formula has no root: NaN, which the field of
    // view rejects.
    r = -1000.0, phi = 0.0;
    zelk_axis_cam(0, icam, 0, r, phi, x, y, z, pc, tc);
    EXPECT_TRUE(std::isnan(tc));
    EXPECT_FALSE(zelk_inside_fov(icam, 0, NO_MARGINS, r, tc));
    EXPECT_FALSE(zelk_inside_fov(icam, 0, NO_MARGINS, std::nan(""), 0.0));
  }
}

TEST(ZelkInsideFov, Limits) {
  struct Case {
    int icam, mode;
    std::array<double, 4> margins;
    double r, phi;
    bool inside;
  } cases[] = {
      {3, 2, NO_MARGINS, -24.9, 0.0, true},
      {3, 2, NO_MARGINS, -25.0, 0.0, false},
      {3, 2, NO_MARGINS, 19.0, 0.0, false},
      {3, 2, NO_MARGINS, 18.99, 0.0, true},
      {3, 0, NO_MARGINS, -25.99, 0.0, true},
      {3, 0, NO_MARGINS, 19.99, 0.0, true},
      {1, 0, NO_MARGINS, -27.0, 0.0, false},
      {1, 1, NO_MARGINS, -26.99, 0.0, true},
      {1, 1, NO_MARGINS, 22.0, 0.0, false},
      {2, 2, NO_MARGINS, 20.99, 0.0, true},
      {2, 2, NO_MARGINS, -26.0, 0.0, false},
      {1, 0, NO_MARGINS, 0.0, 30.0, false},
      {2, 0, NO_MARGINS, 0.0, 30.0, false},
      {3, 0, NO_MARGINS, 0.0, 30.0, false},
      {3, 0, NO_MARGINS, 0.0, -30.0, false},
      {2, 1, NO_MARGINS, 0.0, -29.99, true},
      // Margins widen (positive dr_max, dphi_max; negative dr_min, dphi_min) or shrink.
      {3, 2, {-0.5, 0.0, 0.0, 0.0}, -25.0, 0.0, true},
      {3, 2, {0.0, 1.0, 0.0, 0.0}, 19.5, 0.0, true},
      {1, 0, {2.0, 0.0, 0.0, 0.0}, -25.5, 0.0, false},
      {1, 0, {0.0, 0.0, 0.0, 0.5}, 0.0, 30.2, true},
      {1, 0, {0.0, 0.0, -0.5, 0.0}, 0.0, -30.2, true},
      {1, 0, {0.0, 0.0, 1.0, 0.0}, 0.0, -29.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "camera " << c.icam << " mode " << c.mode << " r " << c.r
                                    << " phi " << c.phi);
    EXPECT_EQ(zelk_inside_fov(c.icam, c.mode, c.margins, c.r, c.phi), c.inside);
  }
}

TEST(CameraGeometryDeathTest, CameraAndModeOutOfRange) {
  double x = 1, y = 1, r = 0, phi = 0, rr = 0, z = 1, pc = 0, tc = 0;
  EXPECT_EXIT((dup2(2, 1), zelk_axis_ccd(0, 4, 0, x, y, r, phi, rr)),
              testing::ExitedWithCode(2), "zelk_axis_ccd-E-icam");
  EXPECT_EXIT((dup2(2, 1), zelk_axis_ccd(0, 1, 3, x, y, r, phi, rr)),
              testing::ExitedWithCode(2), "zelk_axis_ccd-E-mode");
  EXPECT_EXIT((dup2(2, 1), zelk_axis_cam(1, 0, 0, r, phi, x, y, z, pc, tc)),
              testing::ExitedWithCode(2), "zelk_axis_cam-E-icam");
  EXPECT_EXIT((dup2(2, 1), zelk_inside_fov(1, -1, NO_MARGINS, 0.0, 0.0)),
              testing::ExitedWithCode(2), "zelk_inside_fov-E-mode");
}

}  // namespace
}  // namespace zelk
