// zelk_tool quicklook, run as a user runs it, on a small hand-made map file whose bins are known:
// the picture is read back with libpng and a few pixels are checked where the layout
// (quicklook_layout, first array row at the bottom) puts their bins, and the colour bar's ends
// against the darkest and brightest map pixels. Bad input ends with a message, exit status 2 and
// no picture.
#include <sys/stat.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_program.h"
#include "fits/fits_file.h"
#include "look/colour_bar.h"
#include "look/map_planes.h"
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
// With this width the sky panels are EQ_NY pixels high, one bin per pixel: (width - 4 gaps - the
// label margins beside the three panels) / 5.
constexpr int WIDTH = 5 * EQ_NY + 4 * LOOK__GAP + 6 * LOOK__LABEL_MARGIN_X;
constexpr float BRIGHT = 1.0e4f;  // one cosmic-ray-like bin
constexpr int BRIGHT_I = 40, BRIGHT_J = 20;  // its column and row (1-based): RA 93.6-96, Dec -14.4..-12
// A block of missing bins, columns 60..64, rows 30..34; bin (61, 31) lies on no grid line.
constexpr int HOLE_I = 60, HOLE_J = 30, HOLE_N = 5;
// Counts: 9 votes in most bins (so that the high and low percentiles are both 9), 10 in the
// columns COUNT_I .. COUNT_I + 4 of row COUNT_J, 12 in bin (COUNT_I, COUNT_J + 2); the bins lie
// on no grid line.
constexpr int COUNT_I = 80, COUNT_J = 5;
// One low-resolution map (HDU 7) of 10-degree bins, with a unit.
constexpr int LOW_NX = 36, LOW_NY = 18;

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
  std::vector<std::uint8_t> counts(std::size_t(EQ_NX * EQ_NY), 9);
  for (int i = COUNT_I; i < COUNT_I + 5; ++i) counts[std::size_t((COUNT_J - 1) * EQ_NX + i - 1)] = 10;
  counts[std::size_t((COUNT_J + 1) * EQ_NX + COUNT_I - 1)] = 12;
  f.create_image(FITS_BYTE_IMG, {EQ_NX, EQ_NY});
  sky_keys(0.5, 25.5, 2.4, 2.4);
  f.write_image(counts.data(), (long long)counts.size());
  std::vector<std::uint8_t> pole_counts(std::size_t(POLE_N * POLE_N), 9);
  for (double cdelt1 : {0.8, -0.8}) {
    f.create_image(FITS_BYTE_IMG, {POLE_N, POLE_N});
    sky_keys(25.5, 25.5, cdelt1, 0.8);
    f.write_image(pole_counts.data(), (long long)pole_counts.size());
  }
  std::vector<float> low(std::size_t(LOW_NX * LOW_NY));
  for (std::size_t k = 0; k < low.size(); ++k) low[k] = float(k % 7);
  f.create_image(FITS_FLOAT_IMG, {LOW_NX, LOW_NY});
  f.write_key("MAP", "Dirty sky brightness RA=[0,360],DEC=[-90,+90]", "Map description");
  f.write_key("BUNIT", "ADU", "Unit");
  sky_keys(0.5, 9.5, 10.0, 10.0);
  f.write_key_fixed("BAD_DATA", 0.0, 2);
  f.write_image(low.data(), (long long)low.size());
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

// The layout zelk_tool draws `content` of `map` in, and its panels.
QuicklookLayout layout_of(const fs::path& map, std::vector<MapRequest> requests, int width) {
  std::vector<MapPlanes> maps;
  EXPECT_EQ(read_map_planes(map.string(), requests, maps), "");
  if (maps.empty()) return {};
  return quicklook_layout(maps, requests.size() == 1 ? maps[0].title : maps[0].run_title, width);
}

// Picture pixel of bin (i, j) of a panel shown one bin per pixel.
int bin_x(const PanelPlace& panel, int i) { return panel.x + i - 1; }
int bin_y(const PanelPlace& panel, int j) { return panel.y + panel.height - j; }

bool inside(const PanelPlace& panel, int x, int y) {
  return x >= panel.x && x < panel.x + panel.width && y >= panel.y && y < panel.y + panel.height;
}

bool is_grey(Rgb c) { return c.r == c.g && c.g == c.b; }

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
  const QuicklookLayout layout = layout_of(map_, {{QuicklookContent::sky, 0}}, WIDTH);
  ASSERT_EQ(layout.sections.size(), 1u);
  const std::vector<PanelPlace>& panels = layout.sections[0].panels;
  ASSERT_EQ(panels.size(), 3u);
  ASSERT_EQ(panels[0].height, EQ_NY);
  ASSERT_EQ(panels[0].bins_per_pixel, 1.0);
  EXPECT_EQ(p.width, WIDTH);
  EXPECT_EQ(p.height, layout.height);
  auto eq_x = [&](int i) { return bin_x(panels[0], i); };
  auto eq_y = [&](int j) { return bin_y(panels[0], j); };

  // The bright bin is white, and no other grey pixel of the panels is as bright.
  EXPECT_EQ(p.at(eq_x(BRIGHT_I), eq_y(BRIGHT_J)), (Rgb{255, 255, 255}));
  int brightest_elsewhere = 0;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const Rgb c = p.at(x, y);
      if (!is_grey(c) || (x == eq_x(BRIGHT_I) && y == eq_y(BRIGHT_J))) continue;
      if (!inside(panels[0], x, y) && !inside(panels[1], x, y) && !inside(panels[2], x, y)) {
        continue;
      }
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
  EXPECT_GT(panels[1].x, panels[0].x + panels[0].width);
  EXPECT_EQ(p.at(bin_x(panels[1], 25), bin_y(panels[1], 25)), LOOK__GRID);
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
    std::vector<MapRequest> shown;
    int width;
    int panel_height;  // of the first panel
  };
  // The bad-pixel map is one panel 5 times wider than high, without label margins:
  // (400 - 2 gaps) / 5 = 76 high.
  const Case cases[] = {
      {{"-counts", "-width=" + std::to_string(WIDTH)}, {{QuicklookContent::counts, 0}}, WIDTH,
       EQ_NY},
      {{"--badpix", "-width=400"}, {{QuicklookContent::bad_pixels, 0}}, 400, 76},
      {{"-lowres=1", "-width=400"}, {{QuicklookContent::low_res, 1}}, 400,
       (400 - 2 * LOOK__GAP - 2 * LOOK__LABEL_MARGIN_X) / 2},
      // Every map of the file, one section each: the sky, the counts, map 1 and the bad pixels.
      {{"-all", "-width=1200"}, {}, 1200, (1200 - 4 * LOOK__GAP - 6 * LOOK__LABEL_MARGIN_X) / 5},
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
    const QuicklookLayout layout = layout_of(map_, c.shown, c.width);
    ASSERT_EQ(layout.sections.size(), c.shown.empty() ? 4u : 1u);
    EXPECT_EQ(layout.sections[0].panels[0].height, c.panel_height);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, layout.height);
    // Each section is captioned: text over its panels.
    for (const SectionPlace& section : layout.sections) {
      bool caption = false;
      for (int y = section.box.y; y < section.box.y + LOOK__CAPTION_HEIGHT && !caption; ++y) {
        for (int x = section.box.x; x < section.box.x + section.box.width && !caption; ++x) {
          caption = p.at(x, y) == LOOK__TEXT;
        }
      }
      EXPECT_TRUE(caption) << "section at " << section.box.x << ", " << section.box.y;
    }
    fs::remove(out);
  }
}

// The colour bar's ends are the greys of the darkest and brightest map pixels, for the sky's
// stretch and for the counts' discrete scale; the counts, 9 in nearly every bin, show one grey
// per value (9, 10, 12), so the picture is not of one colour.
TEST_F(Quicklook, ColourBarEndsAreTheDarkestAndBrightestMapPixels) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    QuicklookContent content;
    std::vector<int> greys;  // the greys the panels must show, when known
  };
  const auto grey = [](double v) {
    return int(std::lround(LOOK__DISCRETE_LOWEST_GREY + (v - 9.0) / 3.0 *
                                                         (255 - LOOK__DISCRETE_LOWEST_GREY)));
  };
  const Case cases[] = {
      {"sky", {}, QuicklookContent::sky, {}},
      {"counts", {"-counts"}, QuicklookContent::counts, {grey(9), grey(10), grey(12)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir_ / "picture.png";
    std::vector<std::string> args = {"quicklook", map_.string(), out.string(),
                                     "-width=" + std::to_string(WIDTH)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = run_program("zelk_tool", args);
    ASSERT_EQ(r.status, 0) << r.out;
    Picture p;
    ASSERT_TRUE(read_png(out, p));
    const QuicklookLayout layout = layout_of(map_, {{c.content, 0}}, WIDTH);
    ASSERT_EQ(layout.sections.size(), 1u);
    const SectionPlace& section = layout.sections[0];
    std::set<int> greys;
    for (const PanelPlace& panel : section.panels) {
      for (int y = panel.y; y < panel.y + panel.height; ++y) {
        for (int x = panel.x; x < panel.x + panel.width; ++x) {
          if (is_grey(p.at(x, y))) greys.insert(p.at(x, y).r);
        }
      }
    }
    ASSERT_GE(greys.size(), 2u);
    const PixelBox& bar = section.bar;
    ASSERT_GT(bar.width, 100);
    const int mid = bar.y + bar.height / 2;
    const Rgb left = p.at(bar.x, mid), right = p.at(bar.x + bar.width - 1, mid);
    ASSERT_TRUE(is_grey(left));
    ASSERT_TRUE(is_grey(right));
    EXPECT_EQ(left.r, *greys.begin());
    EXPECT_EQ(right.r, *greys.rbegin());
    // Along the bar the greys never fall, and the pixel left of it is not part of it.
    for (int x = bar.x + 1; x < bar.x + bar.width; ++x) {
      ASSERT_GE(p.at(x, mid).r, p.at(x - 1, mid).r) << x - bar.x;
    }
    EXPECT_EQ(p.at(bar.x - 1, mid), LOOK__BACKGROUND);
    for (int g : c.greys) EXPECT_EQ(greys.count(g), 1u) << g;
    if (!c.greys.empty()) {
      EXPECT_EQ(greys.size(), c.greys.size());
    }
    fs::remove(out);
  }
}

// What a value is, as the picture's bar says: the HDU's BUNIT, else "counts" for the count maps,
// else the HDU's MAP title without its sky range.
TEST_F(Quicklook, UnitsOfTheMaps) {
  std::vector<MapPlanes> maps;
  ASSERT_EQ(read_map_planes(map_.string(), {}, maps), "");
  struct Case {
    const char* caption;
    const char* unit;
    bool has_bunit, integer;
  };
  const Case cases[] = {
      {"SKY", "", false, false},  // the hand-made primary has no MAP keyword
      {"COUNTS", "counts", false, true},
      {"Dirty sky brightness", "ADU", true, false},
      {"BAD PIXELS", "Bad pixel map", false, true},
  };
  ASSERT_EQ(maps.size(), std::size(cases));
  for (std::size_t k = 0; k < maps.size(); ++k) {
    SCOPED_TRACE(cases[k].caption);
    EXPECT_EQ(maps[k].caption, cases[k].caption);
    EXPECT_EQ(maps[k].unit, cases[k].unit);
    EXPECT_EQ(maps[k].has_bunit, cases[k].has_bunit);
    EXPECT_EQ(maps[k].integer, cases[k].integer);
  }
}

// Every field of two readings of one file.
void expect_same_maps(const std::vector<MapPlanes>& a, const std::vector<MapPlanes>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t m = 0; m < a.size(); ++m) {
    SCOPED_TRACE("map " + std::to_string(m));
    EXPECT_EQ(a[m].title, b[m].title);
    EXPECT_EQ(a[m].run_title, b[m].run_title);
    EXPECT_EQ(a[m].caption, b[m].caption);
    EXPECT_EQ(a[m].unit, b[m].unit);
    EXPECT_EQ(a[m].has_bunit, b[m].has_bunit);
    EXPECT_EQ(a[m].integer, b[m].integer);
    ASSERT_EQ(a[m].planes.size(), b[m].planes.size());
    for (std::size_t k = 0; k < a[m].planes.size(); ++k) {
      const MapPlane& p = a[m].planes[k];
      const MapPlane& q = b[m].planes[k];
      EXPECT_EQ(p.geometry, q.geometry);
      EXPECT_EQ(p.name, q.name);
      EXPECT_EQ(p.hdu, q.hdu);
      EXPECT_EQ(p.nx, q.nx);
      EXPECT_EQ(p.ny, q.ny);
      EXPECT_EQ(p.crpix1, q.crpix1);
      EXPECT_EQ(p.crpix2, q.crpix2);
      EXPECT_EQ(p.cdelt1, q.cdelt1);
      EXPECT_EQ(p.cdelt2, q.cdelt2);
      EXPECT_EQ(p.has_bad_value, q.has_bad_value);
      EXPECT_EQ(p.bad_value, q.bad_value);
      EXPECT_EQ(p.zero_is_missing, q.zero_is_missing);
      // Bit for bit: NaN and the missing-value marker included.
      ASSERT_EQ(p.values.size(), q.values.size());
      EXPECT_EQ(std::memcmp(p.values.data(), q.values.data(), p.values.size() * sizeof(float)), 0);
    }
  }
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(Quicklook, BytesInMemoryReadAsTheFile) {
  // The map compressed and not, cut short, cut inside a FITS block, and files that are no map.
  const std::string gz = file_bytes(map_);
  const fs::path plain = dir_ / "plain.fts";
  // The decompressed map, by gzip itself.
  ASSERT_EQ(std::system(("gzip -dc '" + map_.string() + "' > '" + plain.string() + "'").c_str()), 0);
  const std::string bytes = file_bytes(plain);
  ASSERT_GT(bytes.size(), 3u * 2880);
  const std::string low_hdu_cut = bytes.substr(0, bytes.size() - 2880);  // bad-pixel data gone
  {
    FitsFile f("test");
    f.create((dir_ / "frame.fts").string(), true);
    f.create_image(FITS_FLOAT_IMG, {4, 4});
    std::vector<float> v(16, 1.0f);
    f.write_image(v.data(), 16);
    f.close();
  }
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<MapRequest> requests;
  };
  const std::vector<MapRequest> low1 = {{QuicklookContent::low_res, 1}};
  const std::vector<MapRequest> low3 = {{QuicklookContent::low_res, 3}};
  const std::vector<MapRequest> counts = {{QuicklookContent::counts, 0},
                                          {QuicklookContent::bad_pixels, 0}};
  const Case cases[] = {
      {"map.fts.gz", gz, {}},
      {"map.fts", bytes, {}},
      {"map_counts.fts", bytes, counts},
      {"map_low1.fts", bytes, low1},
      {"absent_low3.fts", bytes, low3},
      {"cut_half.fts.gz", gz.substr(0, gz.size() / 2), {}},
      {"cut_inside_block.fts", bytes.substr(0, bytes.size() - 2880 - 374), {}},
      {"last_block_gone.fts", low_hdu_cut, {}},
      {"header_only.fts", bytes.substr(0, 2880), {}},
      {"frame.fts", file_bytes(dir_ / "frame.fts"), {}},
      {"text.fts", "not a FITS file at all\n", {}},
      {"empty.fts", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / c.name;
    std::ofstream(path, std::ios::binary) << c.bytes;
    std::vector<MapPlanes> from_file, from_memory;
    const std::string file_says = read_map_planes(path.string(), c.requests, from_file);
    const std::string memory_says = read_map_planes_memory(
        c.name, {reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()},
        c.requests, from_memory);
    EXPECT_EQ(memory_says, file_says);
    expect_same_maps(from_file, from_memory);
    if (std::string(c.name).starts_with("map")) {
      EXPECT_EQ(file_says, "");
    }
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
  // Names that are no regular files: refused before they are opened, at once.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.fts.gz").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero.fts.gz");
  fs::create_directory(dir_ / "folder.fts.gz");
  struct Case {
    std::vector<std::string> args;
    const char* says;  // part of the message
  };
  const Case cases[] = {
      {{(dir_ / "frame.fts").string()}, "is not a sky map file"},
      {{(dir_ / "cut.fts.gz").string()}, "cannot be read"},
      {{(dir_ / "text.fts.gz").string()}, "cannot be read"},
      {{(dir_ / "absent.fts.gz").string()}, "cannot be read"},
      {{(dir_ / "fifo.fts.gz").string()}, "cannot be read: not a regular file (FIFO)"},
      {{(dir_ / "zero.fts.gz").string()},
       "cannot be read: not a regular file (character device)"},
      {{(dir_ / "folder.fts.gz").string()}, "cannot be read: not a regular file (directory)"},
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
