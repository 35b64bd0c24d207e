// The sky map file: HDUs, shapes, BITPIX and keywords read back with the FITS library; the
// sky window crop; the temporary name and the rename; reproducible contents.
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fits/fits_file.h"
#include "os/os_hooks.h"
#include "sky/sky_map.h"
#include "sky_map_fixture.h"
#include "time/time_text.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::CaptureMessages;
using test::ScratchDir;

// A completed map by hand: camera 2 mode 2, orbit 1000 (starting 2003_100_123456), a few bins
// with counts, the low-resolution planes numbered by plane, bad pixels at two positions.
void make_map(SkyMap& sky, const std::string& dest, bool onesky = false) {
  test::use_test_orbits();
  MapState& m = sky.state();
  m.options.ICAM = 2;
  m.options.MODE = 2;
  m.options.NBIN = 4;
  m.options.NX = 318;
  m.options.NY = 64;
  m.orbit.THISORBIT = 1000;
  m.options.BONESKY = onesky;
  m.orbit.TORIGIN = test::orbit_start(1000);
  m.orbit.TFIRSTFRM = time2add(m.orbit.TORIGIN, {0, 60000});
  m.orbit.TLASTFRM = time2add(m.orbit.TORIGIN, {0, 5400000});
  m.orbit.THISPERIOD = 6000.0;
  m.calibration.CAL_VERSION = 2.0;
  m.calibration.ORB_VERSION = 0.0;
  m.options.BINRADECOFF = true;
  sky.set_map_name(dest);
  for (std::size_t i = 0; i < 200; ++i) {
    m.arrays.IMG[i * 997] = float(i);
    m.arrays.XMG[i * 997] = 10.0f + float(i);
  }
  m.arrays.IMG[5] = 300.0f;             // held at 127 in the count map
  m.arrays.IMG[6] = 2.5f;               // rounds half away from zero: 3
  m.arrays.IMG[QORM__EQU_BINS] = 4.0f;  // first north polar bin
  m.arrays.XMG[QORM__EQU_BINS] = 7.0f;
  m.arrays.IMG[QORM__EQU_BINS + QORM__POLE_BINS + 1] = 9.0f;  // second south polar bin
  for (int k = 1; k <= 12; ++k) m.arrays.lowres(3, 4, k) = float(k);
  m.arrays.BADPIX[0] = 3;
  m.arrays.BADPIX[318 * 64 - 1] = 1;
}

HDROK moon_only() {
  HDROK h{};
  h[1] = 5.0;  // ndark_min only: nped_min is written too, with 0
  h[7] = -42.0;
  h[8] = 42.0;
  h[9] = -6.5;
  h[10] = 6.5;
  return h;
}

void write_map(SkyMap& sky, std::int32_t brk = -1, const HDROK& hdrok = HDROK{}) {
  sky.zelk_qorm_fts(7.06, {-0.2, 1.2}, {0.25, 0.7}, hdrok, 120, 100, brk);
}

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

double key_double(FitsFile& f, const char* name) {
  double v = 0;
  f.read_key(name, v);
  return v;
}
std::string key_text(FitsFile& f, const char* name) {
  std::string v;
  f.read_key(name, v);
  return v;
}

TEST(SkymapWriter, EighteenHdusWithShapesAndKeywords) {
  ScratchDir dir("writer");
  CaptureMessages capture;
  SkyMap sky;
  make_map(sky, dir.str());
  write_map(sky, -1, moon_only());
  ASSERT_EQ(files_in(dir.path()), std::vector<std::string>{"c2sky_2003_100_123456.fts.gz"});
  EXPECT_NE(capture.text.find("c2sky_2003_100_123456.fts.gz, is skymap file"), std::string::npos);

  FitsFile f("test");
  f.open_read((dir.path() / "c2sky_2003_100_123456.fts.gz").string());
  ASSERT_EQ(f.hdu_count(), 18);
  struct Shape {
    int hdu, bitpix;
    long nx, ny;
    const char* map;
  };
  const Shape shapes[] = {
      {1, -32, 3600, 1200, "Equatorial map RA=[0,360],DEC=[-60,+60]"},
      {2, -32, 800, 800, "Map of north pole DEC=[+50,+90]"},
      {3, -32, 800, 800, "Map of south pole DEC=[-50,-90]"},
      {4, 8, 3600, 1200, "Counts for equatorial map RA=[0,360],DEC=[-60,+60]"},
      {5, 8, 800, 800, "Counts for map of north pole DEC=[+50,+90]"},
      {6, 8, 800, 800, "Counts for map of south pole DEC=[-50,-90]"},
      {7, -32, 720, 360, "Dirty sky brightness RA=[0,360],DEC=[-90,+90]"},
      {15, -32, 720, 360, "Time (sec since TORIGIN) RA=[0,360],DEC=[-90,+90]"},
      {17, -32, 720, 360, "Contributing pixel count RA=[0,360],DEC=[-90,+90]"},
      {18, 32, 318, 64, "Bad pixel map"},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE("HDU " + std::to_string(s.hdu));
    f.move_to_hdu(s.hdu);
    const FitsImageInfo info = f.image_info();
    EXPECT_EQ(info.bitpix, s.bitpix);
    EXPECT_EQ(info.naxis, 2);
    EXPECT_EQ(info.naxes[0], s.nx);
    EXPECT_EQ(info.naxes[1], s.ny);
    EXPECT_EQ(key_text(f, "MAP"), s.map);
  }

  f.move_to_hdu(1);
  EXPECT_DOUBLE_EQ(key_double(f, "ZELK_SKY"), 7.06);
  EXPECT_DOUBLE_EQ(key_double(f, "ZELK_CAL"), 2.0);
  EXPECT_EQ(key_text(f, "NAME"), "c2sky_2003_100_123456");
  EXPECT_EQ(key_text(f, "IMG_TYPE"), "skymap_sky");
  EXPECT_EQ(key_text(f, "STIME"), "2003_100_123556");
  EXPECT_EQ(key_text(f, "ETIME"), "2003_100_140456");
  EXPECT_EQ(key_text(f, "TIME"), "2003_100_123456.000");
  int i = 0;
  f.read_key("CAMERA", i);
  EXPECT_EQ(i, 2);
  f.read_key("NFRAMES", i);
  EXPECT_EQ(i, 120);
  f.read_key("IFRAMES", i);
  EXPECT_EQ(i, 100);
  f.read_key("ORBIT", i);
  EXPECT_EQ(i, 1000);
  f.read_key("NPED_MIN", i);
  EXPECT_EQ(i, 0);
  f.read_key("NDRK_MIN", i);
  EXPECT_EQ(i, 5);
  bool b = true;
  f.read_key("ONEORBIT", b);
  EXPECT_TRUE(b);
  f.read_key("CLNEDGE", b);
  EXPECT_FALSE(b);
  EXPECT_DOUBLE_EQ(key_double(f, "CRPIX2"), 600.5);
  EXPECT_DOUBLE_EQ(key_double(f, "CDELT1"), 0.1);
  EXPECT_DOUBLE_EQ(key_double(f, "PORBIT"), 6000.0);
  EXPECT_DOUBLE_EQ(key_double(f, "LOWEXT"), -0.2);
  EXPECT_DOUBLE_EQ(key_double(f, "TX1moon"), -42.0);
  EXPECT_DOUBLE_EQ(key_double(f, "TY2moon"), 6.5);
  double d = 0;
  EXPECT_EQ(f.try_read_key("TX1sun", d), FITS_KEY_NOT_FOUND);
  EXPECT_EQ(f.try_read_key("TX1venus", d), FITS_KEY_NOT_FOUND);
  EXPECT_EQ(f.try_read_key("SHUT_SKIP", d), FITS_KEY_NOT_FOUND);
  EXPECT_EQ(f.try_read_key("MJD-OBS", d), 0);
  // 2003 day 100 12:34:56 is MJD 52739.5242593 (2003 April 10).
  EXPECT_NEAR(d, 52739.0 + (12 * 3600 + 34 * 60 + 56) / 86400.0, 1e-7);
  std::vector<float> map(3600 * 1200);
  ASSERT_EQ(f.read_image(map.data(), 3600 * 1200), 3600 * 1200);
  EXPECT_EQ(map[997 * 7], 17.0f);

  f.move_to_hdu(3);
  EXPECT_DOUBLE_EQ(key_double(f, "CDELT1"), -0.1);
  EXPECT_DOUBLE_EQ(key_double(f, "CRVAL2"), -90.0);
  EXPECT_EQ(key_text(f, "CTYPE1"), "RA---ARC");
  f.move_to_hdu(4);
  std::vector<std::uint8_t> counts(3600 * 1200);
  ASSERT_EQ(f.read_image(counts.data(), 3600 * 1200), 3600 * 1200);
  EXPECT_EQ(counts[5], 127);
  EXPECT_EQ(counts[6], 3);
  EXPECT_EQ(counts[997 * 9], 9);
  EXPECT_EQ(f.try_read_key("BAD_DATA", d), FITS_KEY_NOT_FOUND);
  f.move_to_hdu(5);
  std::vector<std::uint8_t> north(800 * 800);
  f.read_image(north.data(), 800 * 800);
  EXPECT_EQ(north[0], 4);
  f.move_to_hdu(6);
  f.read_image(north.data(), 800 * 800);
  EXPECT_EQ(north[1], 9);
  f.move_to_hdu(15);
  EXPECT_EQ(key_text(f, "TORIGIN"), "2003_100_123456");
  std::vector<float> low(720 * 360);
  f.read_image(low.data(), 720 * 360);
  EXPECT_EQ(low[3 * 720 + 2], 9.0f);
  f.move_to_hdu(18);
  std::vector<std::int32_t> bad(318 * 64);
  f.read_image(bad.data(), 318 * 64);
  EXPECT_EQ(bad[0], 3);
  EXPECT_EQ(bad[318 * 64 - 1], 1);
}

TEST(SkymapWriter, OneSkyGainAndBreakName) {
  ScratchDir dir("onesky");
  CaptureMessages capture;
  SkyMap sky;
  make_map(sky, dir.str(), true);
  sky.state().options.ICAM = 1;
  sky.state().orbit.TFIRSTFRM = time2{1095, 0};  // the zero-gain time
  sky.set_map_name(dir.str());
  write_map(sky, 5);
  const std::string name = "c1sky_2003_100_123456_" + ctime2str("ZELK", sky.state().orbit.TLASTFRM);
  ASSERT_EQ(files_in(dir.path()), std::vector<std::string>{name + ".fts.gz"});
  FitsFile f("test");
  f.open_read((dir.path() / (name + ".fts.gz")).string());
  bool b = true;
  f.read_key("ONEORBIT", b);
  EXPECT_FALSE(b);
  EXPECT_NEAR(key_double(f, "GAIN"), 1.030928, 5e-7);
  EXPECT_NEAR(key_double(f, "MJD-OBS"), 52639.0, 1e-9);
  double d = 0;
  EXPECT_EQ(f.try_read_key("ORBIT", d), FITS_KEY_NOT_FOUND);
  EXPECT_EQ(f.try_read_key("PORBIT", d), FITS_KEY_NOT_FOUND);
  f.close();

  // One year of 365.25 days later the gain is 0.01 lower.
  sky.state().orbit.TFIRSTFRM = time2{1095 + 365, 21600000};
  sky.state().options.BOVERWRITE = true;
  write_map(sky, 5);
  f.open_read((dir.path() / (name + ".fts.gz")).string());
  EXPECT_NEAR(key_double(f, "GAIN"), 1.020928, 5e-7);
}

TEST(SkymapWriterDeathTest, ExistingFileStopsAndIsKept) {
  ScratchDir dir("exists");
  const fs::path existing = dir.path() / "c2sky_2003_100_123456.fts.gz";
  { std::ofstream(existing) << "old map"; }
  EXPECT_EXIT(
      {
        dup2(2, 1);
        os_install_message_hooks();
        SkyMap sky;
        make_map(sky, dir.str());
        sky.state().orbit.BEXISTS = true;
        write_map(sky);
      },
      testing::ExitedWithCode(2), "exists. Should");
  EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{existing.filename().string()});
  // A run cut short finds an existing file of its own name.
  const std::string brk_name = "c2sky_2003_100_123456_2003_100_140456.fts.gz";
  { std::ofstream(dir.path() / brk_name) << "old break map"; }
  EXPECT_EXIT(
      {
        dup2(2, 1);
        os_install_message_hooks();
        SkyMap sky;
        make_map(sky, dir.str());
        write_map(sky, 5);
      },
      testing::ExitedWithCode(2), "%qorm_fts-E-.*_2003_100_140456");
  EXPECT_EQ(files_in(dir.path()).size(), 2u);
}

// A run that stops while the file is written (here: the library refuses the last HDU's shape)
// leaves neither the map's name nor the temporary file behind, and an older map stays as it was.
TEST(SkymapWriterDeathTest, StopHalfWayLeavesNoFile) {
  ScratchDir dir("halfway");
  const fs::path existing = dir.path() / "c2sky_2003_100_123456.fts.gz";
  { std::ofstream(existing) << "old map"; }
  EXPECT_EXIT(
      {
        dup2(2, 1);
        os_install_message_hooks();
        SkyMap sky;
        make_map(sky, dir.str());
        sky.state().orbit.BEXISTS = true;
        sky.state().options.BOVERWRITE = true;
        sky.state().options.NX = -5;
        write_map(sky);
      },
      testing::ExitedWithCode(2), "qorm_fts");
  EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{existing.filename().string()});
  std::ifstream in(existing);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "old map");
}

std::string gunzip(const fs::path& p) {
  gzFile g = gzopen(p.c_str(), "rb");
  std::string out;
  char buffer[65536];
  int n;
  while ((n = gzread(g, buffer, sizeof buffer)) > 0) out.append(buffer, std::size_t(n));
  gzclose(g);
  return out;
}

TEST(SkymapWriter, ReplacesWithOverwriteAndRepeatsByteForByteButTheDate) {
  ScratchDir a("repeat_a"), b("repeat_b");
  CaptureMessages capture;
  const std::string name = "c2sky_2003_100_123456.fts.gz";
  { std::ofstream(a.path() / name) << "old map"; }
  for (const ScratchDir* d : {&a, &b}) {
    SkyMap sky;
    make_map(sky, d->str());
    sky.state().orbit.BEXISTS = d == &a;
    sky.state().options.BOVERWRITE = true;
    write_map(sky);
    EXPECT_EQ(files_in(d->path()), std::vector<std::string>{name});
  }
  EXPECT_NE(capture.text.find(name + ", deleted"), std::string::npos);
  std::string x = gunzip(a.path() / name), y = gunzip(b.path() / name);
  ASSERT_EQ(x.size(), y.size());
  ASSERT_EQ(x.size() % 2880, 0u);
  for (std::string* s : {&x, &y}) {
    for (std::size_t p = 0; p < s->size(); p += 80) {
      if (s->compare(p, 9, "DATE    =") == 0) s->replace(p, 80, 80, ' ');
    }
  }
  EXPECT_TRUE(x == y);
}

// The crop of a sky window, with the bins numbered so that moves can be followed.
TEST(SkymapScan, WindowsCropTheMaps) {
  struct Case {
    const char* what;
    double ra_min, ra_max, dec_min, dec_max;
    std::int32_t nx, ny;
    double crpix1, crpix2;
    std::int32_t first_i, first_j;  // equatorial bin that ends up first
    std::int32_t npl_x, npl_y, spl_x, spl_y;
    double cx, cy;
  };
  const Case cases[] = {
      // The polar rectangles of a window far from the poles lie outside the polar maps.
      {"across RA 0", 350.0, 10.0, -10.0, 10.0, 200, 200, -3499.5, 100.5, 3501, 501, 0, 0, 0, 0,
       0.0, 0.0},
      {"whole polar maps", 0.0, 359.9, 50.0, 60.0, 3599, 100, 0.5, -499.5, 1, 1101, 800, 800, 800,
       800, 400.5, 400.5},
      {"north corner only", 10.0, 20.0, 40.0, 50.0, 100, 100, -99.5, -399.5, 101, 1001, 25, 103, 0,
       0, -374.5, -68.5},
      {"Dec beyond the equatorial map", 0.0, 359.9, -70.0, 10.0, 3599, 700, 0.5, 600.5, 1, 1, 800,
       800, 800, 800, 400.5, 400.5},
      // The north map is cut to the square around the cap; the south map's outer circle (Dec
      // -70, 1600 bins from its pole) keeps it whole.
      {"polar cap only", 0.0, 359.9, 65.0, 70.0, 0, 0, 0.0, 0.0, 0, 0, 501, 501, 800, 800, 250.5,
       250.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SkyMap sky;
    MapState& m = sky.state();
    m.options.RA_MIN = c.ra_min;
    m.options.RA_MAX = c.ra_max;
    m.options.DEC_MIN = c.dec_min;
    m.options.DEC_MAX = c.dec_max;
    for (int k = 0; k < QORM__MAP_BINS; ++k) m.arrays.XMG[k] = float(k + 1);
    const QormLayout L = sky.zelk_qorm_scan();
    EXPECT_EQ(L.nx, c.nx);
    EXPECT_EQ(L.ny, c.ny);
    EXPECT_EQ(L.n_equ, c.nx * c.ny);
    EXPECT_DOUBLE_EQ(L.crpix1, c.crpix1);
    EXPECT_DOUBLE_EQ(L.crpix2, c.crpix2);
    if (L.n_equ > 0) {
      EXPECT_EQ(m.arrays.XMG[0], float((c.first_j - 1) * 3600 + c.first_i));
      // The next row of the crop follows the first one's columns.
      EXPECT_EQ(m.arrays.XMG[std::size_t(L.nx)], float(c.first_j * 3600 + c.first_i));
    }
    EXPECT_EQ(L.NXPL_[0], c.npl_x);
    EXPECT_EQ(L.NYPL_[0], c.npl_y);
    EXPECT_EQ(L.NXPL_[1], c.spl_x);
    EXPECT_EQ(L.NYPL_[1], c.spl_y);
    EXPECT_DOUBLE_EQ(L.CXPL_[0], c.cx);
    EXPECT_DOUBLE_EQ(L.CYPL_[0], c.cy);
  }
}

// An empty equatorial map and an empty south map are still written, as HDUs without data.
TEST(SkymapWriter, WindowWithEmptyMaps) {
  ScratchDir dir("empty");
  CaptureMessages capture;
  SkyMap sky;
  make_map(sky, dir.str());
  MapState& m = sky.state();
  m.options.BINRADECOFF = false;
  m.options.RA_MIN = 10.0;
  m.options.RA_MAX = 20.0;
  m.options.DEC_MIN = 65.0;
  m.options.DEC_MAX = 70.0;
  write_map(sky);
  FitsFile f("test");
  f.open_read((dir.path() / "c2sky_2003_100_123456.fts.gz").string());
  ASSERT_EQ(f.hdu_count(), 18);
  struct Shape {
    int hdu;
    long values;
  };
  for (const Shape s : {Shape{1, 0}, Shape{3, 0}, Shape{4, 0}, Shape{6, 0}}) {
    SCOPED_TRACE(s.hdu);
    f.move_to_hdu(s.hdu);
    EXPECT_EQ(f.image_info().values(), s.values);
  }
  f.move_to_hdu(2);
  EXPECT_GT(f.image_info().values(), 0);
  EXPECT_LT(f.image_info().values(), 800 * 800);
}

// Beside the primary 'RA'/'DEC' axes, the equatorial, count and low-resolution maps carry the
// standard alternate description 'A' of the same grid: RA = CRVAL1A + (i - CRPIX1A) x CDELT1A
// must equal the primary (i - CRPIX1) x CDELT1 modulo 360 for every column, with the reference
// column in the middle so that no bin lies more than 180 degrees from it (the plate carree's
// range). Polar maps keep their standard axes only; an empty map gets no description.
TEST(SkymapWriter, AlternateSkyDescriptionBesideThePrimaryAxes) {
  struct Expected {
    int hdu;
    double crpix1a, crval1a, crpix2a, cdelta;
  };
  struct Case {
    const char* name;
    double ra_min, ra_max, dec_min, dec_max;  // a window, or ra_min < 0 for none
    std::vector<Expected> hdus;
  };
  const Case cases[] = {
      {"whole map",
       -1, 0, 0, 0,
       {{1, 1800.5, 180.0, 600.5, 0.1}, {4, 1800.5, 180.0, 600.5, 0.1},
        {7, 360.5, 180.0, 180.5, 0.5}, {17, 360.5, 180.0, 180.5, 0.5}}},
      // 200 columns from RA 350 (CRPIX1 -3499.5): the middle edge is RA 360, written as 0.
      {"window across RA 0",
       350.0, 10.0, -10.0, 10.0,
       {{1, 100.5, 0.0, 100.5, 0.1}, {4, 100.5, 0.0, 100.5, 0.1}}},
      // 101 columns from RA 150 (CRPIX1 -1499.5): reference at the edge after 50 columns.
      {"odd window", 150.0, 160.1, 45.0, 55.0, {{1, 50.5, 155.0, -449.5, 0.1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("alt");
    CaptureMessages capture;
    SkyMap sky;
    make_map(sky, dir.str());
    MapState& m = sky.state();
    if (c.ra_min >= 0.0) {
      m.options.BINRADECOFF = false;
      m.options.RA_MIN = c.ra_min;
      m.options.RA_MAX = c.ra_max;
      m.options.DEC_MIN = c.dec_min;
      m.options.DEC_MAX = c.dec_max;
    }
    write_map(sky);
    FitsFile f("test");
    f.open_read((dir.path() / "c2sky_2003_100_123456.fts.gz").string());
    for (const Expected& e : c.hdus) {
      SCOPED_TRACE(e.hdu);
      f.move_to_hdu(e.hdu);
      EXPECT_EQ(key_text(f, "CTYPE1"), "RA");  // the primary axes as they were
      EXPECT_EQ(key_text(f, "CTYPE2"), "DEC");
      EXPECT_EQ(key_text(f, "CTYPE1A"), "RA---CAR");
      EXPECT_EQ(key_text(f, "CTYPE2A"), "DEC--CAR");
      EXPECT_EQ(key_text(f, "CUNIT1A"), "deg");
      EXPECT_EQ(key_text(f, "RADESYSA"), "FK5");
      EXPECT_DOUBLE_EQ(key_double(f, "EQUINOXA"), 2000.0);
      EXPECT_FALSE(key_text(f, "WCSNAMEA").empty());
      EXPECT_DOUBLE_EQ(key_double(f, "CRPIX1A"), e.crpix1a);
      EXPECT_DOUBLE_EQ(key_double(f, "CRVAL1A"), e.crval1a);
      EXPECT_DOUBLE_EQ(key_double(f, "CRPIX2A"), e.crpix2a);
      EXPECT_DOUBLE_EQ(key_double(f, "CRVAL2A"), 0.0);
      EXPECT_DOUBLE_EQ(key_double(f, "CDELT1A"), e.cdelta);
      EXPECT_DOUBLE_EQ(key_double(f, "CDELT2A"), e.cdelta);
      EXPECT_DOUBLE_EQ(key_double(f, "CRPIX2A"), key_double(f, "CRPIX2"));
      const double crpix1 = key_double(f, "CRPIX1"), cdelt1 = key_double(f, "CDELT1");
      const long nx = f.image_info().naxes[0];
      double farthest = 0.0;
      for (long i = 1; i <= nx; ++i) {
        const double primary = (double(i) - crpix1) * cdelt1;
        const double offset = (double(i) - e.crpix1a) * e.cdelta;
        const double alternate = e.crval1a + offset;
        const double d = std::remainder(primary - alternate, 360.0);
        ASSERT_NEAR(d, 0.0, 1e-9) << i;
        farthest = std::max(farthest, std::fabs(offset));
      }
      EXPECT_LT(farthest, 180.0);
    }
  }
}

TEST(SkymapWriter, NoAlternateDescriptionOnPolarOrEmptyMaps) {
  ScratchDir dir("alt_none");
  CaptureMessages capture;
  SkyMap sky;
  make_map(sky, dir.str());
  MapState& m = sky.state();
  m.options.BINRADECOFF = false;  // a window that leaves the equatorial map empty
  m.options.RA_MIN = 10.0;
  m.options.RA_MAX = 20.0;
  m.options.DEC_MIN = 65.0;
  m.options.DEC_MAX = 70.0;
  write_map(sky);
  FitsFile f("test");
  f.open_read((dir.path() / "c2sky_2003_100_123456.fts.gz").string());
  std::string text;
  for (int hdu : {1, 2, 3, 4, 5, 6, 18}) {
    SCOPED_TRACE(hdu);
    f.move_to_hdu(hdu);
    EXPECT_EQ(f.try_read_key("CTYPE1A", text), FITS_KEY_NOT_FOUND);
  }
  FitsFile::clear_errors();
}

}  // namespace
}  // namespace zelk
