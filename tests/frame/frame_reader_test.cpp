/*
 * Writes small frame files, reads them back through zelk_frm_read, and compares image, header
 * slots, size and headroom factor with what was written. FrameDatabase supplies the files and
 * read_frame makes the call, filling the outputs with marker values first so that anything the
 * reader leaves alone can be seen. The fixture captures messages in out_, which tests clear before
 * a step whose messages they examine. Other tests cover the choice of dark-current keyword, the
 * camera 3 mask periods and the state left behind by a frame that cannot be read.
 */
#include "frame/frame_reader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/frame_fixture.h"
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
  // 99 in the slots shows whether the reader really sets them, also when it has to fall back on a
  // default or clear the record.
  r.hdr.v.fill(99.0);
  r.ok = zelk_frm_read(NIC_MODE, r.file, FRM__VALUES, SDARK, r.nx, r.ny, r.nbytes, r.frame,
                       r.hdr, r.factor);
  return r;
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
  // make is a plain function pointer, so the lambdas in the table must not capture anything. They
  // can still call the helpers below because those are static.
  struct Case {
    const char* what;
    std::string (*make)(const FrameDatabase&);
    const char* reason;  // regular expression over the captured messages
  };
  static const auto frame = [](const FrameDatabase& db, FrameSpec s) { return db.add_frame(s); };
  // A frame with keywords left out and cards written as they stand.
  static const auto keys = [](std::set<std::string> omit, std::vector<std::string> cards) {
    // A keyword to be replaced goes into both lists: omit drops the normal card and cards adds the
    // odd one, so the file does not hold it twice.
    FrameSpec s;
    s.omit = std::move(omit);
    s.cards = std::move(cards);
    return s;
  };
  // A frame of `mode` with an image of nx x ny (no image when both are 0).
  static const auto sized = [](int mode, int nx, int ny) {
    // The image size is set apart from the mode because the reader demands the size that belongs
    // to the mode: in mode 2 both 300 x 60 and 636 x 128 are refused, although either has fewer
    // values than a full mode 0 image.
    FrameSpec s;
    s.mode = mode;
    s.nx = nx;
    s.ny = ny;
    s.no_image = nx == 0 && ny == 0;
    return s;
  };
  // In these expressions a dot does not match a line end, so "\n.*" asks for text on the very next
  // line, while "[\\s\\S]*" may pass over several lines. The status numbers are those of CFITSIO.
  const Case cases[] = {
      {"missing file", [](const FrameDatabase&) { return std::string("c1m0_2003_123_010203"); },
       "c1m0_2003_123_010203, frame skipped: cannot be read\n.*cannot be opened\n"
       ".*could not open the named file \\(status 104\\)"},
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
         // The explicit length 4 keeps the zero byte, at which a string made from the bare literal
         // would end. The start looks like gzip, and the rest is no compressed data.
         FrameDatabase::write_bytes(name,
                                    std::string("\x1f\x8b\x08\x00", 4) + std::string(500, 'q'));
         return name;
       },
       "c1m0_2003_123_010203, frame skipped[\\s\\S]*cannot be opened"},
      {"truncated gzip",
       [](const FrameDatabase& db) {
         const std::string name = db.add_frame(FrameSpec{});
         // Half of a valid compressed file still starts correctly, so the damage shows only as it
         // is unpacked.
         std::filesystem::resize_file(name, std::filesystem::file_size(name) / 2);
         return name;
       },
       "c1m0_2003_123_010203, frame skipped"},
      {"truncated FITS",
       [](const FrameDatabase& db) {
         const std::string name = db.root() + "/c1m0_2003_123_010203.fts";
         test::write_test_frame(name, FrameSpec{});
         // FITS files consist of blocks of 2880 bytes. Keeping three of them, 8640 bytes, lets the
         // file open and the header be read, so that the failure comes at the image.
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
         // The 11 characters up to the quote and 69 letters fill the 80 characters of a FITS card,
         // leaving no room for a closing quote.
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
    // Several cases use the same frame name, so each gets a database of its own.
    FrameDatabase db;
    const ReadResult r = read_frame(c.make(db));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(std::regex_search(out_, std::regex("%frm_read-W-"))) << out_;
    EXPECT_TRUE(std::regex_search(out_, std::regex(c.reason))) << out_;
    EXPECT_EQ(r.nx, 0);
    EXPECT_EQ(r.ny, 0);
    EXPECT_EQ(r.nbytes, 0);
    // Slots count from 1, so the loop includes HDR__SLOTS itself.
    for (int k = 1; k <= HDR__SLOTS; ++k) ASSERT_EQ(r.hdr.slot(k), 0.0) << "slot " << k;
    EXPECT_EQ(std::count(r.frame.begin(), r.frame.end(), 0.0f),
              static_cast<long>(r.frame.size()));
  }
}

}  // namespace
}  // namespace zelk
