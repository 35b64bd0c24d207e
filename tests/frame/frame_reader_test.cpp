#include "frame/frame_reader.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fits/fits_file.h"
#include "frame/frame_fixture.h"
#include "frame/gzip_bomb.h"
#include "frame/nic_frame.h"
#include "sim/nic_writer.h"
#include "os/open_file.h"
#include "support/messages.h"
#include "support/text.h"
#include "time/time_text.h"

namespace zelk {
namespace {

using test::FrameDatabase;
using test::FrameSpec;
using test::frame_pixel;
using test::messages_to_stderr;

// The same open mode is used for each read made through read_frame.
constexpr int NIC_MODE = OPEN__NAMED | OPEN__ONCE | OPEN__ASGIVEN | OPEN__QUIET;
// Bit 17 of the FLAGS word, added to a case's flags to mark a frame as taken with headroom.
constexpr int HEADROOM = 1 << 17;

// Holds the outputs of one read. The image buffer starts at -1, which tells values never written
// from the zeros that a skipped frame leaves.
struct ReadResult {
  bool ok = false;
  std::string file;
  int nx = 0, ny = 0, nbytes = 0;
  float factor = 0.0f;
  HDR hdr;
  std::vector<float> frame = std::vector<float>(FRM__VALUES, -1.0f);
};

// Reads a frame with the dark-current keyword choice SDARK (DARK_CUR by default).
ReadResult read_frame(const std::string& name, int SDARK = -1) {
  ReadResult r;
  r.file = name;
  r.hdr.v.fill(99.0);
  FrameDrives drives;  // read afresh: the drives of the database in use
  FrameReader reader(drives);
  r.ok = reader.zelk_frm_read(NIC_MODE, r.file, FRM__VALUES, SDARK, r.nx, r.ny, r.nbytes, r.frame,
                              r.hdr, r.factor);
  return r;
}

// Reads a frame from the bytes of its file with the in-memory entry point.
ReadResult read_frame_memory(const std::string& name, const std::string& bytes,
                             int capacity = FRM__VALUES) {
  ReadResult r;
  r.file = name;
  r.hdr.v.fill(99.0);
  FrameDrives drives;  // not used: nothing is looked for
  FrameReader reader(drives);
  r.ok = reader.zelk_frm_read_memory(
      name, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, capacity, -1,
      r.nx, r.ny, r.nbytes, r.frame, r.hdr, r.factor);
  return r;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bit for bit: the header record and every value of the image buffer.
void expect_same_frame(const ReadResult& a, const ReadResult& b) {
  EXPECT_EQ(a.ok, b.ok);
  EXPECT_EQ(a.nx, b.nx);
  EXPECT_EQ(a.ny, b.ny);
  EXPECT_EQ(a.nbytes, b.nbytes);
  EXPECT_EQ(a.factor, b.factor);
  EXPECT_EQ(std::memcmp(a.hdr.v.data(), b.hdr.v.data(), sizeof(double) * a.hdr.v.size()), 0);
  EXPECT_EQ(std::memcmp(a.frame.data(), b.frame.data(), sizeof(float) * a.frame.size()), 0);
}

// Each test gets its own fixture object, hence its own database and message text. out_ refers to a
// member of capture_, so capture_ has to stay declared before it.
class FrameReaderTest : public ::testing::Test {
 protected:
  FrameDatabase db_;
  // Messages of the test, captured for its whole life (released on every path).
  SayCapture capture_;
  std::string& out_ = capture_.text;
};

TEST_F(FrameReaderTest, BareNameIsLookedForOnTheSecondSetFirstThenTheMainSet) {
  FrameSpec s;
  s.camera = 2;
  s.mode = 1;
  s.time = "2003_123_010203";
  // The 3 in the low bits is expected back in HDR_ROI_MAP and bit 19 in slot 42. Bit 17 is not
  // set, so HDR_HEADROOM must be 0 and the factor 1.
  s.flags = (1 << 12) | 3 | (1 << 19);
  // The frame exists only on the main set here, so finding it by its bare name proves that the
  // search goes on after the second set has nothing.
  db_.add_frame(s, 1, 'B');
  ReadResult r = read_frame("c2m1_2003_123_010203");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.nx, 636);
  EXPECT_EQ(r.ny, 128);
  // The size is negative for floating-point values, as FITS does with BITPIX: -4 bytes here goes
  // with -32 bits.
  EXPECT_EQ(r.nbytes, -4);
  EXPECT_EQ(r.factor, 1.0f);
  for (long k = 0; k < 636 * 128; ++k) ASSERT_EQ(r.frame[k], frame_pixel(k)) << k;
  EXPECT_EQ(r.frame[636 * 128], -1.0f);  // nothing written past the image

  const HDR& h = r.hdr;
  EXPECT_EQ(h.slot(HDR_BITPIX), -32);
  EXPECT_EQ(h.slot(HDR_NX), 636);
  EXPECT_EQ(h.slot(HDR_NY), 128);
  EXPECT_EQ(h.slot(HDR_FRAME_NR), 4711);
  EXPECT_EQ(h.slot(HDR_CAMERA), 2);
  EXPECT_EQ(h.slot(HDR_ROI_MAP), 3);
  EXPECT_EQ(h.slot(HDR_MODE), 1);
  EXPECT_EQ(h.slot(HDR_N_DATA), 636 * 128);
  EXPECT_EQ(ctime2str("ZELK", zelk_hdr_time(h)), "2003_123_010203");
  EXPECT_EQ(h.slot(HDR_EXPOSURE), 4);
  EXPECT_EQ(h.slot(HDR_DEC), -30.5);
  EXPECT_EQ(h.slot(HDR_QUAT + 3), 0.5);         // QUAT4
  EXPECT_EQ(h.slot(HDR_SUN + 2), 2.375);        // SUN3
  EXPECT_EQ(h.slot(HDR_VENUS), 4.125);          // VENUS1
  EXPECT_EQ(h.slot(HDR_OBS_FRAM), 11);
  EXPECT_EQ(h.slot(HDR_CR_HITS), 15);
  EXPECT_EQ(h.slot(HDR_CCD_TEMP), -40.25);
  EXPECT_EQ(h.slot(HDR_SHUTTER), 1);
  EXPECT_EQ(h.slot(42), 1);                     // FLAGS bit 19
  EXPECT_EQ(h.slot(HDR_PEDDARK_GOOD), 1);
  EXPECT_EQ(h.slot(HDR_HEADROOM), 0);
  EXPECT_EQ(h.slot(HDR_PEDESTAL), 200.5);
  EXPECT_EQ(h.slot(HDR_DARK_CUR), 5.0);
  EXPECT_EQ(h.slot(HDR_DARK_AVE), 4.5);
  EXPECT_EQ(h.slot(HDR_N_PIXDIF), 27);
  EXPECT_EQ(h.slot(HDR_PIXDIF), 29.5);
  // Text is kept in the header record at a fixed width, so the expected value is brought to the
  // same width, 24 or 60, before comparing.
  EXPECT_EQ(zelk_hdr_get_str(73, h), field("c1m0_2003_100_000000", 24));
  EXPECT_EQ(zelk_hdr_get_str(76, h), field("orb_c1m0", 24));
  EXPECT_EQ(h.slot(HDR_VERSION), 2.0);
  EXPECT_EQ(zelk_hdr_get_str(80, h), field("tlm_file_name", 60));
  EXPECT_EQ(zelk_hdr_get_str(81, h), field("l1a_file_name", 60));
  EXPECT_EQ(h.slot(HDR_L1A_PNTR), 31);

  // The same frame on the second set's drive is preferred.
  s.dark_cur = 6.0;
  db_.add_frame(s, 1, 'C');
  EXPECT_EQ(read_frame("c2m1_2003_123_010203.fts.gz").hdr.slot(HDR_DARK_CUR), 6.0);
  // A name with a directory is used as it is.
  const std::string full = db_.frame_dir(s, 1, 'B') + "/" + s.name();
  EXPECT_EQ(read_frame(full).hdr.slot(HDR_DARK_CUR), 5.0);
  // With a directory but no extension, the whole name gets ".fts.gz".
  const std::string no_extension = db_.frame_dir(s, 1, 'B') + "/c2m1_2003_123_010203";
  EXPECT_EQ(read_frame(no_extension).hdr.slot(HDR_DARK_CUR), 5.0);
  EXPECT_EQ(read_frame(no_extension + ".").hdr.slot(HDR_DARK_CUR), 5.0);
}

TEST_F(FrameReaderTest, MissingDarkAverageAndVersionHaveFallbacks) {
  FrameSpec s;
  s.omit = {"DARK_AVE", "VERSION"};
  // An unusual value, so that the dark average can be recognised as taken from it when DARK_AVE is
  // absent. A missing VERSION gives -1.
  s.bad_data = 8.25;
  const ReadResult r = read_frame(db_.add_frame(s));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.hdr.slot(HDR_DARK_AVE), 8.25);
  EXPECT_EQ(r.hdr.slot(HDR_VERSION), -1.0);
}

TEST_F(FrameReaderTest, SdarkChoosesTheDarkCurrentKeyword) {
  FrameSpec s;
  // Without DARK_CUR in the file the value can only come from the chosen keyword, with the number
  // written in three digits: 3 selects SDARK003 and its 3.25, 10 selects SDARK010 and its 10.25.
  s.omit = {"DARK_CUR"};
  const std::string path = db_.add_frame(s);
  struct Case {
    int n;
    bool accepted;
    double dark;
  };
  for (const Case& c : {Case{3, true, 3.25}, Case{10, true, 10.25}}) {
    SCOPED_TRACE(c.n);
    out_.clear();
    EXPECT_EQ(zelk_frm_read_check_sdark(c.n), c.accepted);
    EXPECT_NE(out_.find("%frm_read_set_sdark-W-SDARK" + std::string(c.n == 3 ? "003" : "010") +
                        ", dark current keyword"),
              std::string::npos)
        << out_;
    EXPECT_EQ(read_frame(path, c.n).hdr.slot(HDR_DARK_CUR), c.dark);
  }
  EXPECT_FALSE(zelk_frm_read_check_sdark(4));
  EXPECT_FALSE(zelk_frm_sdark_valid(4));
  // -1 stands for the normal DARK_CUR keyword: it is valid and, unlike a real SDARK choice, gives
  // no message.
  out_.clear();
  EXPECT_TRUE(zelk_frm_read_check_sdark(-1));
  EXPECT_TRUE(out_.empty());
  EXPECT_TRUE(zelk_frm_sdark_valid(-1));
}

TEST_F(FrameReaderTest, HeadroomCorrection) {
  // Describes the expected arithmetic of a case. Column numbers count from 1, and the steps apply
  // in the order of the fields: column fix, division, multiplication. Only the division appears in
  // the returned factor, so a frame that is just halved still reports 1.
  struct Case {
    const char* what;
    int camera, mode, flags;
    const char* time;
    int fixed_cols[2];  // columns multiplied by PIXFIX (0: none)
    float divide;       // 0.75 or 1
    float multiply;     // after the division
    float factor;
    bool reported;
  };
  const int open = (1 << 12) | 3;
  // The fixed columns follow the width of the mode: 21 and 1264 of 1272 in mode 0, 11 and 632 of
  // 636 in mode 1, 6 and 316 of 318 in mode 2. For camera 3 in a mask period the columns are fixed
  // but nothing is divided. The last three rows have no headroom flag: strictly between 14:00 and
  // 17:00 on 2003 day 353 the division is made all the same, and a message reports it.
  const Case cases[] = {
      {"camera 1 mode 1 headroom", 1, 1, open | HEADROOM, "2004_100_000000", {11, 632}, 0.75f,
       1.0f, 0.75f, false},
      {"camera 3 mode 0 in a mask period", 3, 0, open | HEADROOM, "2007_001_000000",
       {21, 1264}, 1.0f, 2.0f, 1.0f, false},
      {"camera 3 mode 1 in a mask period", 3, 1, open | HEADROOM, "2007_001_000000",
       {11, 632}, 1.0f, 1.0f, 1.0f, false},
      {"camera 1 mode 2 headroom", 1, 2, open | HEADROOM, "2004_100_000000", {6, 316}, 0.75f,
       1.0f, 0.75f, false},
      {"camera 3 mode 1 after 2005 day 55", 3, 1, open, "2005_060_000000", {0, 0}, 1.0f, 0.5f,
       1.0f, false},
      {"camera 3 mode 1 headroom outside mask periods", 3, 1, open | HEADROOM,
       "2005_060_000000", {11, 632}, 0.75f, 0.5f, 0.75f, false},
      {"anomalous headroom window", 1, 0, open, "2003_353_150000", {0, 0}, 0.75f, 1.0f, 0.75f,
       true},
      {"window start excluded", 1, 0, open, "2003_353_140000", {0, 0}, 1.0f, 1.0f, 1.0f, false},
      {"window end excluded", 1, 0, open, "2003_353_170000", {0, 0}, 1.0f, 1.0f, 1.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameSpec s;
    s.camera = c.camera;
    s.mode = c.mode;
    s.flags = c.flags;
    s.time = c.time;
    // A message left from an earlier case would otherwise count as reported by this one.
    out_.clear();
    const ReadResult r = read_frame(db_.add_frame(s));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.factor, c.factor);
    EXPECT_EQ(out_.find("anomalous headroom application?") != std::string::npos, c.reported)
        << out_;
    const int nx = s.width();
    long mismatches = 0;
    // Recomputes each value in float and compares exactly, so the operations must stay in the
    // reader's order; another order could round differently. In the camera 3 case with both steps,
    // a value of 12 outside the fixed columns becomes 12 / 0.75 = 16, then 16 * 0.5 = 8.
    for (long k = 0; k < static_cast<long>(nx) * s.height(); ++k) {
      float v = frame_pixel(k);
      // k counts from 0 and columns from 1: in mode 1, k = 646 is the second row's column 646 %
      // 636 + 1 = 11, a fixed one.
      const int col = static_cast<int>(k % nx) + 1;
      if (col == c.fixed_cols[0] || col == c.fixed_cols[1]) v *= PIXFIX[c.mode];
      if (c.divide != 1.0f) v /= c.divide;
      if (c.multiply != 1.0f) v *= c.multiply;
      // Mismatches are all counted, but only the first four are listed, so a wrong image does not
      // flood the log.
      if (r.frame[k] != v && ++mismatches < 5) ADD_FAILURE() << "value " << k;
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST_F(FrameReaderTest, SixteenBitFramesKeepTheirValues) {
  FrameSpec s;
  s.mode = 2;
  // CFITSIO stores unsigned 16-bit images as BITPIX 16 with an offset in BZERO. The header slot
  // therefore shows 16, and the values must come back with the offset applied.
  s.bitpix = USHORT_IMG;
  const ReadResult r = read_frame(db_.add_frame(s));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.nbytes, 2);
  EXPECT_EQ(r.hdr.slot(HDR_BITPIX), 16);
  for (long k = 0; k < 318 * 64; ++k) ASSERT_EQ(r.frame[k], frame_pixel(k)) << k;
}

TEST_F(FrameReaderTest, MissingNicFrameIsNotRead) {
  ReadResult r = read_frame("/some/where/c1m0_2003_123_010203.nic");
  EXPECT_FALSE(r.ok);
}

// Checks the mask lookup alone, without a file. Ids 0 and 1 use different periods: 2008_051_040000
// is in none for id 0 but in one for id 1. Without headroom no mask is active even inside a
// period.
TEST(FrameMask, CameraThreeMaskPeriods) {
  struct Case {
    int id;
    const char* time;
    int headroom;
    int active;
    const char* mask_time;
    float fmask;
  };
  const Case cases[] = {
      {0, "2006_032_120000", 1, 0, "", 1.0f},
      {1, "2006_032_120000", 1, 1, "2005_342_000000", 1.0f / 1.02f},
      {1, "2006_032_120000", 0, 0, "", 1.0f},
      {0, "2006_033_235959", 1, 1, "2005_342_000000", 1.0f / 1.02f},  // bounds included
      {0, "2007_099_150000", 1, 1, "2006_334_000000", 1.0f / 1.057f},  // first row wins
      {0, "2008_051_040000", 1, 0, "", 1.0f},
      {1, "2008_051_040000", 1, 1, "2008_023_000000", 1.0f / 1.08f},
      {0, "2030_001_000000", 1, 1, "2008_226_000000", 1.0f / 1.08f},
      {2, "2030_001_000000", 1, 0, "", 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.time) + " id " + std::to_string(c.id));
    // Both outputs start with wrong values because they must also be set when no mask is active:
    // the time to an empty field of 15 characters and the factor to 1.
    std::string mask_time = "junk";
    float fmask = 0.0f;
    EXPECT_EQ(zelk_frm_c3mask_active(c.id, c.time, c.headroom, mask_time, fmask), c.active);
    EXPECT_EQ(mask_time, field(c.mask_time, 15));
    EXPECT_EQ(fmask, c.fmask);
  }
}

// A frame that cannot be read is skipped: false, a warning that names the file and says why
// (with the library's text), and nothing of it left in the header record, the size or the
// image buffer (all filled with other values before the read), so nothing reaches the next
// frame. The run goes on.
TEST_F(FrameReaderTest, FramesThatCannotBeReadAreSkippedWithTheirReason) {
  struct Case {
    const char* what;
    std::string (*make)(const FrameDatabase&);
    const char* reason;  // regular expression over the captured messages
  };
  static const auto frame = [](const FrameDatabase& db, FrameSpec s) { return db.add_frame(s); };
  // A frame with keywords left out and cards written as they stand.
  static const auto keys = [](std::set<std::string> omit, std::vector<std::string> cards) {
    FrameSpec s;
    s.omit = std::move(omit);
    s.cards = std::move(cards);
    return s;
  };
  // A frame of `mode` with an image of nx x ny (no image when both are 0).
  static const auto sized = [](int mode, int nx, int ny) {
    FrameSpec s;
    s.mode = mode;
    s.nx = nx;
    s.ny = ny;
    s.no_image = nx == 0 && ny == 0;
    return s;
  };
  const Case cases[] = {
      {"missing file", [](const FrameDatabase&) { return std::string("c1m0_2003_123_010203"); },
       "c1m0_2003_123_010203, frame skipped: cannot be read\n.*cannot be opened\n"
       ".*No such file or directory"},
      {"not FITS",
       [](const FrameDatabase& db) {
         const std::string name = db.root() + "/c1m0_2003_123_010203.fts.gz";
         FrameDatabase::write_bytes(name, std::string(4000, 'x'));
         return name;
       },
       "c1m0_2003_123_010203, frame skipped[\\s\\S]*cannot be opened\n.*status 252"},
      {"broken gzip",
       [](const FrameDatabase& db) {
         const std::string name = db.root() + "/c1m0_2003_123_010203.fts.gz";
         FrameDatabase::write_bytes(name,
                                    std::string("\x1f\x8b\x08\x00", 4) + std::string(500, 'q'));
         return name;
       },
       "c1m0_2003_123_010203, frame skipped[\\s\\S]*cannot be decompressed\n"
       ".*gzip data damaged\n.*invalid"},
      {"truncated gzip",
       [](const FrameDatabase& db) {
         const std::string name = db.add_frame(FrameSpec{});
         std::filesystem::resize_file(name, std::filesystem::file_size(name) / 2);
         return name;
       },
       "c1m0_2003_123_010203, frame skipped"},
      {"truncated FITS",
       [](const FrameDatabase& db) {
         const std::string name = db.root() + "/c1m0_2003_123_010203.fts";
         test::write_test_frame(name, FrameSpec{});
         std::filesystem::resize_file(name, 2880 * 3);
         return name;
       },
       "c1m0_2003_123_010203, frame skipped[\\s\\S]*image\n.*status"},
      {"missing keyword",
       [](const FrameDatabase& db) { return frame(db, keys({"QUAT3"}, {})); },
       "frame skipped[\\s\\S]*keyword QUAT3\n.*keyword not found in header \\(status 202\\)"},
      {"missing BZERO",
       [](const FrameDatabase& db) { return frame(db, keys({"BZERO"}, {})); },
       "keyword BZERO"},
      {"long unterminated text in CAMERA",
       [](const FrameDatabase& db) {
         return frame(db, keys({"CAMERA"}, {"CAMERA  = '" + std::string(69, 'A')}));
       },
       "keyword CAMERA\n.*keyword value not integer \\(status 403\\)"},
      {"TIME that is no time",
       [](const FrameDatabase& db) {
         return frame(db, keys({"TIME"}, {"TIME    = '2003_1x3_010203'"}));
       },
       "keyword TIME: not a time YYYY_DOY_hhmmss"},
      {"MODE 3",
       [](const FrameDatabase& db) {
         return frame(db, keys({"MODE"}, {"MODE    = 3"}));
       },
       "MODE 3 is not 0, 1 or 2"},
      {"mode 2 frame of 300 x 60",
       [](const FrameDatabase& db) { return frame(db, sized(2, 300, 60)); },
       "c1m2_2003_123_010203, frame skipped: cannot be read\n"
       ".*image 300 x 60 does not fit\n.*mode 2 \\(318 x 64\\)"},
      {"mode 2 frame of the mode 1 size",
       [](const FrameDatabase& db) { return frame(db, sized(2, 636, 128)); },
       "image 636 x 128 does not fit\n.*mode 2 \\(318 x 64\\)"},
      {"mode 2 frame without image",
       [](const FrameDatabase& db) { return frame(db, sized(2, 0, 0)); },
       "image 0 x 0 \\(NAXIS 0\\) does not fit\n.*mode 2 \\(318 x 64\\)"},
      {"image wider than the buffer",
       [](const FrameDatabase& db) { return frame(db, sized(0, 1273, 2)); },
       "image 1273 x 2 does not fit\n.*mode 0 \\(1272 x 256\\)"},
      {"image with more values than the buffer",
       [](const FrameDatabase& db) { return frame(db, sized(0, 1272, 257)); },
       "image 1272 x 257 does not fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    out_.clear();
    FrameDatabase db;
    const ReadResult r = read_frame(c.make(db));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(std::regex_search(out_, std::regex("%frm_read-W-"))) << out_;
    EXPECT_TRUE(std::regex_search(out_, std::regex(c.reason))) << out_;
    EXPECT_EQ(r.nx, 0);
    EXPECT_EQ(r.ny, 0);
    EXPECT_EQ(r.nbytes, 0);
    for (int k = 1; k <= HDR__SLOTS; ++k) ASSERT_EQ(r.hdr.slot(k), 0.0) << "slot " << k;
    EXPECT_EQ(std::count(r.frame.begin(), r.frame.end(), 0.0f),
              static_cast<long>(r.frame.size()));
  }
}

// A FIFO, a device or a directory under a frame's name is skipped with the kind named, at once:
// each read runs in a child that an alarm would end, should it wait for a writer. A symbolic
// link to a frame file is read as the file, and a FIFO under the second set's name does not
// hide the frame of the main set.
TEST_F(FrameReaderTest, SpecialFilesUnderAFrameNameAreSkippedAtOnce) {
  namespace fs = std::filesystem;
  FrameSpec s;
  const std::string real = db_.add_frame(s);
  const std::string link = db_.frame_dir(s) + "/c1m0_2003_123_010207.fts.gz";
  fs::create_symlink(real, link);
  expect_same_frame(read_frame(real), read_frame(link));
  EXPECT_TRUE(read_frame(link).ok);

  const std::string dir = db_.frame_dir(s);
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
    const char* kind;
  };
  const Case cases[] = {
      {"c1m0_2003_123_010211.fts.gz",
       [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "FIFO"},
      {"c1m0_2003_123_010215.fts",
       [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "FIFO"},
      {"c1m0_2003_123_010219.nic",
       [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "FIFO"},
      {"c1m0_2003_123_010223.fts.gz",
       [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, "character device"},
      {"c1m0_2003_123_010227.fts.gz", [](const std::string& p) { fs::create_directory(p); },
       "directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    c.make(path);
    const std::string stem = std::string(c.name).substr(0, 20);
    EXPECT_EXIT(
        {
          ::alarm(60);
          out_.clear();
          const ReadResult r = read_frame(path);
          std::fputs(out_.c_str(), stderr);
          std::exit(r.ok ? 1 : 0);
        },
        testing::ExitedWithCode(0),
        "%frm_read-W-" + stem + ", frame skipped: cannot be read\n.*cannot be opened\n.*" +
            "not a regular file \\(" + c.kind + "\\)");
  }

  // The bare name: a FIFO on the second set's drive, the frame on the main set's.
  FrameSpec t;
  t.time = "2003_123_020000";
  const std::string main_set = db_.add_frame(t, 1, 'B');
  const std::string second_set = db_.frame_dir(t, 1, 'C') + "/" + t.name();
  fs::create_directories(db_.frame_dir(t, 1, 'C'));
  ASSERT_EQ(::mkfifo(second_set.c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        ::alarm(60);
        const ReadResult r = read_frame("c1m0_2003_123_020000");
        std::exit(r.ok && r.hdr.slot(HDR_CAMERA) == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The most a frame file may decompress to is its mode's image at 8 bytes a value in whole
// blocks plus the header room; the mode comes from the name.
TEST(FrameBound, ModeOfTheNameSetsTheBound) {
  EXPECT_EQ(zelk_frm_fits_bound(0), 1036800u + 905u * 2880u);  // 1272 x 256 x 8 = 904.5 blocks
  EXPECT_EQ(zelk_frm_fits_bound(1), 1036800u + 227u * 2880u);  // 636 x 128 x 8 = 226.1 blocks
  EXPECT_EQ(zelk_frm_fits_bound(2), 1036800u + 57u * 2880u);   // 318 x 64 x 8 = 56.5 blocks
  EXPECT_EQ(zelk_frm_fits_bound(7), zelk_frm_fits_bound(0));
  struct Case {
    const char* name;
    std::size_t bound;
  } cases[] = {
      {"c2m2_2004_200_023750.fts.gz", zelk_frm_fits_bound(2)},
      {"/data/2004_200/c3/c3m1_2004_200_023750.fts", zelk_frm_fits_bound(1)},
      {"c2m2_2004_200_023750", zelk_frm_fits_bound(2)},
      {"c2m3_2004_200_023750.fts.gz", zelk_frm_fits_bound(0)},
      {"frame.fts.gz", zelk_frm_fits_bound(0)},
      {"c1m0_2003_001_000000.nic", 6 + 2 * 1000 + 512},
      {"c1m0_2003_001_000000.nic.gz", 6 + 2 * 1000 + 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zelk_frm_file_bound(c.name, 1000), c.bound);
  }
}

// A frame file whose content passes the bound of its mode is skipped with the bound named, the
// decompression stopped there; one that reaches the bound exactly is read. The content is a real
// mode 2 frame's header followed by zeros, made by streaming (gzip_bomb.h, checked against
// gzip -dc on a small one). The bomb of 4 GiB + 60 MB, whose size field claims 60 MB, is read in
// a child whose peak resident memory grows by far less than that.
TEST_F(FrameReaderTest, GzipFrameIsDecompressedNoFurtherThanItsModeAllows) {
  FrameSpec s;
  s.mode = 2;
  const std::string plain = db_.root() + "/plain.fts";
  test::write_test_frame(plain, s);
  const std::string header = test::fits_header_blocks(file_bytes(plain));
  ASSERT_FALSE(header.empty());
  const std::size_t bound = zelk_frm_fits_bound(2);

  // The bomb writer against an independent reference.
  const std::string small = db_.root() + "/small.gz";
  ASSERT_TRUE(test::write_gzip_bomb(small, header, 3 * (1 << 20) + 7));
  const std::string gzip_says = [&] {
    std::string out;
    FILE* p = ::popen(("gzip -dc '" + small + "'").c_str(), "r");
    char b[1 << 16];
    std::size_t n = 0;
    while (p != nullptr && (n = std::fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
    if (p != nullptr) ::pclose(p);
    return out;
  }();
  EXPECT_EQ(gzip_says, header + std::string(3 * (1 << 20) + 7, '\0'));

  const std::string dir = db_.frame_dir(s);
  std::filesystem::create_directories(dir);
  struct Case {
    const char* what;
    std::uint64_t zeros;  // after the header
    bool gzip;
    const char* says;  // "" when the frame is read
  };
  const Case cases[] = {
      {"gzip content of exactly the bound", bound - header.size(), true, ""},
      {"gzip content one byte past the bound", bound - header.size() + 1, true,
       "too large\n.*decompresses to more than 1200960 bytes\n.*the most a mode 2 frame can "
       "hold"},
      {"plain file one byte past the bound", bound - header.size() + 1, false,
       "too large\n.*holds more than 1200960 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir + "/" + s.name();
    if (c.gzip) {
      ASSERT_TRUE(test::write_gzip_bomb(file, header, c.zeros));
    } else {
      std::ofstream(file, std::ios::binary) << header << std::string(c.zeros, '\0');
    }
    out_.clear();
    const ReadResult r = read_frame(file);
    EXPECT_EQ(r.ok, *c.says == '\0') << out_;
    if (r.ok) {
      EXPECT_EQ(std::count(r.frame.begin(), r.frame.begin() + 318 * 64, 0.0f), 318 * 64);
    } else {
      EXPECT_TRUE(std::regex_search(out_, std::regex(std::string("frame skipped: cannot be "
                                                                 "read\n.*") + c.says)))
          << out_;
    }
    // The bytes in memory give the same.
    out_.clear();
    EXPECT_EQ(read_frame_memory(file, file_bytes(file)).ok, r.ok);
  }

  const std::string bomb = dir + "/" + s.name();
  constexpr std::uint64_t BOMB = (std::uint64_t{1} << 32) + 60000000;
  ASSERT_TRUE(test::write_gzip_bomb(bomb, header, BOMB - header.size()));
  EXPECT_LT(std::filesystem::file_size(bomb), 8u << 20);
  EXPECT_EXIT(
      {
        rusage before{};
        rusage after{};
        ::getrusage(RUSAGE_SELF, &before);
        const ReadResult r = read_frame(bomb);
        ::getrusage(RUSAGE_SELF, &after);
        const long grown_kb = after.ru_maxrss - before.ru_maxrss;
        std::fprintf(stderr, "%s\npeak grew by %ld kB\n", out_.c_str(), grown_kb);
        // 64 MB: a small fraction of the 4.3 GB the bomb holds, well above the bound.
        std::exit(!r.ok && grown_kb < 64 * 1024 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "decompresses to more than 1200960 bytes");
}

// The in-memory entry point gives exactly what the file path gives for the same bytes: result,
// sizes, factor, header record and image bit for bit, and the same messages. The cases cover
// every form (gzip, plain, NIC), frames that are skipped for their content, and a plain file whose
// last block is cut short, which both read as the library reads it from disk (filled up with
// zeros).
TEST_F(FrameReaderTest, MemoryEntryPointGivesWhatTheFileGives) {
  struct Case {
    const char* what;
    std::string (*make)(const FrameDatabase& db);
    int capacity;
    bool read;
  };
  static const auto with = [](const FrameDatabase& db, FrameSpec s) { return db.add_frame(s); };
  const Case cases[] = {
      {"gzip frame, mode 1, headroom",
       [](const FrameDatabase& db) {
         FrameSpec s;
         s.mode = 1;
         s.flags |= HEADROOM;
         return with(db, s);
       },
       FRM__VALUES, true},
      {"plain frame, 16 bits",
       [](const FrameDatabase& db) {
         FrameSpec s;
         s.mode = 2;
         s.bitpix = USHORT_IMG;
         const std::string f = db.root() + "/c1m2_2003_123_010203.fts";
         test::write_test_frame(f, s);
         return f;
       },
       FRM__VALUES, true},
      {"plain frame cut inside its last block",
       [](const FrameDatabase& db) {
         FrameSpec s;
         s.mode = 2;
         const std::string f = db.root() + "/c1m2_2003_123_010203.fts";
         test::write_test_frame(f, s);
         std::filesystem::resize_file(f, std::filesystem::file_size(f) - 1000);
         return f;
       },
       FRM__VALUES, true},
      {"keyword missing",
       [](const FrameDatabase& db) {
         FrameSpec s;
         s.omit = {"MOON2"};
         return with(db, s);
       },
       FRM__VALUES, false},
      {"gzip cut short",
       [](const FrameDatabase& db) {
         const std::string f = with(db, FrameSpec{});
         std::filesystem::resize_file(f, std::filesystem::file_size(f) - 9);
         return f;
       },
       FRM__VALUES, false},
      {"not FITS",
       [](const FrameDatabase& db) {
         const std::string f = db.root() + "/c1m0_2003_123_010203.fts.gz";
         FrameDatabase::write_bytes(f, "SIMPLE? no\n");
         return f;
       },
       FRM__VALUES, false},
      {"NIC frame, mode 2",
       [](const FrameDatabase& db) {
         const std::string f = db.root() + "/c2m2_2003_001_000000.nic";
         HDR h;
         h.slot(HDR_CAMERA) = 2;
         h.slot(HDR_MODE) = 2;
         h.slot(HDR_EXPOSURE) = 4;
         time2 t;
         std::int32_t y = 2003;
         time2 ydoy{1, 0};
         time2ydoy(1, t, y, ydoy);
         h.slot(HDR_TIME_DAY) = t.day;
         h.slot(HDR_TIME_OF_DAY) = t.tod;
         std::vector<float> image(318 * 64);
         for (std::size_t k = 0; k < image.size(); ++k) image[k] = float(k % 1000);
         zelk_nic_write(f, image, 318, 64, h);
         return f;
       },
       FRM__VALUES, true},
      {"NIC frame, gzip-compressed",
       [](const FrameDatabase& db) {
         const std::string nic = db.root() + "/c2m2_2003_001_000000.nic";
         HDR h;
         h.slot(HDR_MODE) = 2;
         h.slot(HDR_EXPOSURE) = 8;  // used, with a warning
         zelk_nic_write(nic, std::vector<float>(318 * 64, 7.0f), 318, 64, h);
         const std::string bytes = file_bytes(nic);
         gzFile g = gzopen((nic + ".gz").c_str(), "wb");
         gzwrite(g, bytes.data(), static_cast<unsigned>(bytes.size()));
         gzclose(g);
         return nic + ".gz";
       },
       FRM__VALUES, true},
      {"NIC frame larger than the capacity",
       [](const FrameDatabase& db) {
         const std::string f = db.root() + "/c2m2_2003_001_000000.nic";
         HDR h;
         h.slot(HDR_EXPOSURE) = 4;
         zelk_nic_write(f, std::vector<float>(318 * 64, 3.0f), 318, 64, h);
         return f;
       },
       1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameDatabase db;
    const std::string file = c.make(db);
    out_.clear();
    ReadResult from_file;
    from_file.file = file;
    from_file.hdr.v.fill(99.0);
    FrameReader reader(db.drives);
    from_file.ok = reader.zelk_frm_read(NIC_MODE, from_file.file, c.capacity, -1, from_file.nx,
                                        from_file.ny, from_file.nbytes, from_file.frame,
                                        from_file.hdr, from_file.factor);
    const std::string file_says = out_;
    out_.clear();
    const ReadResult from_memory = read_frame_memory(file, file_bytes(file), c.capacity);
    expect_same_frame(from_file, from_memory);
    EXPECT_EQ(out_, file_says);
    EXPECT_EQ(from_file.ok, c.read) << file_says;
  }

  // The cut plain frame reads as the library's disk driver reads it.
  FrameDatabase db;
  const std::string cut = cases[2].make(db);
  const ReadResult r = read_frame(cut);
  FitsFile f("test");
  ASSERT_EQ(f.try_open_read(cut), 0);
  std::vector<float> disk(318 * 64, -1.0f);
  long long n = 0;
  const int status = f.try_read_image(disk.data(), static_cast<long long>(disk.size()), n);
  EXPECT_EQ(r.ok, status == 0) << FitsFile::status_text(status);
  if (r.ok && status == 0) {
    EXPECT_EQ(std::memcmp(disk.data(), r.frame.data(), sizeof(float) * disk.size()), 0);
  }
}

}  // namespace
}  // namespace zelk
