// Frame projection: the correction of a hand-made frame carried through the pool into the map,
// membership near an orbit boundary, and the small helpers (periodic sums, wrapping, plane fit,
// header attitude).
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/camera_geometry.h"
#include "sky/sky_map.h"
#include "sky_map_fixture.h"

namespace zelk {
namespace {

using test::CaptureMessages;

TEST(FrameProjectionHelpers, PeriodicSumsAndWrapping) {
  struct Add {
    float v, P, n, S, expected;
  };
  const Add adds[] = {
      {10.0f, 360.0f, 0.0f, 999.0f, 10.0f},    // first value starts the sum
      {350.0f, 360.0f, 1.0f, 10.0f, 0.0f},     // moved down one period towards the mean
      {-170.0f, 360.0f, 2.0f, 340.0f, 530.0f}, // moved up one period: 340 + 190
      {100.0f, 360.0f, 1.0f, 10.0f, 110.0f},   // within half a period: unchanged
      {0.9f, 1.0f, 1.0f, 0.1f, 0.1f - 0.1f},   // period 1
  };
  for (const Add& a : adds) {
    SCOPED_TRACE(a.v);
    float S = a.S;
    zelk_qorm_addvalue(a.v, a.P, a.n, S);
    EXPECT_NEAR(S, a.expected, 1e-5f);
  }
  struct Fix {
    float v, expected;
  };
  for (const Fix f : {Fix{190.0f, -170.0f}, Fix{-180.0f, 180.0f}, Fix{180.0f, 180.0f},
                      Fix{600.0f, 240.0f}, Fix{-20.0f, -20.0f}}) {
    SCOPED_TRACE(f.v);
    EXPECT_EQ(zelk_qorm_fixvalue(f.v, -180.0f, 180.0f), f.expected);
  }
}

TEST(FrameProjectionHelpers, PlaneFit) {
  // A plane a + 3 x - 2 y: gradients along columns and rows, zero residuals.
  float Z[3][3];
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) Z[a][b] = 10.0f + 3.0f * float(a) - 2.0f * float(b);
  }
  float m = 0, gx = 0, gy = 0, var = 0;
  zelk_fitplane(Z, m, gx, gy, var);
  EXPECT_FLOAT_EQ(m, 11.0f);
  EXPECT_FLOAT_EQ(gx, -3.0f);  // (Z(1,b) - Z(3,b)) / 6 summed over b
  EXPECT_FLOAT_EQ(gy, 2.0f);
  EXPECT_FLOAT_EQ(var, 0.0f);
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) EXPECT_FLOAT_EQ(Z[a][b], 0.0f) << a << b;
  }
  // A flat patch with a hot centre: the centre residual is the excess, the rest 0.
  float H[3][3] = {{5, 5, 5}, {5, 105, 5}, {5, 5, 5}};
  zelk_fitplane(H, m, gx, gy, var);
  EXPECT_FLOAT_EQ(H[1][1], 100.0f);
  EXPECT_FLOAT_EQ(var, 0.0f);
  EXPECT_FLOAT_EQ(std::hypot(gx, gy), 0.0f);
}

TEST(FrameProjectionHelpers, HeaderAttitude) {
  HDR h = test::make_header(2, 2, time2{1195, 0});
  quaternion q0, q1, q2, expected;
  zelk_hdr_quaternion(h, 0, q0);
  EXPECT_EQ(q0, (quaternion{0, 0, 0, 1}));
  zelk_hdr_quaternion(h, 1, q1);
  quaternion_multiply(QCAM[1], QORQA, expected);
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(q1[i], expected[i]);
  zelk_hdr_quaternion(h, 2, q2);
  quaternion_inverse(expected, expected);
  EXPECT_EQ(q2, expected);
  const double up[3] = {0, 1, 0}, down[3] = {0, -1e-9, 1};
  EXPECT_TRUE(zelk_qorm_checkpix(0, up, {0, 0, 0, 1}));
  EXPECT_FALSE(zelk_qorm_checkpix(0, down, {0, 0, 0, 1}));
}

// A frame built backwards from the correction: every field pixel's corrected value times its
// geometric factor is 50, through a pedestal, a dark-scaled pattern and a flat field that vary
// from pixel to pixel. One raw value of 0 is ignored; the map holds 50 wherever it has votes.
TEST(FrameProjection, HandMadeFrameGivesTheSkyValueEverywhere) {
  test::use_test_orbits();
  CaptureMessages capture;
  auto sky = std::make_unique<SkyMap>();
  test::set_up_by_hand(*sky, 2, 2, 1);
  MapState& m = sky->state();
  m.options.ISILENT = 1;
  m.options.BONESKY = true;
  m.orbit.THISORBIT = 1000;
  m.orbit.TORIGIN = test::orbit_start(1000);
  m.orbit.THISPERIOD = 6000.0;
  m.calibration.CAL_PATTERN_DARK = 2.0f;
  m.frame.CURRENTNAME = "c2m2_test";
  const int npix = m.options.NX * m.options.NY;
  for (int h = 0; h < npix; ++h) {
    m.calibration.PATTERN[h] = 3.0f + float(h % 5);
    m.calibration.LSFF[h] = 0.5f + 0.01f * float(h % 7);
  }
  HDR hdr = test::make_header(2, 2, time2add(m.orbit.TORIGIN, {0, 60000}));
  hdr.slot(HDR_PEDESTAL) = 100.0;
  hdr.slot(HDR_DARK_CUR) = 4.0;  // twice the pattern's dark current
  std::vector<float> frame(npix, 1000.0f);
  for (int k = 1; k <= m.fov.NFOV; ++k) {
    const int h = m.fov.PFOV[k - 1] - 1;
    const float v = 50.0f / m.fov.GEOMETRIC[k - 1];
    frame[h] = v * m.calibration.LSFF[h] + 100.0f + 2.0f * m.calibration.PATTERN[h];
  }
  frame[m.fov.PFOV[10] - 1] = 0.0f;

  std::int32_t nframes = 0;
  sky->zelk_qorm_sky(hdr, nframes, frame.data());
  EXPECT_EQ(nframes, 1);
  EXPECT_EQ(m.orbit.TFIRSTFRM, time2add(m.orbit.TORIGIN, {0, 60000}));
  EXPECT_NE(
      capture.text.find("%qorm_sky-W-ignored, 1/" + std::to_string(m.fov.NFOV) + " bad pixels"),
      std::string::npos)
      << capture.text;
  double pixels = 0;
  for (int i = 0; i < QORM__LOWRES_PLANE; ++i) {
    pixels += m.arrays.LOWRES[10 * QORM__LOWRES_PLANE + i];
  }
  EXPECT_EQ(pixels, m.fov.NFOV - 1);

  sky->zelk_qorm_make();
  long bins = 0;
  for (int i = 0; i < QORM__MAP_BINS; ++i) {
    if (m.arrays.IMG[i] == 0.0f) {
      ASSERT_EQ(m.arrays.XMG[i], 0.0f);
      continue;
    }
    ++bins;
    ASSERT_NEAR(m.arrays.XMG[i], 50.0f, 1e-3f) << i;
  }
  EXPECT_GT(bins, m.fov.NFOV);
  // The low-resolution brightness is the same mean; the pixel count plane keeps the counts.
  for (int i = 0; i < QORM__LOWRES_PLANE; ++i) {
    if (m.arrays.LOWRES[10 * QORM__LOWRES_PLANE + i] > 0.0f) {
      ASSERT_NEAR(m.arrays.LOWRES[i], 50.0f, 1e-3f);
    }
  }
}

// Before the limited range only pixels on the new orbit's side (non-negative second component
// in the orbit-start camera-2 frame) belong; inside it, all of them.
TEST(FrameProjection, MembershipNearTheOrbitStart) {
  test::use_test_orbits();
  CaptureMessages capture;
  auto sky = std::make_unique<SkyMap>();
  test::set_up_by_hand(*sky, 2, 2, 1);
  MapState& m = sky->state();
  m.orbit.THISORBIT = 1000;
  m.orbit.TORIGIN = test::orbit_start(1000);
  m.orbit.THISPERIOD = 6000.0;
  m.orbit.TLOWLTD = time2add(m.orbit.TORIGIN, {0, 1500000});
  m.orbit.THIGHLTD = time2add(m.orbit.TORIGIN, {0, 4200000});
  m.frame.CURRENTNAME = "c2m2_test";
  HDR hdr = test::make_header(2, 2, m.orbit.TORIGIN);    // before the limited range
  zelk_hdr_quaternion(hdr, 1, m.orbit.QQ_EQU2CAM_EDGE);  // the same attitude: c itself is tested
  std::vector<float> frame(m.options.NX * m.options.NY, 10.0f);
  int upper = 0;
  for (int k = 1; k <= m.fov.NFOV; ++k) upper += m.fov.runit(2, 1, k) >= 0.0 ? 1 : 0;
  ASSERT_GT(upper, 0);
  ASSERT_LT(upper, m.fov.NFOV);

  auto counted = [&] {
    double n = 0;
    for (int i = 0; i < QORM__LOWRES_PLANE; ++i) n += m.arrays.LOWRES[10 * QORM__LOWRES_PLANE + i];
    return n;
  };
  std::int32_t nframes = 0;
  sky->zelk_qorm_sky(hdr, nframes, frame.data());
  EXPECT_NEAR(counted(), upper, 1e-9);
  hdr = test::make_header(2, 2, time2add(m.orbit.TORIGIN, {0, 2000000}));
  sky->zelk_qorm_sky(hdr, nframes, frame.data());
  EXPECT_NEAR(counted(), upper + m.fov.NFOV, 1e-9);
  hdr = test::make_header(2, 2, time2add(m.orbit.TORIGIN, {0, 5000000}));
  sky->zelk_qorm_sky(hdr, nframes, frame.data());
  EXPECT_NEAR(counted(), 2 * m.fov.NFOV, 1e-9);
  EXPECT_EQ(nframes, 3);
}

// Glare is subtracted, scaled by the factor at the Sun's angles, only when it is not kept, the Sun
// is more than 1 degree above the camera's x-y plane and the factor cell lies in the table. The
// frame is built with the glare in it: only a subtraction brings every pixel back to 50.
TEST(FrameProjection, GlareSubtractedOnlyWhenItApplies) {
  test::use_test_orbits();
  struct Case {
    const char* what;
    bool keep;
    double sz;
    float cx;
    bool subtracted;
  };
  const Case cases[] = {
      {"Sun high, cell (1, 1)", false, 1.0, 1.0f, true},
      {"keepglare", true, 1.0, 1.0f, false},
      {"Sun at 1 degree", false, QORM__SIN_1DEG, 1.0f, false},
      {"Sun just above 1 degree", false, 0.0175, 1.0f, true},
      {"cell outside the table", false, 1.0, 91.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureMessages capture;
    auto sky = std::make_unique<SkyMap>();
    test::set_up_by_hand(*sky, 2, 2, 1);
    MapState& m = sky->state();
    m.options.ISILENT = 3;
    m.options.BONESKY = true;
    m.orbit.THISORBIT = 1000;
    m.orbit.TORIGIN = test::orbit_start(1000);
    m.orbit.THISPERIOD = 6000.0;
    m.options.BKEEPGLARE = c.keep;
    m.calibration.CX_GLARE = c.cx;
    m.calibration.CY_GLARE = 1.0f;
    m.calibration.DX_GLARE = 0.0f;
    m.calibration.DY_GLARE = 0.0f;
    m.calibration.GLARE_FACTOR[0] = 2.0f;
    const int npix = m.options.NX * m.options.NY;
    for (int h = 0; h < npix; ++h) m.calibration.GLARE_MAP[h] = 5.0f + float(h % 3);
    HDR hdr = test::make_header(2, 2, time2add(m.orbit.TORIGIN, {0, 60000}));
    hdr.slot(HDR_SUN + 2) = c.sz;
    std::vector<float> frame(npix, 1000.0f);
    for (int k = 1; k <= m.fov.NFOV; ++k) {
      const int h = m.fov.PFOV[k - 1] - 1;
      frame[h] = 50.0f / m.fov.GEOMETRIC[k - 1] + 2.0f * m.calibration.GLARE_MAP[h];
    }
    std::int32_t nframes = 0;
    sky->zelk_qorm_sky(hdr, nframes, frame.data());
    int bins = 0;
    for (int i = 0; i < QORM__LOWRES_PLANE; ++i) {
      const float n = m.arrays.LOWRES[10 * QORM__LOWRES_PLANE + i];
      if (n == 0.0f) continue;
      ++bins;
      const float mean = m.arrays.LOWRES[i] / n;
      if (c.subtracted) {
        ASSERT_NEAR(mean, 50.0f, 1e-3f) << i;
      } else {
        ASSERT_GT(mean, 50.5f) << i;
      }
    }
    EXPECT_GT(bins, 0);
  }
}

}  // namespace
}  // namespace zelk
