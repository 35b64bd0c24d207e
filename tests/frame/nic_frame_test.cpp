/*
 * Checks that NIC frames survive the way from a header record and an image through the writer to
 * the reader, and that damaged ones are refused. Some tests call breadnic or nichdr directly on
 * raw bytes, others write a file into a temporary frame database and read it through FrameReader.
 * full_header supplies the common header, and header_bytes or write_raw then damage a file in one
 * chosen place. The fixture captures all messages, so a test must clear the text before it
 * compares the messages of a later step. Output variables are filled with odd values beforehand,
 * which shows whether the code under test really set them.
 */
#include "frame/nic_frame.h"
#include "sim/nic_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "frame/frame_fixture.h"
#include "frame/frame_reader.h"
#include "frame/frame_selection.h"
#include "os/open_file.h"
#include "support/messages.h"
#include "time/time2.h"

namespace zelk {
namespace {

using test::FrameDatabase;
using test::messages_to_stderr;

// The quiet flag matters to the tests that expect no message from the open itself.
constexpr int NIC_MODE = OPEN__NAMED | OPEN__ONCE | OPEN__ASGIVEN | OPEN__QUIET;

// Byte offsets in a header (from trailer byte 4).
constexpr int OFF_START = 24;
// The start, end and Julian Date fields are 8-byte doubles that follow each other, hence the steps
// of 8.
constexpr int OFF_END = 32;
constexpr int OFF_JD = 40;

std::vector<unsigned char> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates an existing file, so a test can read a frame, change bytes and store it under the same
// name.
void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A raw NIC file: the three size records, the given 16-bit pixel records, then `trailer`.
void write_raw(const std::string& path, std::int16_t nx, std::int16_t ny, std::int16_t nbytes,
               const std::vector<std::int16_t>& pixels, const std::vector<unsigned char>& trailer) {
  // The three 16-bit size records take 6 bytes. The pixel count is not compared with nx * ny,
  // which lets a test make a file that ends inside its image.
  std::vector<unsigned char> bytes(6 + 2 * pixels.size());
  const std::int16_t size[3] = {nx, ny, nbytes};
  std::memcpy(bytes.data(), size, 6);
  std::memcpy(bytes.data() + 6, pixels.data(), 2 * pixels.size());
  bytes.insert(bytes.end(), trailer.begin(), trailer.end());
  write_bytes(path, bytes);
}

// A header record with every field a NIC header carries, values exact in the field's type.
HDR full_header(int nx, int ny, time2 t) {
  HDR h;
  h.slot(HDR_BITPIX) = 16;
  h.slot(HDR_NX) = nx;
  h.slot(HDR_NY) = ny;
  h.slot(HDR_FRAME_NR) = 123456;
  h.slot(HDR_CAMERA) = 2;
  h.slot(HDR_ROI_MAP) = -3;
  h.slot(HDR_MODE) = 0;
  h.slot(8) = 1;
  h.slot(9) = 1;
  h.slot(HDR_SHUTTER) = 1;
  h.slot(HDR_N_DATA) = static_cast<double>(nx) * ny;
  h.slot(HDR_TIME_DAY) = t.day;
  h.slot(HDR_TIME_OF_DAY) = t.tod;
  h.slot(HDR_EXPOSURE) = 4;
  h.slot(HDR_RA) = 120.25;
  h.slot(HDR_DEC) = -30.5;
  h.slot(HDR_ANGLE) = 12.75;
  // The values run from -0.25 in steps of 0.1. Most have no exact binary form, so a field narrowed
  // to single precision would fail the exact comparison after reading.
  for (int k = 0; k < 8; ++k) h.slot(HDR_QUAT + k) = 0.1 * (k + 1) - 0.35;  // full doubles
  // Multiples of 0.125, from -0.375 to 0.25, are exact even in single precision.
  for (int k = 0; k < 6; ++k) h.slot(HDR_SUN + k) = 0.125 * (k + 1) - 0.5;
  for (int k = 35; k <= 38; ++k) h.slot(k) = k % 2;
  h.slot(HDR_OBS_FRAM) = 70000;
  h.slot(HDR_HEADROOM) = 0;  // no scaling on reading
  h.slot(41) = 1;
  h.slot(HDR_BOS_CHAN) = 5;
  h.slot(HDR_FIXED_BI) = -7;
  h.slot(HDR_CORRUPT) = 100;
  h.slot(HDR_CR_HITS) = 127;
  h.slot(HDR_ATTITUDE) = 1.5;
  h.slot(HDR_CCD_TEMP) = -40.25;
  h.slot(HDR_BAD_DATA) = 0.1;
  zelk_hdr_set_str(-HDR_TLM_FILE, h, "tlm_2003_001_000000.dat");
  zelk_hdr_set_str(-HDR_L1A_FILE, h, "l1a_2003_001.dat");
  h.slot(HDR_L1A_PNTR) = 31415;
  return h;
}

// Slots a NIC header carries (text slots 80-94 compared as bytes).
bool carried(int slot) {
  // Slots 32 to 34 and 50 to 79 are the ones left out; after reading they must be 0, whatever the
  // caller's record held before.
  return (slot >= 1 && slot <= 31) || (slot >= 35 && slot <= 49) || slot >= 80;
}

// The second time2 holds the day of the year and the milliseconds of the day instead of a day
// number; time2ydoy with 1 turns it and the year into t.
time2 ydoy_time(int year, int doy, std::int32_t ms) {
  time2 t;
  std::int32_t y = year;
  time2 ydoy{doy, ms};
  time2ydoy(1, t, y, ydoy);
  return t;
}

// Collects the outputs of one read. The image starts at -1, a value no unsigned pixel can have, so
// pixels the reader did not touch stand out.
struct ReadResult {
  bool ok = false;
  std::string file;
  int nx = 0, ny = 0, nbytes = 0;
  float factor = 0.0f;
  HDR hdr;
  std::vector<float> frame = std::vector<float>(FRM__VALUES, -1.0f);
};

ReadResult read_frame(const std::string& name, int capacity = FRM__VALUES) {
  ReadResult r;
  r.file = name;
  // With 99 in every slot beforehand, a slot that the reader forgets to fill or clear cannot pass
  // for a 0.
  r.hdr.v.fill(99.0);
  FrameDrives drives;  // read afresh: the drives of the database in use
  FrameReader reader(drives);
  r.ok = reader.zelk_frm_read(NIC_MODE, r.file, capacity, -1, r.nx, r.ny, r.nbytes, r.frame,
                              r.hdr, r.factor);
  return r;
}

class NicFrameTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return db_.root() + "/" + name; }
  FrameDatabase db_;
  // Messages of the test, captured for its whole life (released on every path).
  SayCapture capture_;
  // Refers to the text inside capture_, so it must be declared after it, and out_.clear() empties
  // the capture itself.
  std::string& out_ = capture_.text;
};

TEST_F(NicFrameTest, PixelsAreUnsignedAndAShortTrailerEndsInBlanks) {
  const std::string file = path("raw.nic");
  // 101 trailer bytes: 50 full records and half a record, which is not taken.
  std::vector<unsigned char> trailer(101);
  for (std::size_t k = 0; k < trailer.size(); ++k) trailer[k] = static_cast<unsigned char>(k);
  // Stored as signed 16-bit values but read as unsigned: -1 becomes 65535 and -32768 becomes
  // 32768, while 0 to 32767 stay as they are.
  write_raw(file, 3, 2, 2, {-1, 0, 1, 32767, -32768, 1234}, trailer);

  std::string name = file;
  int nx = 0, ny = 0, nbytes = 0;
  std::vector<float> values(6, -5.0f);
  std::string text;
  ASSERT_TRUE(breadnic(NIC_MODE, name, 6, nx, ny, nbytes, values, text));
  EXPECT_EQ(name, file);
  EXPECT_EQ(nx, 3);
  EXPECT_EQ(ny, 2);
  EXPECT_EQ(nbytes, 2);
  EXPECT_EQ(values, (std::vector<float>{65535, 0, 1, 32767, 32768, 1234}));
  // The header text has a fixed length of 512: 50 records of 2 bytes give 100 bytes, and the
  // remaining 412 are blanks. Byte 101 is dropped with its incomplete record.
  ASSERT_EQ(text.size(), 512u);
  for (std::size_t k = 0; k < 100; ++k) ASSERT_EQ(text[k], static_cast<char>(k)) << k;
  EXPECT_EQ(text.substr(100), std::string(412, ' '));
  EXPECT_EQ(out_, "");  // the open is quiet
}

TEST_F(NicFrameTest, AFileThatCannotBeOpenedIsNoFrameAndNoMessage) {
  std::string name = path("missing.nic");
  // The sizes start at 7 and the text at "x" to show that a failed open still resets them, to 0
  // and to 512 blanks.
  int nx = 7, ny = 7, nbytes = 7;
  std::vector<float> values(4, -5.0f);
  std::string text = "x";
  EXPECT_FALSE(breadnic(NIC_MODE, name, 4, nx, ny, nbytes, values, text));
  EXPECT_EQ(nx + ny + nbytes, 0);
  EXPECT_EQ(text, std::string(512, ' '));
  EXPECT_EQ(name, path("missing.nic"));

  // The frame reader names the frame it skips.
  const ReadResult r = read_frame(path("c1m0_2003_001_000000.nic"));
  EXPECT_FALSE(r.ok);
  // breadnic stays silent about the missing file; the message comes from the frame reader, which
  // knows which frame it skips.
  EXPECT_EQ(out_.find("bReadNic"), std::string::npos) << out_;
  EXPECT_NE(out_.find("%frm_read-W-c1m0_2003_001_000000, frame skipped: cannot be read\n"
                      "-frm_read-W-c1m0_2003_001_000000, cannot be opened"),
            std::string::npos)
      << out_;
}

TEST_F(NicFrameTest, StartTimeOf2003DayOneAndJulianDate) {
  HDR h = full_header(2, 2, ydoy_time(2003, 1, 0));
  std::array<char, NIC__HEADER> text{};
  nichdr(0, text, h);
  double start = 0, end = 0, jd = 0;
  std::memcpy(&start, text.data() + OFF_START, 8);
  std::memcpy(&end, text.data() + OFF_END, 8);
  std::memcpy(&jd, text.data() + OFF_JD, 8);
  // The seconds count from noon of 1 January 2000. From there to the start of 2003 are 1095.5
  // days, times 86400 gives 94651200. The end adds the 4 s exposure, and the Julian Date is
  // 2451545 + 1095.5 = 2452640.5.
  EXPECT_EQ(start, 94651200.0);
  EXPECT_EQ(end, 94651204.0);
  EXPECT_EQ(jd, 2452640.5);

  HDR back;
  back.v.fill(99.0);
  nichdr(1, text, back);
  EXPECT_EQ(back.slot(HDR_TIME_DAY), h.slot(HDR_TIME_DAY));
  EXPECT_EQ(back.slot(HDR_TIME_OF_DAY), 0.0);
  EXPECT_EQ(back.slot(HDR_EXPOSURE), 4.0);
  EXPECT_EQ(out_, "");
}

TEST_F(NicFrameTest, StartTimeFieldIsRoundedBeforeTheComparison) {
  const time2 t = ydoy_time(2003, 1, 0);
  // All three shifts round back to 94651200 and are accepted. A shift of 0.5 rounds up and is
  // refused, as a later test shows.
  for (double shift : {0.4, -0.4, 0.49}) {
    SCOPED_TRACE(shift);
    HDR h = full_header(2, 2, t);
    std::array<char, NIC__HEADER> text{};
    nichdr(0, text, h);
    const double start = 94651200.0 + shift;
    // The end moves along with the start, so the exposure remains 4 s.
    const double end = start + 4.0;
    std::memcpy(text.data() + OFF_START, &start, 8);
    std::memcpy(text.data() + OFF_END, &end, 8);
    HDR back;
    nichdr(1, text, back);
    EXPECT_EQ(back.slot(HDR_EXPOSURE), 4.0);
  }
  EXPECT_EQ(out_, "");
}

TEST_F(NicFrameTest, FrameTimesComeBackToTheMillisecond) {
  // The times include the last millisecond of a year, day 366 of a leap year, and both sides of
  // noon on 1 January 2000, where the stored seconds pass from -0.001 to 0. The 1999 case is
  // negative too.
  const time2 cases[] = {
      ydoy_time(2003, 1, 0),        ydoy_time(2003, 365, 86399999), ydoy_time(2004, 366, 1),
      ydoy_time(2005, 55, 500),     ydoy_time(2008, 247, 45296789), ydoy_time(1999, 365, 999),
      ydoy_time(2000, 1, 43200000), ydoy_time(2000, 1, 43199999),
  };
  for (const time2& t : cases) {
    SCOPED_TRACE(testing::Message() << t.day << " " << t.tod);
    HDR h = full_header(1, 1, t);
    std::array<char, NIC__HEADER> text{};
    nichdr(0, text, h);
    HDR back;
    nichdr(1, text, back);
    EXPECT_EQ(back.slot(HDR_TIME_DAY), t.day);
    EXPECT_EQ(back.slot(HDR_TIME_OF_DAY), t.tod);
  }
  // Every millisecond of one second, late in a day.
  for (std::int32_t ms = 86399000; ms < 86400000; ++ms) {
    HDR h = full_header(1, 1, ydoy_time(2006, 200, ms));
    std::array<char, NIC__HEADER> text{};
    nichdr(0, text, h);
    HDR back;
    nichdr(1, text, back);
    ASSERT_EQ(back.slot(HDR_TIME_OF_DAY), ms);
  }
  EXPECT_EQ(out_, "");
}

TEST_F(NicFrameTest, AnEightSecondExposureIsKeptWithAWarning) {
  HDR h = full_header(2, 2, ydoy_time(2003, 123, 3723000));
  h.slot(HDR_EXPOSURE) = 8;
  std::array<char, NIC__HEADER> text{};
  nichdr(0, text, h);
  HDR back;
  nichdr(1, text, back);
  EXPECT_EQ(back.slot(HDR_EXPOSURE), 8.0);
  // Comparing the whole text also proves that the warning appears once, although the header passes
  // through nichdr twice.
  EXPECT_EQ(out_, say_format("NicHdr", "W", "exposure", "time in seconds is 8"));
}

TEST_F(NicFrameTest, WrittenFrameReadsBackWithItsHeaderAndFailsDefaultSelection) {
  const int nx = FRM__NX, ny = FRM__NY;
  std::vector<float> image(static_cast<std::size_t>(nx) * ny);
  // Neighbouring pixels differ by 37 (modulo 65536), so a shifted or swapped pixel shows. The
  // 65535 set below would come back as -1 if pixels were taken as signed.
  for (std::size_t k = 0; k < image.size(); ++k) image[k] = static_cast<float>((k * 37) % 65536);
  image[5] = 65535.0f;
  const HDR h = full_header(nx, ny, ydoy_time(2003, 123, 3723456));
  const std::string file = path("c2m0_2003_123_010203.nic");
  zelk_nic_write(file, image, nx, ny, h);

  const ReadResult r = read_frame(file);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(r.file, file);
  EXPECT_EQ(r.nx, nx);
  EXPECT_EQ(r.ny, ny);
  EXPECT_EQ(r.nbytes, 2);
  EXPECT_EQ(r.factor, 1.0f);
  for (std::size_t k = 0; k < image.size(); ++k) ASSERT_EQ(r.frame[k], image[k]) << k;
  for (int s = 1; s <= HDR__SLOTS; ++s) {
    SCOPED_TRACE(s);
    // These slots hold text. Its bytes seen as a double might be a NaN, which is unequal even to
    // itself, so they are compared as bytes after the loop.
    if (s >= 80 && s <= 94) continue;
    if (!carried(s)) {
      EXPECT_EQ(r.hdr.slot(s), 0.0);
    } else if (s == HDR_RA || s == HDR_DEC || s == HDR_ANGLE || (s >= 26 && s <= 31) ||
               s == HDR_ATTITUDE || s == HDR_CCD_TEMP) {
      // These fields are stored in single precision, so the expected value goes through float as
      // well.
      EXPECT_EQ(r.hdr.slot(s), static_cast<double>(static_cast<float>(h.slot(s))));
    } else {
      EXPECT_EQ(r.hdr.slot(s), h.slot(s));
    }
  }
  // Slots count from 1, so slot 80 is at index 79, and 120 bytes are the 15 doubles of slots 80 to
  // 94.
  EXPECT_EQ(std::memcmp(r.hdr.v.data() + 79, h.v.data() + 79, 120), 0);
  EXPECT_EQ(zelk_hdr_get_str(HDR_L1A_FILE, r.hdr), zelk_hdr_get_str(HDR_L1A_FILE, h));

  FrameSelection selection;
  HDROK hdrok{};
  out_.clear();
  // A frame that reads back without any message can still be rejected: with empty options the
  // selection asks for pedestal and dark current, and this header offers none.
  EXPECT_FALSE(selection.zelk_frm_ok("", "c2m0_2003_123_010203", r.hdr, hdrok, 0));
  EXPECT_NE(out_.find("no pedestal and dark current available"), std::string::npos) << out_;
}

TEST_F(NicFrameTest, CompressedNicFrameIsReadAndLeavesNoCopy) {
  HDR h = full_header(318, 64, ydoy_time(2003, 123, 0));
  h.slot(HDR_MODE) = 2;
  std::vector<float> image(318 * 64);
  // A row has 318 pixels and 318 % 251 is 67, so neighbouring rows differ and a slip by a whole
  // row would be noticed.
  for (std::size_t k = 0; k < image.size(); ++k) image[k] = static_cast<float>(k % 251);
  const std::string plain = path("plain.nic");
  zelk_nic_write(plain, image, 318, 64, h);
  const std::vector<unsigned char> bytes = read_bytes(plain);
  const std::string file = path("c2m2_2003_123_000000.nic.gz");
  gzFile gz = gzopen(file.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size()));
  // Closing writes out what zlib still holds back; the file is complete only after this.
  gzclose(gz);

  const ReadResult r = read_frame(file);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.file, file);
  // The buffer has room for the largest frame, so only its first 318 * 64 = 20352 values belong to
  // this image.
  EXPECT_EQ(std::vector<float>(r.frame.begin(), r.frame.begin() + 318 * 64), image);
  EXPECT_TRUE(std::filesystem::is_empty(db_.root() + "/temp"));  // decompressed in memory
}

TEST_F(NicFrameTest, MissingSizeEntriesAreFixedWithAWarning) {
  struct Case {
    const char* what;
    int slot;
  };
  const Case cases[] = {{"flag slot 9", 9}, {"width", HDR_NX}, {"height", HDR_NY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HDR h = full_header(318, 64, ydoy_time(2003, 123, 0));
    h.slot(HDR_MODE) = 2;
    // Only the header entry is cleared. The size records in front of the image still say 318 x 64,
    // and the reader can restore the entries from them.
    h.slot(c.slot) = 0;
    h.slot(HDR_N_DATA) = 0;
    const std::string file = path("c2m2_2003_123_000000.nic");
    zelk_nic_write(file, std::vector<float>(318 * 64, 9.0f), 318, 64, h);
    out_.clear();
    const ReadResult r = read_frame(file);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(out_,
              say_format("frm_read", "W", "c2m2_2003_123_000000", "fixed frame size entries"));
    EXPECT_EQ(r.hdr.slot(9), 1.0);
    EXPECT_EQ(r.hdr.slot(HDR_NX), 318.0);
    EXPECT_EQ(r.hdr.slot(HDR_NY), 64.0);
    EXPECT_EQ(r.hdr.slot(HDR_N_DATA), 318.0 * 64.0);
  }
}

TEST_F(NicFrameTest, HeadroomFramesAreScaledLikeFitsFrames) {
  // Camera 1, mode 1, headroom flag set: columns 11 and 632 doubled, then all divided by 0.75.
  HDR h = full_header(636, 128, ydoy_time(2004, 10, 0));
  h.slot(HDR_CAMERA) = 1;
  h.slot(HDR_MODE) = 1;
  h.slot(HDR_HEADROOM) = 1;
  const std::string file = path("c1m1_2004_010_000000.nic");
  zelk_nic_write(file, std::vector<float>(636 * 128, 3.0f), 636, 128, h);
  const ReadResult r = read_frame(file);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.factor, 0.75f);
  EXPECT_EQ(r.frame[0], 3.0f / 0.75f);
  // Index 10 is column 11 of the first row, and 636 + 631 is column 632 of the second. A plain
  // pixel becomes 3 / 0.75 = 4, a doubled one 8.
  EXPECT_EQ(r.frame[10], 3.0f * 2.0f / 0.75f);
  EXPECT_EQ(r.frame[636 + 631], 3.0f * 2.0f / 0.75f);
}

// A NIC frame that cannot be read, a wrong size for its mode among them, is skipped: the
// frame reader names it with the reason, nothing stops, and nothing of it is kept.
TEST_F(NicFrameTest, FramesThatCannotBeReadAreSkippedWithTheirReason) {
  // The message is a regular expression, so literal brackets in it are escaped. The capacity is
  // the buffer size passed to the reader, and make writes the bad file.
  struct Case {
    const char* what;
    const char* message;
    int capacity;
    void (*make)(const std::string& file);
  };
  // Static, so that the lambdas in the table can use it without a capture; with a capture they
  // would not convert to the plain function pointer in Case.
  static const auto header_bytes = [](const std::string& file, int offset, double value) {
    std::vector<unsigned char> b = read_bytes(file);
    std::int16_t nx, ny;
    std::memcpy(&nx, b.data(), 2);
    std::memcpy(&ny, b.data() + 2, 2);
    // Skips the 6 size bytes, the 2-byte pixels and the first 3 trailer bytes. For 318 x 64 the
    // header starts at 6 + 40704 + 3 = 40713, and the start time lies at 40737.
    std::memcpy(b.data() + 6 + 2 * nx * ny + 3 + offset, &value, 8);
    write_bytes(file, b);
  };
  static const auto sized = [](const std::string& file, int nx, int ny) {
    HDR h = full_header(nx, ny, ydoy_time(2003, 1, 0));
    h.slot(HDR_MODE) = 2;
    zelk_nic_write(file, std::vector<float>(static_cast<std::size_t>(nx) * ny, 1.0f), nx, ny, h);
  };
  static const auto good = [](const std::string& file) { sized(file, 318, 64); };
  // A capacity of 100000 exceeds even 636 * 128 = 81408 pixels, so the wrong sizes fail on their
  // mode and not on the buffer. Only the first row has a buffer that is too small.
  const Case cases[] = {
      {"image larger than the buffer", "array not big enough", 5, good},
      {"mode 2 frame of 300 x 60", "image 300 x 60 does not fit\n.*mode 2 \\(318 x 64\\)", 100000,
       [](const std::string& f) { sized(f, 300, 60); }},
      {"mode 2 frame of the mode 1 size", "image 636 x 128 does not fit", 100000,
       [](const std::string& f) { sized(f, 636, 128); }},
      {"empty mode 2 frame", "image 0 x 0 does not fit", 100000,
       [](const std::string& f) { sized(f, 0, 0); }},
      {"file ends inside the image", "file ends at pixel 5 of 6", 100,
       [](const std::string& f) {
         write_raw(f, 3, 2, 2, {1, 2, 3, 4}, {});
       }},
      {"file ends before the size records", "file ends before image size", 100,
       [](const std::string& f) {
         // Four bytes hold two of the three size records.
         write_bytes(f, {3, 0, 2, 0});
       }},
      {"4-byte pixels", "pixels of 4 bytes \\(2 bytes only\\)", 100,
       [](const std::string& f) {
         // The two 16-bit values fill the one 4-byte pixel exactly, so the file is long enough and
         // the pixel size alone is the reason.
         write_raw(f, 1, 1, 4, {1, 2}, {});
       }},
      {"single-precision pixels", "pixels of -4 bytes", 100,
       [](const std::string& f) {
         write_raw(f, 1, 1, -4, {1, 2}, {});
       }},
      {"negative size", "negative image size -2 x -3", 100,
       [](const std::string& f) {
         // The product of the two negative sizes is 6 and six pixels follow, so a check of the
         // pixel count alone would let this file pass.
         write_raw(f, -2, -3, 2, {1, 2, 3, 4, 5, 6}, {});
       }},
      {"start time one second off", "inconsistent start_ut in 2003_001_000000", 100000,
       [](const std::string& f) {
         good(f);
         // Start and end move together, which keeps the exposure at 4 s and leaves the start time
         // as the only contradiction.
         header_bytes(f, OFF_START, 94651201.0);
         header_bytes(f, OFF_END, 94651205.0);
       }},
      {"start time rounding up", "inconsistent start_ut", 100000,
       [](const std::string& f) {
         good(f);
         header_bytes(f, OFF_START, 94651200.5);
       }},
      {"Julian Date off", "inconsistent julian date in 2003_001_000000", 100000,
       [](const std::string& f) {
         good(f);
         // The next double above the right value is already refused: unlike the start time, the
         // Julian Date gets no tolerance.
         header_bytes(f, OFF_JD, std::nextafter(2452640.5, 3.0e6));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = path("c1m2_2003_001_000000.nic");
    c.make(file);
    // Drops the text of earlier steps, so the search below sees only the messages of this read.
    out_.clear();
    const ReadResult r = read_frame(file, c.capacity);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(std::regex_search(
        out_, std::regex("%frm_read-W-c1m2_2003_001_000000, frame skipped: cannot be read\n"
                         "-frm_read-W-c1m2_2003_001_000000, " + std::string(c.message))))
        << out_;
    EXPECT_EQ(r.nx + r.ny + r.nbytes, 0);
    for (int k = 1; k <= HDR__SLOTS; ++k) ASSERT_EQ(r.hdr.slot(k), 0.0) << "slot " << k;
    // The image held -1 before the read, so zeros throughout prove that the whole buffer is
    // cleared, even beyond the capacity passed in and after some pixels were already read.
    EXPECT_EQ(std::count(r.frame.begin(), r.frame.end(), 0.0f),
              static_cast<long>(r.frame.size()));
  }
}

}  // namespace
}  // namespace zelk
