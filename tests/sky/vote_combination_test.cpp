/*
 * Pins down, with small worked numbers, how a set of votes becomes one value and how finer sky
 * nodes map onto level-1 bins. The vote tests go through combine, which numbers the positions from
 * 1, clears badpix and passes everything to zelk_qorm_combine, so a case states just votes, flags
 * and options. A table covers rejection and the output types, and two further tests look at the
 * messages and at the exits on bad arguments. The node test works on names alone, apart from two
 * maps into which zelk_qorm_node2sky accumulates over successive calls.
 */
#include "sky/vote_combination.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sky/pixel_footprint.h"
#include "sky/sky_bin.h"
#include "sky_test_util.h"
#include "support/helper_thread.h"
#include "support/messages.h"
#include "support/missing_values.h"

namespace zelk {
namespace {

struct Result {
  std::int32_t kept;
  float value;
  // The rejected votes' share of the sum of all votes: 5000 rejected out of 5406 gives 5000 /
  // 5406. It is 0 when the votes sum to 0, where no share can be formed.
  float fraction;
};

// Combines votes whose positions are 1, 2, ... in the order given; counts rejections in badpix.
Result combine(std::int32_t type, const std::vector<float>& v, const std::vector<std::int8_t>& f,
               std::vector<std::int32_t>& badpix, bool keep = false, std::int32_t silent = 2) {
  std::vector<std::int32_t> pos(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) pos[i] = static_cast<std::int32_t>(i + 1);
  // One slot more than there are votes. It belongs to no position, so a count written one place
  // too far shows up when the whole vector is compared.
  badpix.assign(v.size() + 1, 0);
  Result r{};
  r.kept = zelk_qorm_combine(type, keep, silent, static_cast<std::int32_t>(v.size()), v.data(),
                             f.data(), pos.data(), r.value, r.fraction, badpix.data());
  return r;
}

TEST(VoteCombination, WorkedExamples) {
  const float bad = badr4();
  struct Case {
    const char* what;
    // Type 0 gives the mean of the kept votes and type 1 their vm. Types 4 and 5 divide
    // differently: for 10, 12, 14 the squares sum to 8, so type 4 gives sqrt(8 / 2) = 2 while type
    // 5 uses an rms of sqrt(8 / 3).
    std::int32_t type;
    bool keepglitch;
    std::vector<float> votes;
    // Bits that can be combined: 1 for near a star, 2 for a suspect c3 pixel, 3 for both.
    std::vector<std::int8_t> flags;
    std::int32_t kept;
    float value;
    float fraction;
    std::vector<std::int32_t> rejected;  // positions whose BADPIX count rises
  };
  // Of three kept votes vm is the middle one, of four the second smallest. Two votes given from
  // the start yield the larger, 1000, but two left after a rejection yield the smaller, -1000.
  // Near a star the upper limit is 3.3 * 100 = 330, which keeps 320 and drops 340; otherwise it is
  // 1.25 * 100 = 125 and drops both. Three star flags out of five select the wide limit, two do
  // not.
  const Case cases[] = {
      {"one vote", 0, false, {42.0f}, {0}, 1, 42.0f, 0.0f, {}},
      {"two votes, low one unflagged: both kept, vm 1000", 1, false, {10, 1000}, {0, 0}, 2, 1000.0f,
       0.0f, {}},
      {"two votes, low one a suspect c3 pixel: dropped", 1, false, {10, 1000}, {2, 0}, 1, 1000.0f,
       float(10.0 / 1010.0), {1}},
      {"glitch 5000 rejected, vm 101", 1, false, {103, 5000, 100, 102, 101}, {0, 0, 0, 0, 0}, 4,
       101.0f, float(5000.0 / 5406.0), {2}},
      {"glitch rejected, mean of the rest", 0, false, {103, 5000, 100, 102, 101}, {0, 0, 0, 0, 0}, 4,
       101.5f, float(5000.0 / 5406.0), {2}},
      {"keepglitch: mean of all five", 0, true, {103, 5000, 100, 102, 101}, {0, 0, 0, 0, 0}, 5,
       float(5406.0 / 5.0), 0.0f, {}},
      {"near a star: up to 3.3 vm kept", 0, false, {100, 100, 100, 320, 340}, {1, 1, 1, 0, 0}, 4,
       155.0f, float(340.0 / 960.0), {5}},
      {"not near a star: 1.25 vm", 0, false, {100, 100, 100, 320, 340}, {1, 1, 0, 0, 0}, 3, 100.0f,
       float(660.0 / 960.0), {4, 5}},
      {"votes summing to 0: fraction 0", 1, false, {-1000, 0, 1000}, {0, 0, 0}, 2, -1000.0f, 0.0f,
       {3}},
      {"type 2: mean / vm", 2, false, {10, 12, 14}, {0, 0, 0}, 3, 1.0f, 0.0f, {}},
      {"type 2: vm 0 gives no ratio", 2, false, {-1, 0, 4}, {0, 0, 0}, 3, bad, 0.0f, {}},
      {"type 3: mean - vm", 3, false, {10, 12, 17}, {0, 0, 0}, 3, 1.0f, 0.0f, {}},
      {"type 4: sample deviation about the mean", 4, false, {10, 12, 14}, {0, 0, 0}, 3, 2.0f, 0.0f,
       {}},
      {"type 4: one vote has none", 4, false, {10}, {0}, 1, bad, 0.0f, {}},
      {"type 5: vm / rms about vm", 5, false, {10, 12, 14}, {0, 0, 0}, 3,
       float(12.0 / std::sqrt(8.0 / 3.0)), 0.0f, {}},
      {"type 5: all kept votes equal vm", 5, false, {7, 7, 7}, {0, 0, 0}, 3, bad, 0.0f, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::int32_t> badpix;
    const Result r = combine(c.type, c.votes, c.flags, badpix, c.keepglitch);
    EXPECT_EQ(r.kept, c.kept);
    // The marker is tested exactly, since EXPECT_FLOAT_EQ would also accept values a few ulps away
    // from it.
    if (isbadr4(c.value)) {
      EXPECT_TRUE(isbadr4(r.value)) << r.value;
    } else {
      EXPECT_FLOAT_EQ(r.value, c.value);
    }
    EXPECT_FLOAT_EQ(r.fraction, c.fraction);
    std::vector<std::int32_t> expect(c.votes.size() + 1, 0);
    for (std::int32_t p : c.rejected) expect[p - 1] = 1;
    EXPECT_EQ(badpix, expect);
  }
}

TEST(VoteCombination, LowVotesDroppedAreReported) {
  std::string out;
  {
    SayCapture capture;
    std::vector<std::int32_t> badpix;
    combine(0, {10, 1000}, {2, 0}, badpix, false, 1);
    combine(0, {10, 1000, 1000}, {3, 1, 1}, badpix, false, 1);
    combine(0, {10, 1000}, {2, 0}, badpix, false, 2);  // silent 2: not reported
    combine(0, {100, 101, 5000}, {0, 0, 0}, badpix, false, 0);  // high glitch only: not reported
    out = capture.text;
  }
  EXPECT_EQ(out,
            "%qorm_combine-W-dropped, 1/2 really low votes\n"
            "%qorm_combine-W-drop, 1/3 really low votes near star\n");
}

TEST(VoteCombinationDeath, TooManyVotesAndUnknownType) {
  std::vector<float> v(1001, 1.0f);
  std::vector<std::int8_t> f(1001, 0);
  std::vector<std::int32_t> badpix;
  EXPECT_EXIT(combine(0, v, f, badpix), testing::ExitedWithCode(2), "");
  // Runs in the test process itself, so a known type that was refused would end the whole program
  // instead of failing one check.
  for (std::int32_t t = QORM__TYPE_MIN; t <= QORM__TYPE_MAX; ++t) zelk_qorm_check_type(t);
  EXPECT_EXIT(zelk_qorm_check_type(6), testing::ExitedWithCode(2), "");
  EXPECT_EXIT(zelk_qorm_check_type(-1), testing::ExitedWithCode(2), "");
}

// Names count through the equatorial map first, 3600 columns by 1200 rows = 4320000 bins at level
// 1, then the north and south polar maps of 800 by 800 = 640000 each. At level n both sides are n
// times as long, so the offsets grow by n * n, hence 4 * 4320000 at level 2.
TEST(Node2Sky, Level1BinOfFinerNodes) {
  // Level 1: the bin is the name itself, in all three maps.
  for (std::int32_t name : {1, 4320000, 4320001, 4960000, 4960001, 5600000}) {
    EXPECT_EQ(zelk_qorm_level1_bin(1, name), name);
  }
  // Level 2, north polar map: columns and rows 801, 802 all lie in level-1 bin (401, 401).
  const std::int32_t l1 = 4320000 + 400 * 800 + 401;
  std::vector<float> img(5600000, 0.0f), xmg(5600000, 0.0f);
  for (std::int32_t j : {801, 802}) {
    for (std::int32_t i : {801, 802}) {
      const std::int32_t name = 4 * 4320000 + (j - 1) * 1600 + i;
      EXPECT_EQ(zelk_qorm_level1_bin(2, name), l1);
    }
  }
  zelk_qorm_node2sky(2, 4 * 4320000 + 800 * 1600 + 801, 3.0f, img.data(), xmg.data());
  zelk_qorm_node2sky(2, 4 * 4320000 + 801 * 1600 + 802, 4.0f, img.data(), xmg.data());
  // img counts the nodes that fell into the bin and xmg sums their values, 3 + 4 = 7. Names start
  // at 1, so bin l1 is stored at l1 - 1.
  EXPECT_EQ(img[l1 - 1], 2.0f);
  EXPECT_EQ(xmg[l1 - 1], 7.0f);
  // The same bin of the south map, and the level-2 neighbours 800 and 803 fall outside it.
  EXPECT_EQ(zelk_qorm_level1_bin(2, 4 * 4320000 + 4 * 640000 + 800 * 1600 + 801), l1 + 640000);
  // Level-n column i belongs to level-1 column (i - 1) / n + 1, rounded down: 800 goes to 400 and
  // 803 to 402.
  EXPECT_EQ(zelk_qorm_level1_bin(2, 4 * 4320000 + 800 * 1600 + 800), l1 - 1);
  EXPECT_EQ(zelk_qorm_level1_bin(2, 4 * 4320000 + 800 * 1600 + 803), l1 + 1);
  // Equatorial at level 3: columns 1..3 go to column 1, 10798..10800 to 3600; the top row to 1200.
  EXPECT_EQ(zelk_qorm_level1_bin(3, 1), 1);
  EXPECT_EQ(zelk_qorm_level1_bin(3, 3), 1);
  EXPECT_EQ(zelk_qorm_level1_bin(3, 4), 2);
  EXPECT_EQ(zelk_qorm_level1_bin(3, 3600 * 3 * 3600), 1200 * 3600);

  // Centres: polar at level 2, north and south, RA counter-clockwise from increasing column.
  double ra, dec;
  // The pole is the corner shared by columns and rows 800 and 801. A level-2 pixel is 1/20 degree
  // wide, so this centre is half a pixel away in both directions, sqrt(0.5) / 20 degrees from the
  // pole.
  zelk_qorm_node_centre(2, 4 * 4320000 + 800 * 1600 + 801, ra, dec);
  EXPECT_DOUBLE_EQ(ra, 45.0);
  EXPECT_DOUBLE_EQ(dec, 90.0 - std::sqrt(0.5) / 20.0);
  zelk_qorm_node_centre(2, 4 * 4320000 + 4 * 640000 + 799 * 1600 + 800, ra, dec);
  EXPECT_DOUBLE_EQ(ra, 225.0);
  EXPECT_DOUBLE_EQ(dec, -(90.0 - std::sqrt(0.5) / 20.0));
}

}  // namespace
}  // namespace zelk
