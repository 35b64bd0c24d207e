// Test fixture: a fresh $EPHEM directory holding sgp/sat61574.txt, written by the test.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::test {

// Two element sets of a sun-synchronous orbit near 840 km (from tests/data/sgp4_reference.txt).
inline constexpr std::string_view SSO1_LINE1 =
    "1 61574U 03001A   03001.50000000  .00000012  00000-0  12345-4 0  9998";
inline constexpr std::string_view SSO1_LINE2 =
    "2 61574  98.7205 123.4567 0011234  87.6543 272.5432 14.20512345 12340";
inline constexpr std::string_view SSO2_LINE1 =
    "1 61574U 03001A   03345.12345678 -.00000021  00000-0  31000-5 0  9991";
inline constexpr std::string_view SSO2_LINE2 =
    "2 61574  98.7301  97.1000 0009876 301.2345  58.8765 14.20498765 12343";

// line1 with its epoch (columns 19-32) replaced by `epoch` (14 characters, YYDDD.DDDDDDDD).
inline std::string with_epoch(std::string_view line1, std::string_view epoch) {
  std::string s(line1.substr(0, 18));
  s += epoch;
  s += line1.substr(32);
  return s;
}

class EphemDirTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "zelk_ephem_XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    std::filesystem::create_directories(dir_ / "sgp");
    const char* old = getenv("EPHEM");
    had_ephem_ = old != nullptr;
    if (had_ephem_) old_ephem_ = old;
    setenv("EPHEM", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (had_ephem_) {
      setenv("EPHEM", old_ephem_.c_str(), 1);
    } else {
      unsetenv("EPHEM");
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Writes the element file: five header lines, `lines`, and the closing line when `end`.
  void write_elements(const std::vector<std::string>& lines, bool end = true) {
    std::ofstream out(dir_ / "sgp" / "sat61574.txt");
    for (int i = 1; i <= 5; ++i) out << "header line " << i << "\n";
    for (const std::string& l : lines) out << l << "\n";
    if (end) out << "<End of file>\n";
  }

  std::filesystem::path dir_;
  bool had_ephem_ = false;
  std::string old_ephem_;
};

}  // namespace zelk::test
