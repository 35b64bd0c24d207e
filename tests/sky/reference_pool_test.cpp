#include "reference_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "pool_tables.h"
#include "sky/node_flush.h"
#include "sky/pixel_footprint.h"
#include "sky/vote_combination.h"
#include "sky_test_util.h"
#include "support/messages.h"
#include "support/missing_values.h"
#include "support/stdout_capture.h"

namespace zelk {
namespace {

using test::PoolTables;
using test::ReferencePool;

// One pixel's vote as the frame projection hands it to the pool.
struct PixelVote {
  test::Pixel p;
  float value;
  std::int8_t flag;
  std::int32_t pos;
};

// The view at the flush before a frame, carried in QQ_EQU2CAM (the radius callback reads it):
// nodes at RA below element 0 are out of reach (r 100); nodes at RA between elements 1 and 2
// never answer (r missing); all others are in view (r 0).
double edge_radius(const double q[4], std::int32_t, std::int32_t, double x, double y, double) {
  double ra = std::atan2(y, x) * 180.0 / std::numbers::pi;
  if (ra < 0.0) ra += 360.0;
  if (ra > q[1] && ra < q[2]) return badr8();
  return ra < q[0] ? 100.0 : 0.0;
}

// A value that differs from vote to vote in its low bits, so that map sums depend on the order in
// which nodes are added.
float plain_value(int frame, int i, int j) {
  return 100.0f + float((frame * 37 + i * 11 + j * 5) % 23) * 0.37f;
}

// A stretch of frames: map m, frame f (0 ..) append their pixels to `out`; edge(f) is the RA
// behind which the flush before frame f finds nodes out of reach.
struct Stretch {
  const char* what;
  std::int32_t level;
  std::int32_t itype;
  bool keepglitch;
  int maps;
  int frames;
  double (*edge)(int f);
  void (*pixels)(int m, int f, std::vector<PixelVote>& out);
  // What the stretch must reach in the reference, so that it tests what it says.
  bool duplicates;        // a name held by two nodes
  bool empties_used_up;   // a frame's new nodes took every empty slot and fresh ones
  bool rejections;        // glitches rejected, low suspect votes among them
  bool polar;             // nodes of a polar map
  std::int32_t largest_v; // the layout's votes per node reached at least this
};

// Pixels one bin each, 12 x 6 of them, sweeping 0.3 degrees per frame along the equator.
void sweep_apart(int, int f, std::vector<PixelVote>& out) {
  for (int i = 0; i < 12; ++i) {
    for (int j = 0; j < 6; ++j) {
      out.push_back({test::square_pixel(20.05 + 0.3 * f + 0.1 * i, 0.05 + 0.1 * j, 0.04),
                     plain_value(f, i, j), std::int8_t((i + j) % 3), 1 + (f * 72 + i * 6 + j)});
    }
  }
}
double sweep_apart_edge(int f) { return 20.0 + 0.3 * (f - 1) - 0.5; }

// Pixels overlapping their neighbours, so that bins new in a frame get several nodes.
void sweep_overlapping(int, int f, std::vector<PixelVote>& out) {
  for (int i = 0; i < 12; ++i) {
    for (int j = 0; j < 6; ++j) {
      out.push_back({test::square_pixel(20.0 + 0.35 * f + 0.11 * i, 0.02 + 0.09 * j, 0.07),
                     plain_value(f, i, j) + (i == 7 ? 300.0f : 0.0f), std::int8_t((i + j) % 3),
                     1 + (f * 72 + i * 6 + j)});
    }
  }
}
double sweep_overlapping_edge(int f) { return 20.0 + 0.35 * (f - 1) - 0.2; }

// The sweep with cosmic rays (every 7th pixel far above the rest), suspect camera-3 pixels far
// below (flag bit 1), and a near-star region (flag bit 0 on the first three columns' pixels,
// some of them three times as bright).
void sweep_cosmic(int, int f, std::vector<PixelVote>& out) {
  for (int i = 0; i < 14; ++i) {
    for (int j = 0; j < 6; ++j) {
      const int n = f * 84 + i * 6 + j;
      float v = plain_value(f, i, j);
      std::int8_t flag = 0;
      if (n % 7 == 3) v = 5000.0f + float(n % 11);
      if (n % 5 == 1) {
        v = 10.0f + float(n % 3);
        flag = 2;
      }
      if (i < 3) {
        flag = std::int8_t(flag | 1);
        if (n % 4 == 0) v = 300.0f;
      }
      out.push_back({test::square_pixel(20.05 + 0.3 * f + 0.1 * i, 0.05 + 0.1 * j, 0.04), v, flag,
                     1 + n});
    }
  }
}

// The sweep, and one bin (RA 40.05, Dec 0.55, always in view) voted by one pixel in the first
// frame and 37 in each later one, interleaved with the sweep's: 1000 votes after 28 frames, the
// most a node may hold when it is combined. Every 51st vote of it grows the layout mid-frame,
// up to V = 1000, M = 220000.
void sweep_and_a_full_node(int m, int f, std::vector<PixelVote>& out) {
  std::vector<PixelVote> sweep;
  sweep_apart(m, f, sweep);
  const int full = f == 0 ? 1 : 37;
  for (std::size_t s = 0; s < sweep.size(); ++s) {
    out.push_back(sweep[s]);
    if (int(s) < full) {
      out.push_back({test::square_pixel(40.05, 0.55, 0.04), plain_value(f, int(s), 1) + 0.5f,
                     std::int8_t(s % 2), 5000 + f * 40 + int(s)});
    }
  }
}

// Frames jumping 0.6 degrees and 4, 8 or 12 columns wide: what a flush frees and what the next
// frame makes differ, so the new nodes of some frames take every empty slot and then fresh ones.
void jumping_widths(int, int f, std::vector<PixelVote>& out) {
  const int width = 4 + 4 * (f % 3);
  for (int i = 0; i < width; ++i) {
    for (int j = 0; j < 5; ++j) {
      out.push_back({test::square_pixel(20.05 + 0.6 * f + 0.1 * i, 0.05 + 0.1 * j, 0.04),
                     plain_value(f, i, j), std::int8_t((i * j) % 3), 1 + (f * 60 + i * 5 + j)});
    }
  }
}
double jumping_edge(int f) { return 20.0 + 0.6 * f - 0.3; }

// Level 2 across Dec 60 (the equatorial map's top, the polar maps from Dec 50): the first map
// north, the second south; overlapping pixels, a cosmic ray now and then. Four level-2 nodes add
// to one level-1 bin. Every tenth frame a pixel around the pole: its nodes have every RA and fall
// in the last low-resolution row.
void polar_cap(int m, int f, std::vector<PixelVote>& out) {
  const double sign = m == 0 ? 1.0 : -1.0;
  if (f % 10 == 0) {
    const double c = sign * 89.85;
    out.push_back({test::Pixel{{45.0, 0.0, 90.0, 180.0, 270.0}, {sign * 89.99, c, c, c, c}},
                   plain_value(f, 0, 0), 0, 7777 + f});
  }
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 10; ++j) {
      const int n = f * 80 + i * 10 + j;
      const float v = n % 9 == 4 ? 4000.0f : plain_value(f, i, j);
      out.push_back({test::square_pixel(10.0 + 0.3 * f + 0.15 * i, sign * (57.0 + 0.35 * j), 0.1),
                     v, std::int8_t((i + 2 * j) % 3), 1 + n});
    }
  }
}
double polar_edge(int f) { return 10.0 + 0.3 * (f - 1) - 0.2; }

const Stretch STRETCHES[] = {
    {"names all different, one bin per pixel, all votes kept", 1, 0, true, 1, 40,
     sweep_apart_edge, sweep_apart, false, false, false, false, 100},
    {"duplicate names from overlapping pixels", 1, 1, false, 1, 40, sweep_overlapping_edge,
     sweep_overlapping, true, false, false, false, 100},
    {"cosmic rays, suspect low votes, a star", 1, 0, false, 1, 40, sweep_apart_edge, sweep_cosmic,
     false, false, true, false, 100},
    {"a node growing to 1000 votes: the layout changes mid-frame", 1, 1, false, 1, 28,
     sweep_apart_edge, sweep_and_a_full_node, false, false, false, false, 1000},
    {"empty slots used up by a frame's new nodes; deviations, none for one vote", 1, 4, false, 1,
     30, jumping_edge, jumping_widths, false, true, false, false, 100},
    {"level 2 across the polar caps, two maps", 2, 1, false, 2, 40, polar_edge, polar_cap, true,
     false, true, true, 100},
};

// Whether a name is held by two slots.
bool has_duplicates(const PoolTables& t) {
  std::vector<std::int32_t> names;
  for (const std::int32_t n : t.names) {
    if (n != 0) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) != names.end();
}

bool maps_equal(const MapArrays& a, const MapArrays& b) {
  return std::memcmp(a.IMG.data(), b.IMG.data(), sizeof(float) * QORM__MAP_BINS) == 0 &&
         std::memcmp(a.XMG.data(), b.XMG.data(), sizeof(float) * QORM__MAP_BINS) == 0 &&
         std::memcmp(a.BADPIX.data(), b.BADPIX.data(),
                     sizeof(std::int32_t) * QORM__FRAME_PIXELS) == 0 &&
         std::memcmp(a.LOWRES.data(), b.LOWRES.data(),
                     sizeof(float) * QORM__LOWRES_PLANE * QORM__LOWRES_MAPS) == 0;
}

// The product's pool as the frame projection drives it: the flush and sort as one step before the
// frame's votes, on one thread, on two threads, or on two threads with the frame going on while
// the helper still sorts (new nodes then wait for the empty slots' order).
struct ProductSide {
  ProductSide(const char* what_, int threads, bool go_on_)
      : what(what_), go_on(go_on_), pool(test::make_pool(threads)) {}
  const char* what;
  bool go_on;
  std::unique_ptr<NodePool> pool;
  std::unique_ptr<MapArrays> map = std::make_unique<MapArrays>();
  std::string out;
  int went_on = 0;  // frames that went on before the sort ended
};

// The pool's tables for comparison. Of N_OLD_NODES, the copy of the counters that serves the
// progress reports (entries 1, 2, 3 and 6), entries 10 and 11 are left out: the product's flush
// takes its copy before it has found the largest vote count, the reference after it (entries 10
// and 11 of the copy are never read, and the next frame's save overwrites them).
PoolTables comparable(PoolTables t) {
  t.old_counters[9] = t.old_counters[10] = 0;
  return t;
}

// Every stretch through the reference pool and the product's pool driven three ways: after each
// frame's flush (reference, one and two threads) and after each frame (all) the tables the map is
// made from are the reference's, so are the combination's messages (their order is the flush
// order), and after each map the map arrays are the reference's bit for bit.
TEST(ReferencePool, ProductPoolKeepsTheReferencesTablesFrameByFrame) {
  constexpr std::int32_t ISILENT = 1;  // the combination's warnings only
  for (const Stretch& s : STRETCHES) {
    SCOPED_TRACE(s.what);
    ReferencePool ref;
    auto ref_map = std::make_unique<MapArrays>();
    std::string ref_out;
    ProductSide sides[] = {{"one thread", 1, false},
                           {"two threads", 2, false},
                           {"two threads, the frame going on during the sort", 2, true}};
    bool duplicates = false, empties_used_up = false, polar = false;
    std::int32_t largest_v = 0;
    std::vector<std::int32_t> names(QORM__FOOTPRINT);

    // Whether every side (but the one going on, unless `with_go_on`) holds the tables `expect`
    // and the reference's messages; reports the first difference of each side that does not.
    const auto same = [&](const PoolTables& expect, const std::string& out,
                          const std::string& where, bool with_go_on) {
      bool all = true;
      for (ProductSide& side : sides) {
        if (side.go_on && !with_go_on) continue;
        const std::string diff =
            test::first_difference(comparable(test::pool_tables(*side.pool)), expect);
        EXPECT_EQ(diff, "") << side.what << ", " << where;
        EXPECT_EQ(side.out, out) << side.what << ", " << where;
        all = all && diff.empty() && side.out == out;
      }
      return all;
    };

    for (int m = 0; m < s.maps; ++m) {
      for (int f = 0; f < s.frames; ++f) {
        const std::string where = "map " + std::to_string(m) + " frame " + std::to_string(f);
        std::vector<PixelVote> pixels;
        s.pixels(m, f, pixels);
        const double q[4] = {s.edge(f), 30.0, 31.0, 0.0};
        // The reference's frame first (a stop of it throws while no helper is busy).
        PoolTables ref_flushed;
        std::string ref_flushed_out;
        {
          SayCapture capture;
          ref.flush(*ref_map, s.itype, s.keepglitch, ISILENT, s.level, 2, 2, q, 25.0f,
                    edge_radius);
          ref.sort();
          ref.save();
          ref_out += capture.text;
        }
        ref_flushed = comparable(ref.tables());
        ref_flushed_out = ref_out;
        const std::int32_t slots_before = ref.counter(1);
        for (const PixelVote& v : pixels) {
          const std::int32_t n =
              zelk_qorm_pixel(s.level, v.p.X.data(), v.p.Y.data(), QORM__FOOTPRINT, names.data());
          ref.fill(s.level, names.data(), n, v.pos, v.value, v.flag);
          for (std::int32_t i = 0; i < n; ++i) polar |= names[i] > 4320000 * s.level * s.level;
        }
        empties_used_up |= ref.counter(5) > 0 && ref.counter(6) == ref.counter(5) &&
                           ref.counter(1) > slots_before;
        largest_v = std::max(largest_v, ref.counter(7));
        const PoolTables ref_voted = comparable(ref.tables());
        duplicates |= has_duplicates(ref_voted);

        for (ProductSide& side : sides) {
          SayCapture capture;
          FlushIdleWork idle;
          idle.go_on = side.go_on;
          zelk_qorm_flush_sort(*side.pool, *side.map, {s.itype, s.keepglitch, ISILENT, s.level, 2, 2},
                               {q, 25.0f, edge_radius}, idle);
          zelk_qorm_save(*side.pool);
          side.out += capture.text;
        }
        // The flush's results, but where the helper may still be sorting; the frame is finished
        // whatever they are, so that no helper is left waiting.
        const bool flushed_same = same(ref_flushed, ref_flushed_out, where + " after the flush",
                                       false);
        for (ProductSide& side : sides) {
          SayCapture capture;
          if (test::hand_votes_to_helper(*side.pool)) ++side.went_on;
          for (const PixelVote& v : pixels) {
            zelk_qorm_fill(*side.pool, {ISILENT, s.level}, v.p.X.data(), v.p.Y.data(),
                           NodeVote(v.value, v.pos, v.flag));
          }
          test::end_frame_votes(*side.pool);
          side.out += capture.text;
        }
        if (!same(ref_voted, ref_out, where + " after its votes", true) || !flushed_same) return;
      }

      // The end of the map: every node flushed, the slots sorted, the summary's entries cleared.
      const std::string where = "end of map " + std::to_string(m);
      const double q[4] = {0.0, 0.0, 0.0, 1.0};
      {
        SayCapture capture;
        ref.flush(*ref_map, s.itype, s.keepglitch, ISILENT, s.level, 2, 2, q, badr4(),
                  edge_radius);
        ref.sort();
        ref.print_nodes();
        ref_out += capture.text;
      }
      for (ProductSide& side : sides) {
        {
          SayCapture capture;
          zelk_qorm_flush(*side.pool, *side.map, {s.itype, s.keepglitch, ISILENT, s.level, 2, 2},
                          {q, badr4(), edge_radius});
          zelk_qorm_sort(*side.pool, ISILENT);
          side.out += capture.text;
        }
        SayCapture summary;  // the usage summary is not the reference's
        test::StdoutCapture diagnostic;
        zelk_qorm_print_nodes(*side.pool);
      }
      if (!same(comparable(ref.tables()), ref_out, where, true)) return;
      EXPECT_EQ(ref.counter(1), 0);
      EXPECT_EQ(ref.counter(3), 0);
      for (const ProductSide& side : sides) {
        EXPECT_TRUE(maps_equal(*side.map, *ref_map)) << side.what << ", " << where;
      }
    }

    // The stretch reached what it is there for.
    EXPECT_EQ(duplicates, s.duplicates);
    if (s.empties_used_up) {
      EXPECT_TRUE(empties_used_up);
    }
    EXPECT_EQ(polar, s.polar);
    EXPECT_GE(largest_v, s.largest_v);
    if (s.largest_v > 100) {
      EXPECT_EQ(largest_v, s.largest_v);
    }
    std::int32_t rejected = 0;
    for (std::int32_t h = 0; h < QORM__FRAME_PIXELS; ++h) rejected += ref_map->BADPIX[h];
    if (s.rejections) {
      EXPECT_GT(rejected, 0);
      if (s.level == 1) {
        EXPECT_NE(ref_out.find("really low votes"), std::string::npos);
      }
    } else if (s.keepglitch) {
      EXPECT_EQ(rejected, 0);
    }
    // Type 4 gives no value for a node of one vote: such nodes add to the node count only.
    if (s.itype == 4) {
      double values = 0.0, nodes = 0.0;
      for (std::int32_t b = 0; b < QORM__MAP_BINS; ++b) values += ref_map->IMG[b];
      for (std::int32_t iy = 1; iy <= QORM__LOWRES_NY; ++iy) {
        for (std::int32_t ix = 1; ix <= QORM__LOWRES_NX; ++ix) nodes += ref_map->lowres(ix, iy, 12);
      }
      EXPECT_GT(values, 0.0);
      EXPECT_LT(values, nodes);
    }
    // Where no name repeats, frames went on before the sort ended.
    if (!s.duplicates) {
      EXPECT_GT(sides[2].went_on, 0);
    }
  }
}

}  // namespace
}  // namespace zelk
