// zelk_tool quicklook, run as a user runs it, on a small hand-made map file whose bins are known:
// the picture is read back with libpng and a few pixels are checked where the layout puts their
// bins (title strip LOOK__TITLE_HEIGHT high, panels LOOK__GAP apart, first array row at the
// bottom). Bad input ends with a message, exit status 2 and no picture.
#include <png.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_program.h"
#include "fits/fits_file.h"
#include "look/quicklook.h"
#include "look/stretch.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::run_program;

// The hand-made map: an equatorial map of EQ_NX x EQ_NY bins of 2.4 degrees (the whole sky from
// Dec -60 to +60) and polar maps of POLE_N x POLE_N bins of 0.8 degree.
constexpr int EQ_NX = 150, EQ_NY = 50, POLE_N = 50;
constexpr int CCD_NX = 100, CCD_NY = 20;
// With this width the panels are EQ_NY pixels high, one bin per pixel: (width - 4 gaps) / 5.
constexpr int WIDTH = 5 * EQ_NY + 4 * LOOK__GAP;
constexpr float BRIGHT = 1.0e4f;  // one cosmic-ray-like bin
constexpr int BRIGHT_I = 40, BRIGHT_J = 20;  // its column and row (1-based): RA 93.6-96, Dec -14.4..-12
// A block of missing bins, columns 60..64, rows 30..34; bin (61, 31) lies on no grid line.
constexpr int HOLE_I = 60, HOLE_J = 30, HOLE_N = 5;

double sky(int i, int j) { return 100.0 + 0.1 * i + 0.2 * j; }

// Writes the hand-made map into `path` (".gz" for a compressed file).
void write_map(const fs::path& path) {
  FitsFile f("test");
  f.create(path.string(), true);
  std::vector<float> eq(std::size_t(EQ_NX * EQ_NY));
  for (int j = 1; j <= EQ_NY; ++j) {
    for (int i = 1; i <= EQ_NX; ++i) eq[std::size_t((j - 1) * EQ_NX + i - 1)] = float(sky(i, j));
  }
  for (int j = HOLE_J; j < HOLE_J + HOLE_N; ++j) {
    for (int i = HOLE_I; i < HOLE_I + HOLE_N; ++i) eq[std::size_t((j - 1) * EQ_NX + i - 1)] = 0.0f;
  }
  eq[std::size_t((BRIGHT_J - 1) * EQ_NX + BRIGHT_I - 1)] = BRIGHT;
  f.create_image(FITS_FLOAT_IMG, {EQ_NX, EQ_NY});
  f.write_key("IMG_TYPE", "skymap_sky", "Image type");
  f.write_key("CAMERA", 2, "Camera");
  f.write_key("MODE", 1, "Mode");
  f.write_key("NFRAMES", 140, "Total nr frames");
  f.write_key("IFRAMES", 120, "Nr frames used");
  f.write_key("ORBIT", 1030, "Orbit number");
  f.write_key("TIME", "2003_100_123456.789", "Orbit start time");
  auto sky_keys = [&](double crpix1, double crpix2, double cdelt1, double cdelt2) {
    f.write_key_fixed("CRPIX1", crpix1, 2);
    f.write_key_fixed("CRPIX2", crpix2, 2);
    f.write_key_fixed("CDELT1", cdelt1, 2);
    f.write_key_fixed("CDELT2", cdelt2, 2);
  };
  sky_keys(0.5, 25.5, 2.4, 2.4);
  f.write_key_fixed("BAD_DATA", 0.0, 2);
  f.write_image(eq.data(), (long long)eq.size());
  std::vector<float> pole(std::size_t(POLE_N * POLE_N), 150.0f);
  for (double cdelt1 : {0.8, -0.8}) {
    f.create_image(FITS_FLOAT_IMG, {POLE_N, POLE_N});
    sky_keys(25.5, 25.5, cdelt1, 0.8);
    f.write_key_fixed("BAD_DATA", 0.0, 2);
    f.write_image(pole.data(), (long long)pole.size());
  }
  std::vector<std::uint8_t> counts(std::size_t(EQ_NX * EQ_NY), 3);
  f.create_image(FITS_BYTE_IMG, {EQ_NX, EQ_NY});
  sky_keys(0.5, 25.5, 2.4, 2.4);
  f.write_image(counts.data(), (long long)counts.size());
  std::vector<std::uint8_t> pole_counts(std::size_t(POLE_N * POLE_N), 2);
  for (double cdelt1 : {0.8, -0.8}) {
    f.create_image(FITS_BYTE_IMG, {POLE_N, POLE_N});
    sky_keys(25.5, 25.5, cdelt1, 0.8);
    f.write_image(pole_counts.data(), (long long)pole_counts.size());
  }
  std::vector<std::int32_t> bad(std::size_t(CCD_NX * CCD_NY), 0);
  bad[7] = 12;
  f.create_image(FITS_LONG_IMG, {CCD_NX, CCD_NY});
  f.write_key("MAP", "Bad pixel map", "Map description");
  f.write_image(bad.data(), (long long)bad.size());
  f.close();
}

// A PNG read back with libpng's own reader, as 8-bit RGB.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  Rgb at(int x, int y) const {
    const std::uint8_t* p = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
    return {p[0], p[1], p[2]};
  }
};

bool read_png(const fs::path& path, Picture& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  out.width = int(image.width);
  out.height = int(image.height);
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  const bool ok = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

// Picture pixel of equatorial bin (i, j), one bin per pixel.
int eq_x(int i) { return LOOK__GAP + i - 1; }
int eq_y(int j) { return LOOK__TITLE_HEIGHT + EQ_NY - j; }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Quicklook : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::scratch_root() /
           ("quicklook_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    map_ = dir_ / "c2sky_2003_100_123456.fts.gz";
    write_map(map_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, map_;
};

TEST_F(Quicklook, KnownBinsShowWhereTheLayoutPutsThem) {
  const auto r = run_program("zelk_tool", {"quicklook", map_.string(), "-width=" + std::to_string(WIDTH)});
  ASSERT_EQ(r.status, 0) << r.out;
  const fs::path png = dir_ / "c2sky_2003_100_123456.png";  // the default name
  EXPECT_EQ(r.out, "quicklook " + png.string() + "\n");
  Picture p;
  ASSERT_TRUE(read_png(png, p));
  EXPECT_EQ(p.width, WIDTH);
  EXPECT_EQ(p.height, LOOK__TITLE_HEIGHT + EQ_NY + LOOK__GAP);

  // The bright bin is white, and no other grey pixel of the picture is as bright.
  EXPECT_EQ(p.at(eq_x(BRIGHT_I), eq_y(BRIGHT_J)), (Rgb{255, 255, 255}));
  int brightest_elsewhere = 0;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const Rgb c = p.at(x, y);
      if (c.r != c.g || c.g != c.b || (x == eq_x(BRIGHT_I) && y == eq_y(BRIGHT_J))) continue;
      brightest_elsewhere = std::max(brightest_elsewhere, int(c.r));
    }
  }
  EXPECT_LT(brightest_elsewhere, 255);
  // The smooth sky stays visible under the bright bin: grey, neither black nor saturated, and
  // brighter where the sky is brighter.
  const Rgb faint = p.at(eq_x(2), eq_y(2)), bright = p.at(eq_x(148), eq_y(48));
  EXPECT_EQ(faint.r, faint.b);
  EXPECT_LT(faint.r, bright.r);
  EXPECT_GT(bright.r, 100);
  EXPECT_LE(bright.r, LOOK__GREY_AT_HIGH);
  // A missing bin has the missing colour; its neighbour outside the hole is grey.
  EXPECT_EQ(p.at(eq_x(HOLE_I + 1), eq_y(HOLE_J + 1)), LOOK__MISSING);
  const Rgb beside = p.at(eq_x(HOLE_I - 2), eq_y(HOLE_J + 1));
  EXPECT_TRUE(beside.r == beside.g && beside.g == beside.b);
  // RA 90 lies inside column 38 (RA 88.8-91.2): a grid line. Dec 0 is the edge between rows 25
  // and 26: the line is drawn on the pixel that ends at it, row 25, not on row 26.
  EXPECT_EQ(p.at(eq_x(38), eq_y(10)), LOOK__GRID);
  EXPECT_EQ(p.at(eq_x(10), eq_y(25)), LOOK__GRID);
  EXPECT_NE(p.at(eq_x(10), eq_y(26)), LOOK__GRID);
  // The polar panels follow the equatorial one; the pole pixel lies on the RA spokes.
  const int north_x = LOOK__GAP + EQ_NX + LOOK__GAP;
  EXPECT_EQ(p.at(north_x + 24, LOOK__TITLE_HEIGHT + POLE_N - 25), LOOK__GRID);
  // The title is written in the text colour.
  bool text = false;
  for (int y = 0; y < LOOK__TITLE_HEIGHT && !text; ++y) {
    for (int x = 0; x < p.width && !text; ++x) text = p.at(x, y) == LOOK__TEXT;
  }
  EXPECT_TRUE(text);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"c2sky_2003_100_123456.fts.gz",
                                                       "c2sky_2003_100_123456.png"}));
}

TEST_F(Quicklook, OtherPlanesAndNames) {
  struct Case {
    std::vector<std::string> options;
    int width, height;
  };
  // The bad-pixel map is one panel 5 times wider than high: (400 - 2 gaps) / 5 = 76 high.
  const Case cases[] = {
      {{"-counts", "-width=" + std::to_string(WIDTH)}, WIDTH,
       LOOK__TITLE_HEIGHT + EQ_NY + LOOK__GAP},
      {{"--badpix", "-width=400"}, 400, LOOK__TITLE_HEIGHT + 76 + LOOK__GAP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0]);
    const fs::path out = dir_ / "picture.png";
    std::vector<std::string> args = {"quicklook", map_.string(), out.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = run_program("zelk_tool", args);
    ASSERT_EQ(r.status, 0) << r.out;
    Picture p;
    ASSERT_TRUE(read_png(out, p));
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    fs::remove(out);
  }
}

TEST_F(Quicklook, BadInputStopsWithoutAPicture) {
  // Another FITS file: an image without the map's type.
  {
    FitsFile f("test");
    f.create((dir_ / "frame.fts").string(), true);
    f.create_image(FITS_FLOAT_IMG, {4, 4});
    std::vector<float> v(16, 1.0f);
    f.write_image(v.data(), 16);
    f.close();
  }
  // A map cut short: half of its compressed bytes.
  {
    std::ifstream in(map_, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(dir_ / "cut.fts.gz", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  std::ofstream(dir_ / "text.fts.gz") << "not a FITS file at all\n";
  struct Case {
    std::vector<std::string> args;
    const char* says;  // part of the message
  };
  const Case cases[] = {
      {{(dir_ / "frame.fts").string()}, "is not a sky map file"},
      {{(dir_ / "cut.fts.gz").string()}, "cannot be read"},
      {{(dir_ / "text.fts.gz").string()}, "cannot be read"},
      {{(dir_ / "absent.fts.gz").string()}, "cannot be read"},
      {{map_.string(), "-lowres=3"}, "has no low-resolution map 3"},
      {{map_.string(), (dir_ / "no_folder" / "x.png").string()}, "cannot create"},
      {{map_.string(), "-width=5"}, "the width must lie within"},
      {{map_.string(), "-colour"}, "unknown option"},
  };
  const std::vector<std::string> before = names_in(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    std::vector<std::string> args = {"quicklook"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_program("zelk_tool", args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.find("-E-"), r.out.find('-', 1)) << r.out;  // an error message first
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(names_in(dir_), before);  // no picture, no temporary left
  }
}

}  // namespace
}  // namespace zelk
