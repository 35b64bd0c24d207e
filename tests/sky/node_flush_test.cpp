#include "sky/node_flush.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sky/pool_schedule.h"
#include "sky_test_util.h"
#include "support/helper_thread.h"
#include "support/messages.h"
#include "support/missing_values.h"

// The flush of a frame and the flush and sort as one step, on one thread and on two (the pool's
// schedule): what goes, what the map receives, and that every path gives the one-thread flush
// and sort's pools, maps and messages.
namespace zelk {
namespace {

// Radius stub: far (r = 100) for RA below 20 degrees, the marker below RA 40, else in view.
double stub_radius(const double*, std::int32_t, std::int32_t, double x, double y, double) {
  const double ra = std::atan2(y, x) * 180.0 / M_PI;
  if (ra < 20.0) return 100.0;
  if (ra < 40.0) return badr8();
  return 3.0;
}

TEST(VoteFlush, GeometryRadiusOfTheCameraAxisIsZero) {
  const double q[4] = {0, 0, 0, 1};
  EXPECT_DOUBLE_EQ(zelk_qorm_node_radius(q, 2, 2, 0.0, 0.0, 1.0), 0.0);
  EXPECT_TRUE(isbadr8(zelk_qorm_node_radius(q, 2, 2, 1.0, 0.0, 0.0)));  // 90 degrees off axis
}

TEST(VoteFlush, PerFrameFlushKeepsNodesWithVotesAndNodesInView) {
  auto pool = std::make_unique<NodePool>();
  auto map = std::make_unique<MapArrays>();
  auto fill = [&](double ra, double dec, std::int32_t pos, float v) {
    const auto p = test::square_pixel(ra, dec, 0.04);
    zelk_qorm_fill(*pool, {1, 1}, p.X.data(), p.Y.data(), NodeVote{v, pos, 0});
  };
  fill(10.05, 0.05, 11, 5.0f);  // far
  fill(30.05, 0.05, 12, 6.0f);  // r missing
  fill(50.05, 0.05, 13, 7.0f);  // in view
  fill(15.05, 0.05, 14, 8.0f);  // far, but voted again after the sort
  zelk_qorm_sort(*pool, 1);
  fill(15.05, 0.05, 15, 8.0f);
  const double q[4] = {0, 0, 0, 1};
  std::string out;
  {
    SayCapture capture;
    zelk_qorm_flush(*pool, *map, {0, false, 0, 1, 2, 2}, {q, 25.0f, stub_radius});
    out = capture.text;
  }
  EXPECT_EQ(out, "%qorm_flush-I-pool, 2/4 nodes, 2/5 votes, 0@end\n");
  EXPECT_EQ(pool->names()[1], 0);
  EXPECT_EQ(pool->names()[2], 0);
  EXPECT_NE(pool->names()[3], 0);
  EXPECT_EQ(pool->counts()[4], 2);
  const std::int32_t b1 = test::equ_name(1, 101, 601), b2 = test::equ_name(1, 301, 601);
  EXPECT_EQ(map->IMG[b1 - 1], 1.0f);
  EXPECT_EQ(map->XMG[b1 - 1], 5.0f);
  EXPECT_EQ(map->XMG[b2 - 1], 6.0f);
  // Low-resolution cells of RA 10.05 and 30.05 at Dec 0.05: columns 21 and 61, row 181.
  EXPECT_EQ(map->lowres(21, 181, 12), 1.0f);
  EXPECT_EQ(map->lowres(61, 181, 12), 1.0f);
  EXPECT_EQ(map->lowres(101, 181, 12), 0.0f);
  EXPECT_EQ(pool->counters()[NN_MAX_SLOTS], 4);
  EXPECT_EQ(pool->counters()[NN_MAX_COUNT], 2);
  EXPECT_EQ(pool->counters()[NN_MAX_PRODUCT], 8);
}

TEST(VoteFlush, EndOfMapFlushesEverythingAndTheTopRowTakesThePole) {
  auto pool = std::make_unique<NodePool>();
  auto map = std::make_unique<MapArrays>();
  // A pixel around the north pole at level 1: bins around the pole centre (Dec about 89.93).
  const double X[5] = {45.0, 0.0, 90.0, 180.0, 270.0};
  const double Y[5] = {89.99, 89.85, 89.85, 89.85, 89.85};
  zelk_qorm_fill(*pool, {1, 1}, X, Y, NodeVote{10.0f, 1, 0});
  zelk_qorm_sort(*pool, 1);
  zelk_qorm_fill(*pool, {1, 1}, X, Y, NodeVote{5000.0f, 2, 0});
  const std::int32_t nodes = pool->counters()[NN_NODES];
  ASSERT_EQ(nodes, 4);  // the four bins around the pole, two votes each
  const double q[4] = {0, 0, 0, 1};
  zelk_qorm_flush(*pool, *map, {1, false, 1, 1, 2, 2}, {q, badr4()});
  EXPECT_EQ(pool->counters()[NN_SLOTS], 0);
  EXPECT_EQ(pool->counters()[NN_VOTES], 0);
  float count = 0.0f;
  for (std::int32_t ix = 1; ix <= 720; ++ix) count += map->lowres(ix, 360, 12);
  EXPECT_EQ(count, float(nodes));
  // Type 1 of the votes 10 and 5000 (the low one not a suspect pixel): vm = 5000.
  EXPECT_EQ(map->IMG[4320000 + 400 * 800 + 401 - 1], 1.0f);
  EXPECT_EQ(map->XMG[4320000 + 400 * 800 + 401 - 1], 5000.0f);
  EXPECT_EQ(map->lowres(91, 360, 12), 1.0f);  // RA 45
}

TEST(VoteFlush, LowResolutionPlanesAndAMissingNodeValue) {
  // Type 4 at the end of a map: node A has one vote (no deviation: the missing value, which is
  // not added to the map), node B the votes 100 .. 103 and a glitch of 5000.
  auto pool = std::make_unique<NodePool>();
  auto map = std::make_unique<MapArrays>();
  auto fill = [&](double ra, std::int32_t pos, float v) {
    const auto p = test::square_pixel(ra, 0.05, 0.04);
    zelk_qorm_fill(*pool, {1, 1}, p.X.data(), p.Y.data(), NodeVote{v, pos, 0});
  };
  fill(10.05, 1, 7.0f);
  fill(30.05, 2, 100.0f);
  zelk_qorm_sort(*pool, 1);
  fill(30.05, 3, 5000.0f);
  fill(30.05, 4, 101.0f);
  fill(30.05, 5, 103.0f);
  fill(30.05, 6, 102.0f);
  ASSERT_EQ(pool->counters()[NN_NODES], 2);
  const double q[4] = {0, 0, 0, 1};
  zelk_qorm_flush(*pool, *map, {4, false, 1, 1, 2, 2}, {q, badr4()});
  const std::int32_t a = test::equ_name(1, 101, 601), b = test::equ_name(1, 301, 601);
  EXPECT_EQ(map->IMG[a - 1], 0.0f);
  EXPECT_EQ(map->XMG[a - 1], 0.0f);
  EXPECT_EQ(map->IMG[b - 1], 1.0f);
  EXPECT_FLOAT_EQ(map->XMG[b - 1], float(std::sqrt(5.0 / 3.0)));
  struct Cell {
    const char* what;
    std::int32_t ix, iy;
    float rejected_share, rejected_votes, nodes;  // planes 5, 6, 12
  };
  const Cell cells[] = {
      {"node A, RA 10.05", 21, 181, 0.0f, 0.0f, 1.0f},
      {"node B, RA 30.05", 61, 181, float(5000.0 / 5406.0), 0.2f, 1.0f},
  };
  for (const Cell& c : cells) {
    SCOPED_TRACE(c.what);
    EXPECT_FLOAT_EQ(map->lowres(c.ix, c.iy, 5), c.rejected_share);
    EXPECT_FLOAT_EQ(map->lowres(c.ix, c.iy, 6), c.rejected_votes);
    EXPECT_EQ(map->lowres(c.ix, c.iy, 12), c.nodes);
  }
  EXPECT_EQ(map->BADPIX[3 - 1], 1);
  EXPECT_EQ(map->BADPIX[2 - 1], 0);
}

// Frames of pixels sweeping along a strip, each followed by a flush: the flush and sort as one
// step (on one thread the name index from the changes and the heapsort of the empty slots only;
// with two threads the names sorted beside the combination, and the frame going on before the
// sort ends) against the flush and then the whole sort. Pools, maps and messages stay equal frame
// by frame: new nodes, duplicates of names new in a frame (overlapping pixels), nodes leaving the
// view, nodes voted again, slots emptied at the end of the pool and reused. (A one-core machine
// runs the one-thread step only.)
TEST(VoteFlush, FlushAndSortEqualsFlushThenSort) {
  const bool two_threads = zelk_threads() >= 2;
  // Pixels overlapping in every frame, apart in every frame, or apart but for every seventh frame
  // (names repeat from time to time among names that otherwise all differ).
  enum class Layout { overlapping, apart, now_and_then };
  for (const Layout layout : {Layout::overlapping, Layout::apart, Layout::now_and_then}) {
    SCOPED_TRACE(layout == Layout::overlapping ? "pixels overlapping"
                 : layout == Layout::apart     ? "pixels apart"
                                               : "pixels overlapping now and then");
    struct Side {
      explicit Side(int threads = zelk_threads())
          : pool(std::make_unique<NodePool>(threads)) {}
      std::unique_ptr<NodePool> pool;
      std::unique_ptr<MapArrays> map = std::make_unique<MapArrays>();
      std::string out;
    } single(1), two, ahead, one;
    std::vector<Side*> sides{&single};
    if (two_threads) sides.insert(sides.end(), {&two, &ahead});
    const std::vector<Side*> compared = sides;
    sides.push_back(&one);
    const auto name_of = [&](const Side* side) {
      return side == &single ? "single" : side == &two ? "two" : "ahead";
    };
    // The view: the RA of the frame's trailing edge travels in QQ_EQU2CAM[0]; nodes behind it
    // are out of reach, nodes at RA 30 to 31 never answer (missing radius).
    const NodeRadius behind = [](const double q[4], std::int32_t, std::int32_t, double x, double y,
                                 double) -> double {
      double ra = std::atan2(y, x) * 180.0 / M_PI;
      if (ra < 0.0) ra += 360.0;
      if (ra > 30.0 && ra < 31.0) return badr8();
      return ra < q[0] ? 100.0 : 0.0;
    };
    std::int32_t pos = 1;
    std::int32_t went_on = 0, waited = 0;
    // The flush after frame f - 1's votes (f = 40: the last one). The side that goes on leaves
    // its sort running into its next frame and on while the other sides flush, sort and fill
    // theirs: every pool sorts in work spaces of its own.
    const auto flush = [&](Side& side, int f) {
      NodePool& pool = *side.pool;
      const double q[4] = {20.0 + 0.35 * (f - 1) - 0.2, 0, 0, 0};
      if (&side == &one) {
        zelk_qorm_flush(pool, *side.map, {1, false, 0, 1, 2, 2}, {q, 25.0f, behind});
        zelk_qorm_sort(pool, 0);
      } else {
        FlushIdleWork go_on;
        go_on.go_on = &side == &ahead;
        zelk_qorm_flush_sort(pool, *side.map, {1, false, 0, 1, 2, 2}, {q, 25.0f, behind},
                             go_on);
        if (zelk_qorm_flush_then(pool, nullptr, nullptr)) ++went_on;
      }
    };
    for (int frame = 0; frame <= 40; ++frame) {
      const double ra0 = 20.0 + 0.35 * frame;
      for (Side* side : sides) {
        SayCapture capture;
        NodePool& pool = *side->pool;
        if (frame > 0) flush(*side, frame);
        if (frame == 40) {
          side->out += capture.text;
          continue;
        }
        std::int32_t h = pos;
        const bool apart =
            layout == Layout::apart || (layout == Layout::now_and_then && frame % 7 != 3);
        for (int i = 0; i < 12; ++i) {
          for (int j = 0; j < 6; ++j) {
            // Overlapping footprints make duplicate names; pixels of a bin each make none.
            const auto p =
                apart ? test::square_pixel(20.05 + 0.3 * frame + 0.1 * i, 0.05 + 0.1 * j, 0.04)
                      : test::square_pixel(ra0 + 0.11 * i, 0.02 + 0.09 * j, 0.07);
            const float v = float((frame * 37 + i * 11 + j * 5) % 23) + (i == 7 ? 400.0f : 100.0f);
            zelk_qorm_fill(pool, {1, 1}, p.X.data(), p.Y.data(),
                           NodeVote{v, h++, std::int8_t((i + j) % 3)});
          }
        }
        side->out += capture.text;
      }
      if (two_threads) {
        // The frame went on while the helper sorted: new nodes waited for their slots.
        NodePool& pool = *ahead.pool;
        waited += frame < 40 && pool.deferred_nodes() > 0 ? 1 : 0;
        zelk_qorm_await_sort(pool);
        pool.helper()->wait();
      }
      pos += 72;
      for (const Side* side : compared) {
        const NodePool& a = *side->pool;
        const NodePool& b = *one.pool;
        const std::string where = std::string(name_of(side)) + " frame " + std::to_string(frame);
        ASSERT_EQ(a.counters(), b.counters()) << where;
        ASSERT_EQ(side->out, one.out) << where;
        for (std::int32_t k = 1; k <= a.counters()[NN_SORTED]; ++k) {
          if (k > a.counters()[NN_EMPTY]) {
            ASSERT_EQ(a.sort_slots()[k], b.sort_order()[k]) << where << " position " << k;
          }
          ASSERT_EQ(a.sort_order()[k], b.sort_order()[k]) << where << " position " << k;
          ASSERT_EQ(a.names()[k], b.names()[k]) << where << " slot " << k;
          ASSERT_EQ(a.alive()[k], b.alive()[k]) << where << " slot " << k;
          ASSERT_EQ(a.counts()[k], b.counts()[k]) << where << " slot " << k;
          for (std::int32_t v = 0; v < a.counts()[k]; ++v) {
            const NodeVote& x = a.votes()[a.vote_base(k) + v];
            const NodeVote& y = b.votes()[b.vote_base(k) + v];
            ASSERT_EQ(x.VALUE, y.VALUE) << where << " slot " << k;
            ASSERT_EQ(x.pos_flag, y.pos_flag) << where << " slot " << k;
          }
        }
      }
    }
    // Without duplicate names the frames went on before the sort, and new nodes waited; a frame
    // with repeated names and those after it, until they are flushed, wait for the sort.
    if (two_threads && layout == Layout::apart) {
      EXPECT_GT(went_on, 20);
      EXPECT_GT(waited, 5);
    } else if (two_threads && layout == Layout::now_and_then) {
      EXPECT_GT(went_on, 3);
    } else if (two_threads) {
      EXPECT_EQ(went_on, 0);
    }
    EXPECT_NE(single.out.find("nodes, "), std::string::npos) << single.out;
    for (const Side* side : compared) {
      SCOPED_TRACE(name_of(side));
      EXPECT_EQ(0, std::memcmp(side->map->IMG.data(), one.map->IMG.data(),
                               sizeof(float) * QORM__MAP_BINS));
      EXPECT_EQ(0, std::memcmp(side->map->XMG.data(), one.map->XMG.data(),
                               sizeof(float) * QORM__MAP_BINS));
      EXPECT_EQ(0, std::memcmp(side->map->BADPIX.data(), one.map->BADPIX.data(),
                               sizeof(std::int32_t) * QORM__FRAME_PIXELS));
      EXPECT_EQ(0, std::memcmp(side->map->LOWRES.data(), one.map->LOWRES.data(),
                               sizeof(float) * QORM__LOWRES_PLANE * QORM__LOWRES_MAPS));
    }
  }
}

// A named node without votes is a broken pool: the two-thread flush stops as the one-thread one
// does, after flushing the nodes listed before it.
TEST(VoteFlushDeath, NodeWithoutVotesStopsTheTwoThreadFlush) {
  auto pool = std::make_unique<NodePool>();
  auto map = std::make_unique<MapArrays>();
  for (int i = 0; i < 3; ++i) {
    const auto p = test::square_pixel(10.05 + i, 0.05, 0.04);
    zelk_qorm_fill(*pool, {1, 1}, p.X.data(), p.Y.data(), NodeVote{5.0f, i + 1, 0});
  }
  zelk_qorm_sort(*pool, 1);
  pool->test_set_count(2, 0);
  const double q[4] = {0, 0, 0, 1};
  EXPECT_EXIT(
      zelk_qorm_flush_sort(*pool, *map, {0, false, 1, 1, 2, 2}, {q, 25.0f, stub_radius}),
      testing::ExitedWithCode(2), "");
}

}  // namespace
}  // namespace zelk
