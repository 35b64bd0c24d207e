#include "fits/fits_file.h"

#include <fitsio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/messages.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class FitsFileTest : public testing::Test {
 protected:
  // The process id separates runs going on at the same time, and the test name separates tests
  // within one run. The folder is emptied first because process ids are reused: files left by a
  // killed run would make a create without overwrite fail.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zelk_fits_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Three HDUs: a 3 x 2 float primary with keywords, a 2 x 2 int32 and a 4-value byte image.
  void write_sample(const std::string& file, bool overwrite = false) {
    // The constructor's text is the name that appears in the stop messages, as in
    // "%frm_read-E-fts" in the death tests below.
    FitsFile f("test_write");
    f.create(file, overwrite);
    // The fastest axis comes first: {3, 2} means rows of 3 pixels, 2 of them, which gives the 6
    // values written below.
    f.create_image(FITS_FLOAT_IMG, {3, 2});
    // Keywords go into the current HDU, here the primary, so all of them must be written before
    // the next create_image starts a new one.
    f.write_key("NAME", "c2cal_2003_100_000000", "pattern name");
    f.write_key("FRAME_NR", 4711);
    f.write_key("DARK_VAL", 12.375);
    f.write_key("CCD_TEMP", true);
    f.write_key_fixed("CRPIX2", 600.5, 2, "pole row");
    // Each value is a sum of a few powers of two, so it survives the trip through decimal header
    // text and can be compared with EXPECT_EQ.
    const double quat[4] = {0.5, -0.5, 0.25, 0.625};
    f.write_keys("QUAT", 1, 4, quat);
    const std::string frames[2] = {"c2m1_a", "c2m1_b"};
    f.write_keys("FRAME", 1, 2, frames);
    const float image[6] = {1.5f, -2.0f, 3.25f, 4.0f, 1e30f, -7.0f};
    f.write_image(image, 6);
    f.create_image(FITS_LONG_IMG, {2, 2});
    const std::int32_t ints[4] = {-2147483647, 0, 7, 2147483647};
    f.write_image(ints, 4);
    f.create_image(FITS_BYTE_IMG, {4});
    const std::uint8_t bytes[4] = {0, 1, 127, 255};
    f.write_image(bytes, 4);
    f.close();
  }

  void check_sample(const std::string& file) {
    FitsFile f("test_read");
    f.open_read(file);
    check_sample(f);
  }

  // The sample on an open file (from disk or from memory).
  void check_sample(FitsFile& f) {
    EXPECT_EQ(f.hdu_count(), 3);
    FitsImageInfo info = f.image_info();
    EXPECT_EQ(info.bitpix, FITS_FLOAT_IMG);
    EXPECT_EQ(info.naxis, 2);
    EXPECT_EQ(info.naxes[0], 3);
    EXPECT_EQ(info.naxes[1], 2);
    EXPECT_EQ(info.values(), 6);
    std::string name;
    int nr = 0;
    double dark = 0, crpix = 0;
    float darkf = 0;
    bool temp = false;
    f.read_key("NAME", name);
    f.read_key("FRAME_NR", nr);
    f.read_key("DARK_VAL", dark);
    f.read_key("DARK_VAL", darkf);
    f.read_key("CCD_TEMP", temp);
    f.read_key("CRPIX2", crpix);
    EXPECT_EQ(name, "c2cal_2003_100_000000");
    EXPECT_EQ(nr, 4711);
    EXPECT_EQ(dark, 12.375);
    EXPECT_EQ(darkf, 12.375f);
    EXPECT_TRUE(temp);
    EXPECT_EQ(crpix, 600.5);
    double quat[4] = {};
    EXPECT_EQ(f.read_keys("QUAT", 1, 4, quat), 4);
    EXPECT_EQ(quat[0], 0.5);
    EXPECT_EQ(quat[3], 0.625);
    std::string frames[25];
    EXPECT_EQ(f.read_keys("FRAME", 1, 25, frames), 2);
    EXPECT_EQ(frames[1], "c2m1_b");
    float image[6] = {};
    EXPECT_EQ(f.read_image(image, 6), 6);
    EXPECT_EQ(image[0], 1.5f);
    EXPECT_EQ(image[4], 1e30f);
    EXPECT_EQ(image[5], -7.0f);
    f.move_to_hdu(2);
    EXPECT_EQ(f.image_info().bitpix, FITS_LONG_IMG);
    std::int32_t ints[4] = {};
    EXPECT_EQ(f.read_image(ints, 4), 4);
    EXPECT_EQ(ints[0], -2147483647);
    EXPECT_EQ(ints[3], 2147483647);
    f.move_to_hdu(3);
    std::uint8_t bytes[4] = {};
    EXPECT_EQ(f.read_image(bytes, 4), 4);
    EXPECT_EQ(bytes[3], 255);
    f.close();
    EXPECT_FALSE(f.is_open());
  }

  fs::path dir_;
};

// The library's error stack must be empty after a handled failure.
bool error_stack_empty() {
  // fits_read_errmsg takes the oldest message off the stack and returns 0 when there is none. A
  // failed check therefore also removes one message.
  char text[FLEN_ERRMSG];
  return fits_read_errmsg(text) == 0;
}

TEST_F(FitsFileTest, WritesAndReadsBackEveryKindOfValue) {
  write_sample(path("a.fts"));
  check_sample(path("a.fts"));
}

TEST_F(FitsFileTest, WritesGzipForGzNameAndReadsIt) {
  write_sample(path("a.fts.gz"));
  std::ifstream in(path("a.fts.gz"), std::ios::binary);
  // Reading the sample back would not show whether it was compressed at all, so the two signature
  // bytes that start a gzip stream are checked directly.
  unsigned char magic[2] = {};
  in.read(reinterpret_cast<char*>(magic), 2);
  EXPECT_EQ(magic[0], 0x1f);
  EXPECT_EQ(magic[1], 0x8b);
  check_sample(path("a.fts.gz"));
}

TEST_F(FitsFileTest, ReadsAFileGzippedElsewhere) {
  write_sample(path("plain.fts"));
  std::ifstream in(path("plain.fts"), std::ios::binary);
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function instead of a vector.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  gzFile gz = gzopen(path("copy.fts.gz").c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  // gzwrite returns the number of uncompressed bytes it took, or 0 on an error, so the count is
  // compared with the size of the plain file.
  ASSERT_EQ(gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size())),
            static_cast<int>(bytes.size()));
  // gzclose writes out the remaining data and the gzip trailer, so it has to come before the copy
  // is read.
  gzclose(gz);
  check_sample(path("copy.fts.gz"));
}

// The library picks its decompression by a ".Z" anywhere in the name; a gzip file in a folder
// whose name holds ".Z" (as random temporary folders do one time in 62) must still read.
TEST_F(FitsFileTest, ReadsGzipInAFolderWhoseNameHoldsDotZ) {
  for (const char* folder : {"run.Zeta", "a.Z", "x.Z.y"}) {
    SCOPED_TRACE(folder);
    fs::create_directories(dir_ / folder);
    const std::string file = (dir_ / folder / "a.fts.gz").string();
    write_sample(file);
    check_sample(file);
    FitsFile f("test_read");
    EXPECT_EQ(f.try_open_read(file), 0);
  }
}

// A gzip file cut short ends in compressed data, whose last four bytes the library takes for the
// uncompressed size and allocates before it decompresses: up to 4 GB, or 4 GB more when the claim
// is below the compressed size (read as a size beyond 4 GB). Such claims are refused.
TEST_F(FitsFileTest, GzipWhoseSizeFieldIsNotPlausibleIsRefused) {
  struct Case {
    const char* folder;
    std::uint32_t claim;
  };
  // A FITS file is made of 2880-byte blocks, so a claim of 348 bytes cannot be true. The last
  // claim is one byte more than 1 GiB. The large claim is tried in two folders, one of them with
  // ".Z" in its name, since that name changes how the library decompresses.
  for (const Case& c : {Case{"plain", 4160388914u}, Case{"run.Zeta", 4160388914u},
                        Case{"small", 348u}, Case{"over", (std::uint32_t{1} << 30) + 1}}) {
    SCOPED_TRACE(c.folder);
    fs::create_directories(dir_ / c.folder);
    const std::string file = (dir_ / c.folder / "a.fts.gz").string();
    write_sample(file);
    {
      // The inner block closes the stream, so the changed bytes are in the file before it is
      // opened for reading.
      std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
      io.seekp(-4, std::ios::end);
      // The gzip size field is stored low byte first: 348 is 0x15C and becomes the bytes 5C 01 00
      // 00.
      const char claim[4] = {char(c.claim & 0xff), char(c.claim >> 8 & 0xff),
                             char(c.claim >> 16 & 0xff), char(c.claim >> 24)};
      io.write(claim, 4);
    }
    FitsFile f("test_read");
    EXPECT_EQ(f.try_open_read(file), FITS_GZIP_TOO_LARGE);
    EXPECT_FALSE(f.is_open());
  }
  EXPECT_EQ(FitsFile::status_text(FITS_GZIP_TOO_LARGE), "gzip size field not plausible");
}

std::vector<std::uint8_t> file_bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes of a file open in memory read as the file does, plain or gzip-compressed.
TEST_F(FitsFileTest, MemoryFileReadsAsTheFileOnDisk) {
  for (const char* name : {"a.fts", "a.fts.gz"}) {
    SCOPED_TRACE(name);
    write_sample(path(name));
    const std::vector<std::uint8_t> bytes = file_bytes(path(name));
    FitsFile f("test_read");
    f.open_memory(path(name), bytes);
    check_sample(f);
    EXPECT_TRUE(error_stack_empty());
  }
}

// Bytes cut short or damaged: refused with a status, never read past their end (the library's
// memory driver reads what the header promises; a fuzz target found the overflow). A file cut
// inside a header block reads that block as padded with zeros, as far as the header goes.
TEST_F(FitsFileTest, MemoryFileCutShortOrDamagedIsRefused) {
  write_sample(path("a.fts"));
  write_sample(path("a.fts.gz"));
  const std::vector<std::uint8_t> plain = file_bytes(path("a.fts"));
  const std::vector<std::uint8_t> gz = file_bytes(path("a.fts.gz"));
  ASSERT_EQ(plain.size(), 6u * 2880);
  std::vector<std::uint8_t> damaged = gz;
  damaged[gz.size() / 2] ^= 0xff;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int open_status;   // of try_open_memory
    int image_status;  // of the primary image's read, when it opened
  };
  const Case cases[] = {
      {"empty", {}, -1, 0},
      // The data block cut after 10 bytes: read as padded with zeros (the image is 24 bytes).
      {"primary data block cut in the middle",
       std::vector<std::uint8_t>(plain.begin(), plain.begin() + 2880 + 10), 0, 0},
      {"primary header only", std::vector<std::uint8_t>(plain.begin(), plain.begin() + 2880), 0,
       END_OF_FILE},
      {"gzip cut short", std::vector<std::uint8_t>(gz.begin(), gz.begin() + gz.size() / 2),
       DATA_DECOMPRESSION_ERR, 0},
      {"gzip damaged", damaged, DATA_DECOMPRESSION_ERR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FitsFile f("test_read");
    const int status = f.try_open_memory("cut.fts", c.bytes);
    if (c.open_status == -1) {
      EXPECT_NE(status, 0);
    } else {
      EXPECT_EQ(status, c.open_status);
    }
    EXPECT_TRUE(error_stack_empty());
    if (status != 0) {
      EXPECT_FALSE(f.is_open());
      continue;
    }
    float image[6] = {};
    long long count = -1;
    EXPECT_EQ(f.try_read_image(image, 6, count), c.image_status);
    EXPECT_EQ(count, c.image_status == 0 ? 6 : 0);
    if (c.image_status == 0) {
      EXPECT_EQ(image[1], -2.0f);
      EXPECT_EQ(image[5], 0.0f);
    }
  }
}

TEST_F(FitsFileTest, MissingKeywordIsReturnedToTheCallerAndLeavesNoMessages) {
  write_sample(path("a.fts"));
  FitsFile f("frm_read");
  f.open_read(path("a.fts"));
  // The start value -1 shows that a missing keyword leaves the caller's variable as it was.
  double version = -1;
  EXPECT_EQ(f.try_read_key("VERSION", version), FITS_KEY_NOT_FOUND);
  EXPECT_EQ(version, -1);
  EXPECT_TRUE(error_stack_empty());
  int nr = 0;
  EXPECT_EQ(f.try_read_key("FRAME_NR", nr), 0);
  EXPECT_EQ(nr, 4711);
  // A gap ends the leading run of indexed keywords; values after it are still read.
  f.close();
  {
    FitsFile w("test_write");
    w.create(path("a.fts"), true);
    // An axis of length 0 gives a header without pixels, enough for a test of keywords alone.
    w.create_image(FITS_FLOAT_IMG, {0});
    w.write_key("SUN1", 1.0);
    w.write_key("SUN3", 3.0);
    w.close();
  }
  f.open_read(path("a.fts"));
  double sun[3] = {0, -9, 0};
  // SUN1 is found, SUN2 is missing and SUN3 is found: the count is 1, yet sun[2] is filled and
  // sun[1] keeps its -9. The count alone does not tell which later elements were read.
  EXPECT_EQ(f.read_keys("SUN", 1, 3, sun), 1);
  EXPECT_EQ(sun[1], -9);
  EXPECT_EQ(sun[2], 3.0);
  EXPECT_TRUE(error_stack_empty());
}

TEST_F(FitsFileTest, MissingRequiredKeywordStopsWithTheErrorStack) {
  write_sample(path("a.fts"));
  // The child flushes stdout before dup2 so that text buffered earlier does not end up in stderr,
  // where the pattern is matched.
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        ::dup2(2, 1);
        FitsFile f("frm_read");
        f.open_read(path("a.fts"));
        int exposure = 0;
        f.read_key("EXPOSURE", exposure);
      },
      testing::ExitedWithCode(2), "EXPOSURE(.|\n)*%frm_read-E-fts, end of error stack");
}

TEST_F(FitsFileTest, ImageLargerThanTheBufferIsRefused) {
  write_sample(path("a.fts"));
  FitsFile f("cal_read");
  f.open_read(path("a.fts"));
  // The array holds all 6 values although the first call is told 5. A write to any element, even
  // the one past the stated size, would replace a 9.
  float buffer[6] = {9, 9, 9, 9, 9, 9};
  long long count = -1;
  EXPECT_EQ(f.try_read_image(buffer, 5, count), FITS_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 0);
  for (float v : buffer) EXPECT_EQ(v, 9.0f);
  EXPECT_TRUE(error_stack_empty());
  EXPECT_EQ(f.try_read_image(buffer, 6, count), 0);
  EXPECT_EQ(count, 6);
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        ::dup2(2, 1);
        f.read_image(buffer, 5);
      },
      testing::ExitedWithCode(2), "exceeds the buffer of 5(.|\n)*%cal_read-E-fts");
}

// The 2 x 2 image holds 4 values and 5 are offered.
TEST_F(FitsFileTest, WritingMoreValuesThanTheImageHoldsStops) {
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        ::dup2(2, 1);
        FitsFile f("qorm_fts");
        f.create(path("w.fts"));
        f.create_image(FITS_FLOAT_IMG, {2, 2});
        const float v[5] = {};
        f.write_image(v, 5);
      },
      testing::ExitedWithCode(2), "cannot write 5 values(.|\n)*%qorm_fts-E-fts");
}

// The file's name is shown whole however long its folder's path: the file lies in a folder of a
// 60-character name, so that its path never fits one message line whatever the temporary
// folder is, and the stack breaks it after a "/" (the folder and the name each stay whole).
TEST_F(FitsFileTest, NonFitsFileStopsWithTheErrorStack) {
  const std::string folder(60, 'f');
  fs::create_directories(path(folder));
  const std::string file = path(folder + "/notes.fts");
  std::ofstream(file) << "this is not a FITS file\n";
  FitsFile f("frm_read");
  EXPECT_NE(f.try_open_read(file), 0);
  EXPECT_FALSE(f.is_open());
  EXPECT_TRUE(error_stack_empty());
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        ::dup2(2, 1);
        f.open_read(file);
      },
      testing::ExitedWithCode(2),
      "%say_fts-I-.*error code [0-9]+(.|\n)*%\\.\\.\\. fts, could not open [^\n]*\n"
      "(.|\n)*%\\.\\.\\. fts, [^\n]*" + folder +
          "/(notes\\.fts|\n%\\.\\.\\. fts, notes\\.fts)\n(.|\n)*"
          "%frm_read-E-fts, end of error stack");
}

// A FIFO, a device or a directory under the name is refused before it is opened: the open
// returns at once (it runs in a child that an alarm would end, should it wait for a writer) with
// FITS_NOT_REGULAR and no message left; the plain form stops naming the kind and the file. A
// symbolic link to a regular file is followed.
TEST_F(FitsFileTest, SpecialFilesAreRefusedBeforeTheyAreOpened) {
  write_sample(path("a.fts"));
  fs::create_symlink(path("a.fts"), path("link.fts"));
  check_sample(path("link.fts"));
  ASSERT_EQ(::mkfifo(path("fifo.fts").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", path("null.fts"));
  fs::create_directories(path("folder.fts"));
  struct Case {
    const char* name;
    const char* kind;
  } cases[] = {{"fifo.fts", "FIFO"}, {"null.fts", "character device"},
               {"folder.fts", "directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(c.name);
    EXPECT_EXIT(
        {
          ::alarm(60);
          FitsFile f("frm_read");
          const int status = f.try_open_read(file);
          std::exit(status == FITS_NOT_REGULAR && !f.is_open() && error_stack_empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
          ::alarm(60);
          std::fflush(stdout);
          ::dup2(2, 1);
          FitsFile f("cal_read");
          f.open_read(file);
        },
        testing::ExitedWithCode(2),
        std::string("error code 9004\n(.|\n)*not a regular file \\(") + c.kind +
            "\\)(.|\n)*" + c.name + "\n(.|\n)*%cal_read-E-fts, end of error stack");
  }
  EXPECT_EQ(FitsFile::status_text(FITS_NOT_REGULAR), "not a regular file");
}

// Bytes kept by the caller open in place when they are whole FITS blocks, and read as the file
// does; a part block is refused (the library's memory driver reads whole blocks).
TEST_F(FitsFileTest, MemoryFileInPlaceNeedsWholeBlocks) {
  write_sample(path("a.fts"));
  const std::vector<std::uint8_t> bytes = file_bytes(path("a.fts"));
  ASSERT_EQ(bytes.size() % 2880, 0u);
  {
    FitsFile f("test_read");
    ASSERT_EQ(f.try_open_memory_in_place("a[2]", bytes), 0);  // the name is no HDU choice
    check_sample(f);
  }
  FitsFile f("test_read");
  EXPECT_EQ(f.try_open_memory_in_place("a", std::span(bytes).first(bytes.size() - 1)),
            FILE_NOT_OPENED);
  EXPECT_FALSE(f.is_open());
  EXPECT_TRUE(error_stack_empty());
}

TEST_F(FitsFileTest, OverwritesOnlyWhenAsked) {
  write_sample(path("a.fts"));
  FitsFile f("qorm_fts");
  EXPECT_NE(f.try_create(path("a.fts")), 0);
  EXPECT_FALSE(f.is_open());
  EXPECT_TRUE(error_stack_empty());
  check_sample(path("a.fts"));  // untouched
  // The same object is used again, so a refused create must leave it ready for another one.
  EXPECT_EQ(f.try_create(path("a.fts"), true), 0);
  f.create_image(FITS_BYTE_IMG, {1});
  f.close();
  FitsFile r("test_read");
  r.open_read(path("a.fts"));
  // One HDU instead of the sample's three shows that the old file was replaced, not added to.
  EXPECT_EQ(r.hdu_count(), 1);
}

TEST_F(FitsFileTest, NamesAreTakenLiterally) {
  struct Case {
    const char* name;
  } cases[] = {{"a.fts[1]"}, {"b.fts(tmpl.fts)"}, {"!c.fts"}, {"mem://d"}, {"-"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FitsFile f("qorm_fts");
    EXPECT_EQ(f.try_create(c.name[0] == '-' || c.name[0] == 'm' ? c.name : path(c.name)),
              FITS_NAME_REFUSED);
    EXPECT_FALSE(f.is_open());
  }
  EXPECT_TRUE(fs::is_empty(dir_));
  // Opening does not apply filters: "[1]" is part of the file name, which does not exist.
  write_sample(path("a.fts"));
  FitsFile f("frm_read");
  EXPECT_NE(f.try_open_read(path("a.fts") + "[1]"), 0);
  EXPECT_FALSE(f.is_open());
}

TEST_F(FitsFileTest, DestructorClosesAndMoveTransfersTheHandle) {
  {
    FitsFile f("test_write");
    f.create(path("d.fts"));
    f.create_image(FITS_LONG_IMG, {1});
    const std::int32_t v = 42;
    f.write_image(&v, 1);
    // The handle now belongs to g alone. At the end of the block g is destroyed first and closes
    // the file, then f is destroyed without a handle.
    FitsFile g(std::move(f));
    EXPECT_FALSE(f.is_open());
    EXPECT_TRUE(g.is_open());
  }  // g closes the file here
  FitsFile r("test_read");
  r.open_read(path("d.fts"));
  std::int32_t v = 0;
  EXPECT_EQ(r.read_image(&v, 1), 1);
  EXPECT_EQ(v, 42);
}

// Integer keywords are converted by us, not by the library, whose integer conversion writes
// past a message buffer on a long text value (the process died by SIGABRT). Every value form
// the library accepts keeps its meaning; anything else is a status, never a crash.
TEST_F(FitsFileTest, IntegerKeywordValuesReadOrFailCleanly) {
  struct Case {
    const char* what;
    std::string value;  // the value field as it stands in the card (columns 11-80)
    int status;
    int expect;
  };
  // A card has 80 columns and the value starts in column 11, which leaves 70. Two quotes take 2 of
  // them, so 68 letters are the longest quoted text. The unterminated case has one quote and 69
  // letters.
  const std::string long_text(68, 'A');
  // On failure the expected value is -99, which v holds before the call, so a failed read must not
  // touch it. The smallest integer is written as -2147483647 - 1 because 2147483648 does not fit
  // an int.
  const Case cases[] = {
      {"integer", "                  12", 0, 12},
      {"negative", "-7", 0, -7},
      {"plus sign", "+7", 0, 7},
      {"largest", "2147483647", 0, 2147483647},
      {"smallest", "-2147483648", 0, -2147483647 - 1},
      {"fraction truncated", "2.7", 0, 2},
      {"negative fraction truncated", "-2.7", 0, -2},
      {"Fortran exponent", "1.0D2", 0, 100},
      {"quoted number", "'12'", 0, 12},
      {"logical true", "T", 0, 1},
      {"logical false", "F", 0, 0},
      {"one past the largest", "2147483648", NUM_OVERFLOW, -99},
      {"far beyond", "99999999999999999999999", NUM_OVERFLOW, -99},
      {"exponent beyond", "1e400", NUM_OVERFLOW, -99},
      {"short text", "'x'", BAD_INTKEY, -99},
      {"text of 30 letters", "'" + std::string(30, 'A') + "'", BAD_INTKEY, -99},
      {"long quoted digits", "'" + std::string(68, '1') + "'", BAD_INTKEY, -99},
      {"long unterminated text", "'" + std::string(69, 'A'), BAD_INTKEY, -99},
      {"letters", "abc", BAD_INTKEY, -99},
      {"two signs", "--1", BAD_INTKEY, -99},
      {"lone point", ".", BAD_INTKEY, -99},
      {"blank value", "", VALUE_UNDEFINED, -99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = path("int.fts");
    fs::remove(file);
    int status = 0;
    fitsfile* w = nullptr;
    // The card is written with CFITSIO directly so that malformed values reach the file as they
    // stand. The create and write calls do nothing once status is nonzero, so one check after
    // closing covers them all.
    fits_create_file(&w, file.c_str(), &status);
    fits_create_img(w, BYTE_IMG, 0, nullptr, &status);
    std::string card = "CAMERA  = " + c.value;
    // Pads the card with blanks to its full width; the empty value thus becomes a blank field,
    // which reads as VALUE_UNDEFINED.
    card.resize(80, ' ');
    fits_write_record(w, card.c_str(), &status);
    fits_close_file(w, &status);
    ASSERT_EQ(status, 0);

    FitsFile f("test");
    f.open_read(file);
    int v = -99;
    EXPECT_EQ(f.try_read_key("CAMERA", v), c.status);
    EXPECT_EQ(v, c.expect);
    EXPECT_TRUE(error_stack_empty());
  }
  // The plain form stops the run with the keyword named (exit status 2, not an abort).
  {
    const std::string file = path("int.fts");
    fs::remove(file);
    int status = 0;
    fitsfile* w = nullptr;
    fits_create_file(&w, file.c_str(), &status);
    fits_create_img(w, BYTE_IMG, 0, nullptr, &status);
    std::string card = "CAMERA  = '" + long_text;
    card.resize(80, ' ');
    fits_write_record(w, card.c_str(), &status);
    fits_close_file(w, &status);
    ASSERT_EQ(status, 0);
  }
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        ::dup2(2, 1);
        FitsFile f("frm_read");
        f.open_read(path("int.fts"));
        int camera = 0;
        f.read_key("CAMERA", camera);
      },
      testing::ExitedWithCode(2), "keyword CAMERA: not an integer(.|\n)*%frm_read-E-fts");
}

}  // namespace
}  // namespace zelk
