/*
 * Checks the decision whether a map may be written when its file may already exist. Small FITS
 * files, with or without a version, are written to a scratch folder. Each table row then compares
 * the returned decision, the exists flag and the message. A separate death test covers a file
 * whose version is needed but absent.
 */
#include "sky/existing_map.h"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "fits/fits_file.h"
#include "sky_map_fixture.h"
#include "support/messages.h"

namespace zelk::test {
namespace {

// A one-HDU map file at `path` (its folder made first), with ZELK_SKY when `version` is given.
void write_map_file(const std::string& path, std::optional<double> version) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FitsFile f("test");
  f.create(path, true);
  f.create_image(FITS_FLOAT_IMG, {1, 1});
  if (version) f.write_key("ZELK_SKY", *version);
  const float pixel = 0.0f;
  f.write_image(&pixel, 1);
  f.close();
}

// Messages name files by their last part, as the program's shortened names would, so that the
// long scratch folder does not cut the decision off the message line.
class ExistingMap : public ::testing::Test {
 protected:
  void SetUp() override {
    SayHooks hooks;
    hooks.shorten_file = [](std::string_view path) {
      return std::string(path.substr(path.rfind('/') + 1));
    };
    // Installing returns the hooks in force before, which TearDown puts back so later tests do not
    // inherit the shortening.
    saved_ = say_install_hooks(hooks);
  }
  void TearDown() override { say_install_hooks(saved_); }

 private:
  SayHooks saved_;
};

TEST_F(ExistingMap, Decision) {
  ScratchDir dir("existing");
  const std::string out = dir.str() + "/out";
  const std::string file = out + "/c2sky_2003_100_123456.fts.gz";
  write_map_file(file, 2.0);
  // Asking for this file's version would end the process, as the death test shows, so the
  // overwrite row passes only if the key is never read.
  const std::string unversioned = out + "/c3sky_2003_100_123456.fts.gz";
  write_map_file(unversioned, std::nullopt);
  struct Case {
    const char* what;
    std::string file;
    bool overwrite, check_version;
    double version;
    bool go, exists;
    const char* message;
  };
  // The stored version is 2.0 and only a strictly higher one replaces it: 2.1 goes, 2.0 and 1.5 do
  // not. A missing directory counts as existing, which blocks the write.
  const Case cases[] = {
      {"no file", out + "/c1sky_2003_100_123456.fts.gz", false, false, 1.0, true, false, ""},
      {"overwrite", file, true, false, 1.0, true, true, "exists -> overwrite"},
      {"overwrite wins over checkversion: the version is not read", unversioned, true, true,
       1.0, true, true, "exists -> overwrite"},
      {"exists", file, false, false, 9.0, false, true, "exists already"},
      {"same version", file, false, true, 2.0, false, true, "version exists"},
      {"older version", file, false, true, 1.5, false, true, "version exists"},
      {"higher version", file, false, true, 2.1, true, true, "replace low version"},
      {"wildcard", out + "/c2sky_*.fts.gz", false, true, 2.1, true, true,
       "replace low version"},
      {"missing directory", dir.str() + "/none/c2sky_2003_100_123456.fts.gz", false, false, 1.0,
       false, true, "exists already"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureMessages log;
    // Starts as the opposite of the expected value, so a call that leaves it unset fails.
    bool exists = !c.exists;
    EXPECT_EQ(zelk_qorm_go(c.overwrite, c.check_version, c.file, c.version, exists), c.go);
    EXPECT_EQ(exists, c.exists);
    if (*c.message) {
      EXPECT_NE(log.text.find(c.message), std::string::npos) << log.text;
    } else {
      EXPECT_TRUE(log.text.empty()) << log.text;
    }
  }
}

TEST(ExistingMapDeathTest, FileWithoutVersion) {
  ScratchDir dir("unversioned");
  const std::string file = dir.str() + "/c3sky_2003_100_123456.fts.gz";
  write_map_file(file, std::nullopt);
  bool exists = false;
  // The statement runs in a child process. Its stdout is joined to stderr because the death test
  // matches only stderr.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        zelk_qorm_go(false, true, file, 2.0, exists);
      },
      testing::ExitedWithCode(2), "qorm_go");
}

}  // namespace
}  // namespace zelk::test
