// Maps are reproduced bit for bit: a fixed short zelk_sim stretch (cosmic-ray hits, so that votes
// are rejected, and frames whose pixels share bins that had no node yet, so that nodes of the
// same name exist) gives a map whose decompressed bytes, DATE card blanked, have a known
// checksum; and the map made with one thread equals the map made with two.
//
// The reference checksums were made with the program before the pool and the sorts were sped up.
// A change that alters a map byte must say why in its commit message, and then the references
// are made again: run
//     ./build/test_app --gtest_filter='*MapReproduction*'
// and copy the checksum that the failing expectation prints (the "actual" value) into kCases.
#include <stdlib.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/map_bytes.h"
#include "app/run_program.h"
#include "app/sim_fixture.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* name;
  int camera, mode;
  const char* checksum;  // FNV-1a 64 of the decompressed map, DATE card blanked
};

constexpr Case kCases[] = {
    {"c2m2", 2, 2, "3cb60688957b8dac"},
    {"c3m1", 3, 1, "6659005d93e91baa"},
};

using test::gunzip;
using test::mask_date_cards;

std::string fnv1a64(const std::string& bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// Runs zelk_qorm over orbit 1030 with ZELK_THREADS=threads and returns the map's bytes,
// decompressed, DATE blanked.
std::string make_map(const Case& c, const fs::path& root, const char* threads) {
  const fs::path dest = root / (std::string("maps") + threads);
  fs::remove_all(dest);
  fs::create_directories(dest);
  setenv("ZELK_THREADS", threads, 1);
  const test::ProgramResult run = test::run_program(
      "zelk_qorm", {"-start_time=1030", "-stop_time=1031", "-camera=" + std::to_string(c.camera),
                    "-mode=" + std::to_string(c.mode), "-destination=" + dest.string(),
                    "-level=2", "-silent=0"});
  unsetenv("ZELK_THREADS");
  EXPECT_EQ(run.status, 1) << run.out;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dest)) files.push_back(e.path());
  EXPECT_EQ(files.size(), 1u);
  if (files.size() != 1) return {};
  std::string bytes = gunzip(files[0]);
  EXPECT_EQ(mask_date_cards(bytes), 1);
  return bytes;
}

class MapReproduction : public testing::TestWithParam<Case> {};

TEST_P(MapReproduction, ReferenceChecksumAndSameMapWithOneAndTwoThreads) {
  const Case& c = GetParam();
  const fs::path root = test::make_dir("map_repro", c.name);
  const test::ProgramResult sim = test::run_program(
      "zelk_sim", {root.string(), "camera=" + std::to_string(c.camera),
                   "mode=" + std::to_string(c.mode), "orbit=1030", "cadence=16",
                   "fraction=0.35,0.40", "cosmic=3", "seed=5"});
  ASSERT_EQ(sim.status, 0) << sim.out;
  test::export_environment(sim.out);

  const std::string one = make_map(c, root, "1");
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(fnv1a64(one), c.checksum) << "map of " << c.name << " changed";
  const std::string two = make_map(c, root, "2");
  EXPECT_TRUE(one == two) << "the maps of one and two threads differ";
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Maps, MapReproduction, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace zelk