// Map set-up: options from the keyword text, the glare rule, the sky window rounding and the
// field-of-view table.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "geometry/camera_geometry.h"
#include "sky/sky_map.h"
#include "sky_map_fixture.h"

namespace zelk {
namespace {

using test::CaptureMessages;
using test::make_header;

HDR header(int camera, int mode) { return make_header(camera, mode, time2{1195, 0}); }

TEST(SkyMapOptions, LevelTypeAndSwitches) {
  struct Case {
    const char* carg;
    int camera, mode;
    int level, type, c3mask;
    bool keepglitch, onesky;
  };
  const Case cases[] = {
      {"", 2, 0, 5, 0, 0, false, false},                     // mode 0 default level
      {"", 2, 2, 3, 0, 0, false, false},                     // binned default level
      {"-level=0", 2, 2, 1, 0, 0, false, false},             // below 2 becomes 1
      {"-level=-4", 2, 1, 1, 0, 0, false, false},
      {"-level=4", 1, 0, 4, 0, 0, false, false},
      {"-level=5-median", 2, 2, 5, 1, 0, false, false},
      {"-mean-type=3", 2, 2, 3, 0, 0, false, false},         // mean wins over type
      {"-type=5-onesky", 2, 2, 3, 5, 0, false, true},
      {"-keepglitch", 2, 2, 3, 0, 0, true, false},
      {"-keepglitches", 2, 2, 3, 0, 0, false, false},        // the longer word is another keyword
      {"", 3, 1, 3, 0, -1, false, false},                    // camera 3 mode 1: c3mask -1
      {"-c3mask=1", 3, 1, 3, 0, 1, false, false},
      {"-c3mask=0", 3, 1, 3, 0, 0, false, false},
      {"-c3mask=7", 3, 1, 3, 0, -1, false, false},
      {"-c3mask=1", 3, 2, 3, 0, 0, false, false},            // other modes never use it
      {"-c3mask=1", 2, 1, 3, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.carg) + " camera " + std::to_string(c.camera) + " mode " +
                 std::to_string(c.mode));
    CaptureMessages capture;
    SkyMap sky;
    sky.read_options(header(c.camera, c.mode), c.carg);
    const MapState& m = sky.state();
    EXPECT_EQ(m.options.ICAM, c.camera);
    EXPECT_EQ(m.options.MODE, c.mode);
    EXPECT_EQ(m.options.NBIN, 1 << c.mode);
    EXPECT_EQ(m.options.LEVEL, c.level);
    EXPECT_EQ(m.options.ITYPE, c.type);
    EXPECT_EQ(m.options.C3MASK, c.c3mask);
    EXPECT_EQ(m.options.BKEEPGLITCH, c.keepglitch);
    EXPECT_EQ(m.options.BONESKY, c.onesky);
    EXPECT_TRUE(m.options.BINRADECOFF);
  }
}

TEST(SkyMapOptionsDeathTest, LevelTooHighAndUnknownTypeStop) {
  EXPECT_EXIT(
      {
        dup2(2, 1);  // messages go to standard output; the death test reads standard error
        SkyMap sky;
        sky.read_options(header(2, 2), "-level=6");
      },
      testing::ExitedWithCode(2), "level 6, is too high; max is QORM__LEVEL=5");
  EXPECT_EXIT(
      {
        dup2(2, 1);  // messages go to standard output; the death test reads standard error
        SkyMap sky;
        sky.read_options(header(2, 2), "-type=6");
      },
      testing::ExitedWithCode(2), "type");
  EXPECT_EXIT(
      {
        dup2(2, 1);  // messages go to standard output; the death test reads standard error
        SkyMap sky;
        sky.read_options(header(2, 2), "-type=-1");
      },
      testing::ExitedWithCode(2), "type");
}

// Every frame of a run must have the run's camera and mode and its mode's frame size: a frame
// of another size would put every value at the wrong pixel.
TEST(SkyMapFrameCheckDeathTest, CameraModeAndFrameSize) {
  struct Case {
    const char* what;
    int camera, mode, nx, ny;
    const char* stop;  // message of the stop, or empty
  };
  const Case cases[] = {
      {"unbinned", 2, 0, 1272, 256, ""},
      {"binned 2 x 2 values in an unbinned run", 2, 0, 636, 128,
       "frame 636 x 128, is not the size of mode 0, 1272 x 256"},
      {"one row short", 2, 0, 1272, 255, "frame 1272 x 255, is not the size of mode 0"},
      {"another mode", 2, 1, 636, 128, "wrong, camera or mode"},
      {"another camera", 3, 0, 1272, 256, "wrong, camera or mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SkyMap sky;
    MapState& m = sky.state();
    m.options.ICAM = 2;
    m.options.MODE = 0;
    m.options.NBIN = 1;
    m.options.NX = 1272;
    m.options.NY = 256;
    HDR h = header(c.camera, c.mode);
    h.slot(HDR_NX) = c.nx;
    h.slot(HDR_NY) = c.ny;
    if (*c.stop == '\0') {
      sky.check_frame(h);
      continue;
    }
    EXPECT_EXIT(
        {
          dup2(2, 1);  // messages go to standard output; the death test reads standard error
          sky.check_frame(h);
        },
        testing::ExitedWithCode(2), c.stop);
  }
}

TEST(SkyMapOptions, SkyWindowWidenedToWholeBins) {
  struct Case {
    const char* carg;
    bool off;
    double ra_min, ra_max, dec_min, dec_max;
  };
  const Case cases[] = {
      {"-ra_min=10-ra_max=20", true, 0, 0, 0, 0},  // Dec limits keep their defaults
      {"-ra_min=10-ra_max=20-dec_min=-95-dec_max=10", true, 0, 0, 0, 0},
      {"-ra_min=-1-ra_max=20-dec_min=0-dec_max=10", true, 0, 0, 0, 0},
      {"-ra_min=350.04-ra_max=10.02-dec_min=-10-dec_max=10", false, 350.0, 10.1, -10.0, 10.1},
      {"-ra_min=0-ra_max=360-dec_min=-10-dec_max=10", false, 0.0, 0.1, -10.0, 10.1},
      {"-ra_min=370-ra_max=380-dec_min=20.06-dec_max=20.04", false, 10.0, 20.1, 20.0, 20.1},
      {"-ra_min=0-ra_max=359.9-dec_min=-90-dec_max=90", false, 0.0, 360.0, -90.0, 90.0},
      {"-ra_min=10-ra_max=20-dec_min=40-dec_max=49.95", false, 10.0, 20.1, 40.0, 50.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.carg);
    CaptureMessages capture;
    SkyMap sky;
    sky.read_options(header(2, 2), c.carg);
    const MapState& m = sky.state();
    EXPECT_EQ(m.options.BINRADECOFF, c.off);
    if (c.off) continue;
    EXPECT_NEAR(m.options.RA_MIN, c.ra_min, 1e-9);
    EXPECT_NEAR(m.options.RA_MAX, c.ra_max, 1e-9);
    EXPECT_NEAR(m.options.DEC_MIN, c.dec_min, 1e-9);
    EXPECT_NEAR(m.options.DEC_MAX, c.dec_max, 1e-9);
    EXPECT_NE(capture.text.find("%qorm_init-I-Limit, RA range (deg):"), std::string::npos)
        << capture.text;
  }
}

TEST(SkyMapOptions, GlareRemovedOnlyForCamera2Modes0And2AndCamera3) {
  struct Case {
    int camera, mode;
    bool removed;
  };
  const Case cases[] = {{1, 0, false}, {1, 1, false}, {1, 2, false}, {2, 0, true},
                        {2, 1, false}, {2, 2, true},  {3, 0, true},  {3, 1, true},
                        {3, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("camera " + std::to_string(c.camera) + " mode " + std::to_string(c.mode));
    EXPECT_EQ(zelk_qorm_glare_removed(c.camera, c.mode), c.removed);
  }
}

// The field-of-view table against a recount with the camera geometry: every inside pixel off the
// edge of the column and row range is in it, once, in row-major order, with unit vectors whose
// corners lie within a pixel of the centre.
TEST(SkyMapFovTable, EveryInsidePixelOffTheEdgeOnce) {
  for (int camera = 1; camera <= 3; ++camera) {
    for (int mode = 0; mode <= 2; ++mode) {
      SCOPED_TRACE("camera " + std::to_string(camera) + " mode " + std::to_string(mode));
      CaptureMessages capture;
      SkyMap sky;
      test::set_up_by_hand(sky, camera, mode, 1);
      const MapState& m = sky.state();
      // The column range: 22..1263 unbinned, 20 / nbin + 1 .. 1264 / nbin binned.
      const int nbin = 1 << mode, ny = 256 / nbin;
      const int i1 = mode == 0 ? 22 : 20 / nbin + 1, i2 = mode == 0 ? 1263 : 1264 / nbin;
      int expected = 0, ditched = 0;
      for (int j = 1; j <= ny; ++j) {
        for (int i = i1; i <= i2; ++i) {
          double x = i, y = j, r = 0, phi = 0, rr = 0;
          zelk_axis_ccd(2, camera, mode, x, y, r, phi, rr);
          if (!zelk_inside_fov(camera, mode, m.fov.DFOV, r, phi)) continue;
          if (i == i1 || i == i2 || j == 1 || j == ny) {
            ++ditched;
          } else {
            ++expected;
          }
        }
      }
      EXPECT_EQ(m.fov.NFOV, expected);
      EXPECT_LE(m.fov.NFOV, QORM__NFOV);
      EXPECT_GT(m.fov.NFOV, 1000 / (nbin * nbin));
      std::size_t warnings = 0;
      for (std::size_t p = capture.text.find("ditched edge pixel inside fov");
           p != std::string::npos; p = capture.text.find("ditched edge pixel inside fov", p + 1)) {
        ++warnings;
      }
      EXPECT_EQ(warnings, std::size_t(ditched));
      EXPECT_NE(capture.text.find("%qorm_init-I-" + std::to_string(expected) +
                                  ", pixels inside the FOV"),
                std::string::npos);
      const double pixel = 0.0012 * nbin;  // rough pixel size [rad], generous
      for (int k = 1; k <= m.fov.NFOV; ++k) {
        const int H = m.fov.PFOV[k - 1];
        if (k > 1) {
          ASSERT_GT(H, m.fov.PFOV[k - 2]);
        }
        const int q = (H - 1) % m.options.NX + 1, r = (H - 1) / m.options.NX + 1;
        ASSERT_TRUE(q > i1 && q < i2 && r > 1 && r < ny) << H;
        const double* c = &sky.state().fov.RUNIT[std::size_t(k - 1) * 15];
        ASSERT_NEAR(c[0] * c[0] + c[1] * c[1] + c[2] * c[2], 1.0, 1e-12);
        for (int corner = 1; corner < 5; ++corner) {
          const double* v = c + 3 * corner;
          const double d = std::hypot(v[0] - c[0], v[1] - c[1], v[2] - c[2]);
          ASSERT_GT(d, 0.1 * pixel);
          ASSERT_LT(d, pixel);
        }
        ASSERT_GT(m.fov.GEOMETRIC[k - 1], 0.8f);
        ASSERT_LT(m.fov.GEOMETRIC[k - 1], 1.2f);
      }
    }
  }
}

// The size of the table per camera and mode, and the field pixels ditched on the edges of the
// column and row range, counted once; the unbinned range is 22..1263 (the binned rule would give
// 21..1264, which takes camera 2's edge pixel (22, 191) into the table).
TEST(SkyMapFovTable, PixelCountsPerCameraAndMode) {
  struct Case {
    int camera, mode;
    int first_column, last_column;
    int nfov, ditched;
    const char* ditched_report;  // the report of a ditched pixel, or empty
  };
  const Case cases[] = {
      {1, 0, 22, 1263, 61101, 0, ""},
      {1, 1, 11, 632, 15293, 0, ""},
      {1, 2, 6, 316, 3680, 0, ""},
      {2, 0, 22, 1263, 60853, 1, "%qorm_init-W-(22,191), ditched edge pixel inside fov\n"},
      {2, 1, 11, 632, 15230, 0, ""},
      {2, 2, 6, 316, 3644, 0, ""},
      {3, 0, 22, 1263, 57587, 0, ""},
      {3, 1, 11, 632, 14395, 0, ""},
      {3, 2, 6, 316, 3444, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("camera " + std::to_string(c.camera) + " mode " + std::to_string(c.mode));
    std::int32_t i1 = 0, i2 = 0;
    zelk_qorm_fov_columns(c.mode, i1, i2);
    EXPECT_EQ(i1, c.first_column);
    EXPECT_EQ(i2, c.last_column);
    CaptureMessages capture;
    SkyMap sky;
    test::set_up_by_hand(sky, c.camera, c.mode, 1);
    const MapState& m = sky.state();
    // Every warning names an edge pixel of the range: "%qorm_init-W-(i,j), ditched ...".
    const std::string head = "%qorm_init-W-(";
    int ditched = 0;
    for (std::size_t p = capture.text.find(head); p != std::string::npos;
         p = capture.text.find(head, p + 1)) {
      int i = 0, j = 0;
      ASSERT_EQ(std::sscanf(capture.text.c_str() + p + head.size(), "%d,%d", &i, &j), 2);
      EXPECT_TRUE(i == i1 || i == i2 || j == 1 || j == m.options.NY) << i << "," << j;
      EXPECT_TRUE(i >= i1 && i <= i2) << i << "," << j;
      ++ditched;
    }
    EXPECT_EQ(m.fov.NFOV, c.nfov);
    EXPECT_EQ(ditched, c.ditched);
    EXPECT_NE(capture.text.find(c.ditched_report), std::string::npos) << capture.text;
  }
}

}  // namespace
}  // namespace zelk
