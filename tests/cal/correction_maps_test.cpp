/*
 * Checks the readers of the star mask, the glare map and table, and the flat field: how they place
 * images in the caller's buffers and which sizes they refuse. Each test first writes its FITS
 * files into db_, where the readers find them under fixed names. Every reader has a twin that
 * takes the bytes of the file, and one test compares the two value for value. Refusals run in
 * death tests that match exit code 2 and the message.
 */
#include "cal/correction_maps.h"

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "cal_fixture.h"
#include "support/missing_values.h"

namespace zelk::test {
namespace {

using CorrectionMapsTest = CalTest;
using CorrectionMapsDeathTest = CalTest;

// Pixel k of these small images holds base + k, so the expected masks can be written out by hand.
// The 32-bit integer type matches the int32 mask buffer.
ImageHdu int_image(long nx, long ny, float base) {
  ImageHdu h;
  h.nx = nx;
  h.ny = ny;
  h.base = base;
  h.bitpix = FITS_LONG_IMG;
  return h;
}

// The bytes of a FITS file of one header and no data: SIMPLE, the given cards, END.
std::vector<std::uint8_t> header_only(std::initializer_list<const char*> cards) {
  std::string header;
  // A FITS card is exactly 80 characters, so the text is padded with blanks and must not be longer
  // than that.
  auto card = [&header](const char* text) {
    header += std::string(text).append(80 - std::strlen(text), ' ');
  };
  card("SIMPLE  =                    T");
  for (const char* c : cards) card(c);
  card("END");
  // A FITS header fills whole blocks of 2880 bytes, room for 36 cards. No data follow, so a reader
  // has to judge the axes from the header alone.
  header.resize(2880, ' ');
  return {header.begin(), header.end()};
}

TEST_F(CorrectionMapsTest, StarMaskFillsThreeParts) {
  write_fits(db_ + "/starmask.fts.gz",
             {int_image(3, 2, 10.0f), int_image(2, 2, 20.0f), int_image(2, 2, 30.0f)});
  // The three images need 6 + 4 + 4 = 14 values; the 15th is a guard that must keep its -5.
  std::vector<std::int32_t> mask(15, -5);
  // The first count is the size of the first image, 3 x 2, and the second that of each of the
  // other two, 2 x 2.
  zelk_get_starmask(6, 4, mask);
  const std::vector<std::int32_t> expect = {10, 11, 12, 13, 14, 15, 20, 21, 22, 23,
                                            30, 31, 32, 33, -5};
  EXPECT_EQ(mask, expect);
  EXPECT_TRUE(logged("is star mask file"));
}

TEST_F(CorrectionMapsDeathTest, StarMaskOfTheWrongSize) {
  write_fits(db_ + "/starmask.fts.gz",
             {int_image(3, 2, 1.0f), int_image(2, 2, 1.0f), int_image(5, 1, 1.0f)});
  std::vector<std::int32_t> mask(14);
  // The buffer is resized in the child process of the death test, so each call starts from the
  // same mask.
  auto get = [&](int n_eq, int n_pl, std::size_t size) {
    messages_to_stderr();
    mask.resize(size);
    zelk_get_starmask(n_eq, n_pl, mask);
  };
  // The buffer is right for 6 + 2 * 4 values, so only the third image, 5 values instead of 4, can
  // be refused.
  EXPECT_EXIT(get(6, 4, 14), testing::ExitedWithCode(2), "5 x 1 holds 5.*n_pl, wrong array size");
  // Room for 7 + 2 * 4 = 15 values is given, so the buffer check passes and the first image, 6
  // values instead of 7, is what fails.
  EXPECT_EXIT(get(7, 4, 15), testing::ExitedWithCode(2), "n_eq, wrong array size");
  // The third image is still wrong here, so this message also shows that the buffer is checked
  // before that image's size.
  EXPECT_EXIT(get(6, 4, 13), testing::ExitedWithCode(2), "mask buffer of 13 values, needs 14");
  // Axes that multiply beyond 64 bits (a fuzzer's finding): the wrong size, not an overflow.
  const std::vector<std::uint8_t> huge = header_only({"BITPIX  =                   32",
                                                     "NAXIS   =                    2",
                                                     "NAXIS1  =              6336200",
                                                     "NAXIS2  =        6336203362006"});
  // The product of the axes is about 4.0e19, beyond even the unsigned 64-bit limit of about
  // 1.8e19, so a plain multiplication could not be compared with the count asked for.
  EXPECT_EXIT(
      {
        messages_to_stderr();
        zelk_get_starmask_memory(huge, 6, 4, mask);
      },
      testing::ExitedWithCode(2), "n_eq, wrong array size");
}

void write_glare_table(const std::string& db, long nx, long ny, float cdelt1, float cdelt2) {
  ImageHdu t;
  t.nx = nx;
  t.ny = ny;
  t.base = 1.0f;
  t.keys = [=](FitsFile& f) {
    f.write_key("CRPIX1", 45.5);
    f.write_key("CRPIX2", 90.5);
    f.write_key("CDELT1", static_cast<double>(cdelt1));
    f.write_key("CDELT2", static_cast<double>(cdelt2));
  };
  write_fits(db + "/glare_multiplier.fts.gz", {t});
}

TEST_F(CorrectionMapsTest, Glare) {
  // The map has the size of mode 1, and its file name carries camera and mode: c2m1 for the
  // arguments 2 and 1.
  ImageHdu m;
  m.nx = 636;
  m.ny = 128;
  m.base = 100.0f;
  write_fits(db_ + "/c2m1_glare_map.fts.gz", {m});
  write_glare_table(db_, 90, 180, 0.5f, 2.0f);
  std::vector<float> map(QORM__GLARE_MAP), table(QORM__GLARE_TABLE);
  float crpix1 = 0, crpix2 = 0, rdelt1 = 0, rdelt2 = 0;
  zelk_get_glare(2, 1, map, table, crpix1, crpix2, rdelt1, rdelt2);
  // The buffer is sized for the largest map, and a smaller one is packed at its start: this is the
  // last of its 81408 values.
  EXPECT_EQ(map[636 * 128 - 1], hdu_pixel(100.0f, 636 * 128 - 1));
  EXPECT_EQ(table[16199], hdu_pixel(1.0f, 16199));
  EXPECT_EQ(crpix1, 45.5f);
  EXPECT_EQ(crpix2, 90.5f);
  // The reader returns reciprocals: 1 / 0.5 = 2 and 1 / 2 = 0.5. Different steps on the two axes
  // would show them swapped.
  EXPECT_EQ(rdelt1, 2.0f);
  EXPECT_EQ(rdelt2, 0.5f);
  EXPECT_TRUE(logged("c2m1_glare_map.fts.gz, is 636 x 128"));
}

TEST_F(CorrectionMapsDeathTest, GlareInputsLargerThanTheirBuffers) {
  std::vector<float> map(QORM__GLARE_MAP), table(QORM__GLARE_TABLE);
  float a = 0, b = 0, c = 0, d = 0;
  auto get = [&]() {
    messages_to_stderr();
    zelk_get_glare(3, 0, map, table, a, b, c, d);
  };
  ImageHdu big;
  // One column over the limit: 1273 * 256 = 325888 against 1272 * 256 = 325632.
  big.nx = 1273;
  big.ny = 256;
  write_fits(db_ + "/c3m0_glare_map.fts.gz", {big});
  write_glare_table(db_, 90, 180, 1.0f, 1.0f);
  EXPECT_EXIT(get(), testing::ExitedWithCode(2),
              "c3m0_glare_map.fts.gz, 1273 x 256 = 325888 values, more than 325632");
  // The map is replaced by one of the largest size allowed, so that the next stops can only come
  // from the table.
  ImageHdu good;
  good.nx = 1272;
  good.ny = 256;
  write_fits(db_ + "/c3m0_glare_map.fts.gz", {good});
  // One value more than 90 * 180 = 16200; the limit is on the number of values.
  write_glare_table(db_, 16201, 1, 1.0f, 1.0f);
  EXPECT_EXIT(get(), testing::ExitedWithCode(2),
              "glare_multiplier.fts.gz, 16201 x 1 = 16201 values, more than 16200");
  // The steps are returned as reciprocals, so a step of 0 has no usable result.
  write_glare_table(db_, 90, 180, 0.0f, 1.0f);
  EXPECT_EXIT(get(), testing::ExitedWithCode(2), "CDELT1 and CDELT2 must not be 0");
}

// A camera 1 flat field: 50 off the sample grid, 2 on it, with a lone gap at sample
// (10, 10) (its right-hand neighbours 3) and a 3 x 3 block of gaps at samples 100-102, 30-32.
ImageHdu flat_field(long nx = 1280, long ny = 269) {
  ImageHdu h;
  h.nx = nx;
  h.ny = ny;
  h.data.assign(nx * ny, 50.0f);
  // Sample (c, r), counted from 1, is pixel column 2 + 4 * (c - 1), row 17 + 4 * (r - 1). Sample
  // (10, 10) is column 38, row 53, index 52 * 1280 + 37 = 66597. The last one, (318, 64), is
  // column 1270, row 269, which is why a flat field needs 269 rows.
  auto at = [&](int c, int r) -> float& {
    return h.data[static_cast<std::size_t>(17 + 4 * (r - 1) - 1) * nx + (2 + 4 * (c - 1) - 1)];
  };
  // Other shapes stay at 50 throughout, since the index above holds only for this width and could
  // run past the data when rows are missing.
  if (nx != 1280 || ny < 269) return h;
  for (int r = 1; r <= 64; ++r)
    for (int c = 1; c <= 318; ++c) at(c, r) = 2.0f;
  at(10, 10) = 0.0f;
  for (int r = 9; r <= 11; ++r) at(11, r) = 3.0f;
  // A corner of this block, such as (100, 30), keeps 5 valid neighbours of 8, and the centre (101,
  // 31) has none. Neither is filled from its neighbours, whereas the lone gap at (10, 10) has all
  // 8.
  for (int r = 30; r <= 32; ++r)
    for (int c = 100; c <= 102; ++c) at(c, r) = 0.0f;
  return h;
}

TEST_F(CorrectionMapsTest, FlatFieldSampledFilledAndExpanded) {
  write_fits(db_ + "/c1_clsff.fts.gz", {flat_field()});
  // badr4() must give the same value after each read as before it, so a reader that changes it has
  // to put it back.
  const float marker = badr4();
  struct Case {
    int mode, s;
  };
  // Each sample becomes a block of s x s pixels: s = 4 gives 1272 x 256 for mode 0, and s = 1
  // keeps 318 x 64 for mode 2.
  for (const Case c : {Case{2, 1}, Case{1, 2}, Case{0, 4}}) {
    SCOPED_TRACE(c.mode);
    const int nx = 318 * c.s;
    // The extra value at the end is a guard that must still be -3 after the read.
    std::vector<float> lsff(static_cast<std::size_t>(nx) * 64 * c.s + 1, -3.0f);
    zelk_get_lsff(c.mode, 1, lsff);
    EXPECT_EQ(badr4(), marker);
    auto out = [&](int col, int row, int i, int j) {  // grid (col, row), pixel i, j in block
      // In mode 1, for example, the first pixel of sample (11, 10) is at 2 * 9 * 636 + 2 * 10 =
      // 11468.
      return lsff[static_cast<std::size_t>(c.s * (row - 1) + j) * nx + c.s * (col - 1) + i];
    };
    for (int j = 0; j < c.s; ++j) {
      for (int i = 0; i < c.s; ++i) {
        EXPECT_EQ(out(1, 1, i, j), 2.0f);
        EXPECT_EQ(out(318, 64, i, j), 2.0f);
        EXPECT_EQ(out(11, 10, i, j), 3.0f);
        EXPECT_EQ(out(10, 10, i, j), 2.375f);  // (3 * 3 + 5 * 2) / 8
        EXPECT_EQ(out(100, 30, i, j), 1.0f);   // too few valid neighbours: no correction
        EXPECT_EQ(out(101, 31, i, j), 1.0f);
      }
    }
    EXPECT_EQ(lsff.back(), -3.0f);
  }
}

TEST_F(CorrectionMapsDeathTest, MisshapenFlatFields) {
  std::vector<float> lsff(1272 * 256);
  struct Case {
    const char* what;
    long nx, ny;
    const char* expect;
  };
  // Each shape breaks one rule: 1279 x 280 stays below the value limit, 1280 x 302 has the right
  // width and enough rows, and 268 rows miss just the last sample row, 269.
  const Case cases[] = {
      {"not 1280 wide", 1279, 280, "c1_clsff.fts.gz, 1279 x 280, needs 1280 x 269"},
      {"too many values", 1280, 302, "1280 x 302 = 386560 values, more than 385280"},
      {"too few rows for the grid", 1280, 268, "1280 x 268, needs 1280 x 269"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_fits(db_ + "/c1_clsff.fts.gz", {flat_field(c.nx, c.ny)});
    EXPECT_EXIT(
        {
          messages_to_stderr();
          zelk_get_lsff(0, 1, lsff);
        },
        testing::ExitedWithCode(2), c.expect);
  }
  // A header whose axes multiply beyond 64 bits (a fuzzer's finding): refused by its size.
  const std::vector<std::uint8_t> huge = header_only({"BITPIX  =                  -32",
                                                     "NAXIS   =                    2",
                                                     "NAXIS1  =                 1280",
                                                     "NAXIS2  =    77050077050005000"});
  // The width is the right one and the rows are more than enough, so the refusal rests on the
  // product, about 9.9e19, being recognised as too large.
  EXPECT_EXIT(
      {
        messages_to_stderr();
        zelk_get_lsff_memory(huge, 0, 1, lsff);
      },
      testing::ExitedWithCode(2), "1280 x 77050077050005000 = over 2\\^63 values");
  std::vector<float> small(318 * 64 - 1);
  EXPECT_EXIT(
      {
        messages_to_stderr();
        zelk_get_lsff(2, 1, small);
      },
      testing::ExitedWithCode(2), "buffer of 20351 values, needs 20352");
}

// Binary mode keeps each byte as stored. A file that cannot be opened gives an empty vector, not
// an error.
std::vector<std::uint8_t> bytes_of(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The in-memory readers (of the fuzz targets) give what the file readers give, value for value,
// on the files of the database (gzip-compressed: read from a decompressed copy) and on their
// plain form (whole FITS blocks: read in place).
TEST_F(CorrectionMapsTest, InMemoryReadersGiveTheFileResults) {
  // The sizes fit the counts used below: 36 * 12 = 432, and 8 * 8 = 64 for each of the other two.
  write_fits(db_ + "/starmask.fts.gz",
             {int_image(36, 12, 10.0f), int_image(8, 8, 20.0f), int_image(8, 8, 30.0f)});
  ImageHdu m;
  m.nx = 318;
  m.ny = 64;
  m.base = 100.0f;
  write_fits(db_ + "/c2m2_glare_map.fts.gz", {m});
  write_glare_table(db_, 90, 180, 0.5f, 2.0f);
  write_fits(db_ + "/c1_clsff.fts.gz", {flat_field()});
  for (const bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain FITS bytes" : "gzip-compressed bytes");
    auto bytes = [&](const std::string& name) {
      const std::string file = db_ + "/" + name;
      if (!plain) return bytes_of(file);
      gzFile gz = gzopen(file.c_str(), "rb");
      std::vector<std::uint8_t> out(1 << 16), all;
      // gzread returns 0 at the end and a negative number on an error, and either ends the loop.
      for (int n; (n = gzread(gz, out.data(), static_cast<unsigned>(out.size()))) > 0;) {
        all.insert(all.end(), out.begin(), out.begin() + n);
      }
      gzclose(gz);
      return all;
    };

    // Different fill values make the comparison fail wherever a reader leaves a value unwritten.
    std::vector<std::int32_t> mask_file(432 + 128, -1), mask_memory(432 + 128, -2);
    zelk_get_starmask(432, 64, mask_file);
    zelk_get_starmask_memory(bytes("starmask.fts.gz"), 432, 64, mask_memory);
    EXPECT_EQ(mask_memory, mask_file);

    struct Glare {
      std::vector<float> map = std::vector<float>(QORM__GLARE_MAP);
      std::vector<float> table = std::vector<float>(QORM__GLARE_TABLE);
      float crpix1 = 0, crpix2 = 0, rdelt1 = 0, rdelt2 = 0;
    } file, memory;
    zelk_get_glare(2, 2, file.map, file.table, file.crpix1, file.crpix2, file.rdelt1,
                   file.rdelt2);
    zelk_get_glare_memory(bytes("c2m2_glare_map.fts.gz"), bytes("glare_multiplier.fts.gz"), 2,
                          2, memory.map, memory.table, memory.crpix1, memory.crpix2,
                          memory.rdelt1, memory.rdelt2);
    EXPECT_EQ(memory.map, file.map);
    EXPECT_EQ(memory.table, file.table);
    EXPECT_EQ(std::vector<float>({memory.crpix1, memory.crpix2, memory.rdelt1, memory.rdelt2}),
              std::vector<float>({file.crpix1, file.crpix2, file.rdelt1, file.rdelt2}));

    for (const int mode : {0, 1, 2}) {
      SCOPED_TRACE(mode);
      std::vector<float> lsff_file(1272 * 256, -1.0f), lsff_memory(1272 * 256, -2.0f);
      zelk_get_lsff(mode, 1, lsff_file);
      // The shift multiplies 20352 by 4 for each step down in mode: 20352 for mode 2, 81408 for
      // mode 1, 325632 for mode 0.
      const std::size_t n = static_cast<std::size_t>(318 * 64) << (2 * (2 - mode));
      // Past the image the file result takes the other buffer's fill value, so whole vectors can
      // be compared and the in-memory reader is also held to writing nothing beyond n.
      std::fill(lsff_file.begin() + n, lsff_file.end(), -2.0f);
      zelk_get_lsff_memory(bytes("c1_clsff.fts.gz"), mode, 1, lsff_memory);
      EXPECT_EQ(lsff_memory, lsff_file);
    }
  }
}

}  // namespace
}  // namespace zelk::test
