#include "sky/node_flush.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "geometry/camera_geometry.h"
#include "geometry/quaternion.h"
#include "sky/lowres_maps.h"
#include "sky/pool_schedule.h"
#include "sky/sky_bin.h"
#include "sky/vote_combination.h"
#include "support/angles.h"
#include "support/heapsort.h"
#include "support/messages.h"
#include "support/missing_values.h"
#include "support/number_format.h"
#include "support/prefetch.h"
#include "support/zero_order.h"

namespace zelk {
namespace {

// The votes of one node as the combination takes them: values, flags and positions apart.
struct NodeVotes {
  float VALUE[QORM__VOTES_PER_NODE_MAX];
  std::int8_t FLAG[QORM__VOTES_PER_NODE_MAX];
  std::int32_t POS[QORM__VOTES_PER_NODE_MAX];
};

// How many listed nodes ahead the votes of the flush are fetched from memory.
constexpr std::int32_t COMBINE_AHEAD = 4;

// How many positions of the sorted marks ahead the scan asks memory for the tables of a node that
// goes (they lie all over the pool).
constexpr std::int32_t LIST_AHEAD = 16;

}  // namespace

double zelk_qorm_node_radius(const double QQ_EQU2CAM[4], std::int32_t ICAM, std::int32_t MODE,
                             double x, double y, double z) {
  const quaternion q{QQ_EQU2CAM[0], QQ_EQU2CAM[1], QQ_EQU2CAM[2], QQ_EQU2CAM[3]};
  quaternion_rotate_xyz(q, x, y, z);
  double r = 0.0, phi = 0.0, phi_c = 0.0, theta_c = 0.0;
  zelk_axis_cam(1, ICAM, MODE, r, phi, x, y, z, phi_c, theta_c);
  return r;
}

// Whether the camera can no longer see the node in slot k: r of its centre missing or above R.
bool NodeFlush::unseen(const NodeFlush& f, std::int32_t k) {
  const double ra = f.pool->NODE_RA[k];
  const double dec = f.pool->NODE_DEC[k];
  const double cd = std::cos(dec * DEG2RAD);
  const double r = f.radius(f.QQ_EQU2CAM, f.ICAM, f.MODE, cd * std::cos(ra * DEG2RAD),
                            cd * std::sin(ra * DEG2RAD), std::sin(dec * DEG2RAD));
  return !(!isbadr8(r) && r <= f.R);
}

// Whether the flush empties slot k: a named node without a vote since the last sort that the
// camera can no longer see (the geometry only for the slots the scan asks about).
bool NodeFlush::goes(const NodeFlush& f, std::int32_t k) {
  const NodePool& pool = *f.pool;
  return pool.NODE_ALIVE[k] == 0 && pool.NODE_NAME[k] != 0 && unseen(f, k);
}

// The geometry of every named slot without a vote since the last sort, in slot order: exactly the
// nodes the scan will ask about (it visits the slots with alive mark 0 and stops at the first
// other one). It reads the pool's names, marks and centres, which nothing changes meanwhile.
// Returns the largest vote count of the slots (for the map's usage summary).
std::int32_t NodeFlush::mark_unseen(const NodeFlush& f) {
  NodePool& pool = *f.pool;
  std::int32_t c = 0;
  for (std::int32_t k = 1; k <= f.used; ++k) {
    pool.FLUSH_UNSEEN[k] = goes(f, k) ? 1 : 0;
    c = std::max(c, pool.NODE_CNT[k]);
  }
  return c;
}

// The usage summary's largest vote count and largest count x slots in use, given the largest vote
// count c of the slots in use at a flush.
void NodeFlush::record_counts(NodePool& pool, std::int32_t c, std::int32_t used) {
  auto& nn = pool.N_NODES;
  nn[NN_MAX_COUNT] = std::max(nn[NN_MAX_COUNT], c);
  nn[NN_MAX_PRODUCT] = std::max(nn[NN_MAX_PRODUCT], c * used);
}

// Asks memory for the votes of listed node e (1 .. listed; others ask for nothing).
void NodeFlush::prefetch_votes(const NodeFlush& f, std::int32_t e, std::int32_t listed) {
  if (e > listed) return;
  const NodePool& pool = *f.pool;
  const NodeVote* v = &pool.NODE_VOTE[pool.vote_base(pool.FLUSH_SLOT[e])];
  const std::int32_t cnt = std::min(pool.FLUSH_CNT[e], QORM__VOTES_PER_NODE_MAX);
  const char* end = reinterpret_cast<const char*>(v + cnt);
  for (const char* p = reinterpret_cast<const char*>(v); p < end; p += 64) prefetch(p);
}

// Combines listed node e (its warnings, BADPIX counts and results).
void NodeFlush::combine_one(const NodeFlush& f, std::int32_t e) {
  NodePool& pool = *f.pool;
  const std::int32_t cnt = pool.FLUSH_CNT[e];
  NodeVotes w;
  const std::int32_t n = std::min(cnt, QORM__VOTES_PER_NODE_MAX);  // more stops the combination
  const NodeVote* v = &pool.NODE_VOTE[pool.vote_base(pool.FLUSH_SLOT[e])];
  for (std::int32_t i = 0; i < n; ++i) {
    w.VALUE[i] = v[i].VALUE;
    w.FLAG[i] = v[i].FLAG();
    w.POS[i] = v[i].POS();
  }
  pool.FLUSH_KEEP[e] = zelk_qorm_combine(f.ITYPE, f.BKEEPGLITCH, f.ISILENT, cnt, w.VALUE, w.FLAG,
                                         w.POS, pool.FLUSH_VALUE[e], pool.FLUSH_FRACTION[e],
                                         f.map->BADPIX.data());
}

// The map sums of listed node e (after its combination), in flush order.
void NodeFlush::add_to_map(const NodeFlush& f, std::int32_t e) {
  NodePool& pool = *f.pool;
  MapArrays& map = *f.map;
  const double ra = pool.FLUSH_RA[e];
  const double dec = pool.FLUSH_DEC[e];
  const std::int32_t cnt = pool.FLUSH_CNT[e];
  const std::int32_t n = pool.FLUSH_KEEP[e];
  const float value = pool.FLUSH_VALUE[e];
  if (n > 0 && !isbadr4(value)) {
    zelk_qorm_node2sky(f.LEVEL, pool.FLUSH_NAME[e], value, map.IMG.data(), map.XMG.data());
  }
  std::int32_t ix = 0, iy = 0;
  if (!lowres_cell(ra, dec, ix, iy)) {
    std::printf("RA=%.17g Dec=%.17g\n", ra, dec);
    qorm_stop("qorm_flush: bad low res bin, darn");
  }
  lowres_at(map, ix, iy, LowresMap::discarded_response) += pool.FLUSH_FRACTION[e];
  lowres_at(map, ix, iy, LowresMap::node_count) += 1.0f;
  lowres_at(map, ix, iy, LowresMap::discarded_nodes) +=
      static_cast<float>(cnt - n) / static_cast<float>(cnt);
}

// Frees the slot of listed node e.
void NodeFlush::release(NodePool& pool, std::int32_t e) {
  auto& nn = pool.N_NODES;
  const std::int32_t k = pool.FLUSH_SLOT[e];
  nn[NN_VOTES] -= pool.FLUSH_CNT[e];
  nn[NN_NODES] -= 1;
  pool.NODE_NAME[k] = 0;
  pool.NODE_CNT[k] = 0;
  pool.NODE_RA[k] = badr8();
  pool.NODE_DEC[k] = badr8();
}

void NodeFlush::flush_in_order(const NodeFlush& f, std::int32_t n) {
  for (std::int32_t e = 1; e < COMBINE_AHEAD; ++e) prefetch_votes(f, e, n);
  for (std::int32_t e = 1; e <= n; ++e) {
    prefetch_votes(f, e + COMBINE_AHEAD - 1, n);
    combine_one(f, e);
    add_to_map(f, e);
    release(*f.pool, e);
  }
}

// The slots in the order of their sorted alive marks at order[1 ..]; returns how many positions the
// scan may visit. The scan stops at the first slot with mark 1 unless every node goes, so then
// only the zeros' order is needed, which heapsort_zero_order gives exactly (the heapsort's) without
// sorting the ones; otherwise, or for marks other than 0 and 1, the marks are sorted.
// `zeros_only` tells which: true when order lists the slots with mark 0 and no others.
std::int32_t NodeFlush::mark_order(const NodeFlush& f, std::int32_t* order, bool& zeros_only) {
  NodePool& pool = *f.pool;
  const std::int32_t* marks = pool.NODE_ALIVE.data() + 1;
  std::int32_t count = f.all ? -1 : heapsort_zero_order(marks, f.used, order + 1, pool.zero_work);
  zeros_only = count >= 0;
  if (count < 0) {
    indexi4(marks, f.used, order + 1, pool.sort_work);
    count = f.used;
  }
  for (std::int32_t i = 1; i <= count; ++i) order[i] += 1;  // offsets to slot numbers
  return count;
}

std::int32_t NodeFlush::list_nodes(const NodeFlush& f, const std::int32_t* order,
                                   std::int32_t count, bool marked, bool zeros_only,
                                   std::int32_t& trouble, void (*before_stop)(void*), void* arg) {
  NodePool& pool = *f.pool;
  std::int32_t listed = 0;
  trouble = 0;
  // With marks of slots that all hold mark 0, the scan never stops early, and a slot goes exactly
  // when its FLUSH_UNSEEN mark says so (goes: mark 0, a name, unseen): that one byte per slot,
  // not the slot's mark and name, decides whether the slot is listed.
  const bool by_unseen = marked && zeros_only;
  for (std::int32_t i = 1; i <= count; ++i) {
    const std::int32_t k = order[i];
    if (by_unseen) {
      if (i + LIST_AHEAD <= count) {
        const std::int32_t ahead = order[i + LIST_AHEAD];
        if (pool.FLUSH_UNSEEN[ahead] != 0) {
          prefetch(&pool.NODE_NAME[ahead]);
          prefetch(&pool.NODE_CNT[ahead]);
          prefetch(&pool.NODE_RA[ahead]);
          prefetch(&pool.NODE_DEC[ahead]);
        }
      }
      if (pool.FLUSH_UNSEEN[k] == 0) continue;
    } else {
      if (pool.NODE_ALIVE[k] != 0 && !f.all) break;
      if (pool.NODE_NAME[k] == 0) continue;
      if (!f.all && !(marked ? pool.FLUSH_UNSEEN[k] != 0 : unseen(f, k))) continue;
    }
    const std::int32_t name = pool.NODE_NAME[k];
    const std::int32_t cnt = pool.NODE_CNT[k];
    const double ra = pool.NODE_RA[k];
    const double dec = pool.NODE_DEC[k];
    if (cnt == 0) {
      if (before_stop != nullptr) before_stop(arg);
      // The nodes listed before it are flushed first, as the scan would have done.
      flush_in_order(f, listed);
      std::printf(" %d %d %d %d %d %.17g %.17g\n", i, f.used, k, name, cnt, ra, dec);
      qorm_stop("qorm_flush: node with no votes");
    }
    ++listed;
    pool.FLUSH_SLOT[listed] = k;
    pool.FLUSH_NAME[listed] = name;
    pool.FLUSH_CNT[listed] = cnt;
    pool.FLUSH_RA[listed] = ra;
    pool.FLUSH_DEC[listed] = dec;
    std::int32_t ix = 0, iy = 0;
    if (trouble == 0 && (cnt > QORM__VOTES_PER_NODE_MAX || !lowres_cell(ra, dec, ix, iy))) {
      trouble = listed;
    }
  }
  return listed;
}

void NodeFlush::report_flush(const NodeFlush& f, std::int32_t n) {
  if (f.ISILENT > 0) return;
  const NodePool& pool = *f.pool;
  const auto& nn = pool.N_NODES;
  const auto& old = pool.N_OLD_NODES;
  say("qorm_flush", "I", "pool",
      int2str(old[NN_NODES] - nn[NN_NODES]) + "/" + int2str(old[NN_NODES]) + " nodes, " +
          int2str(old[NN_VOTES] - nn[NN_VOTES]) + "/" + int2str(old[NN_VOTES]) + " votes, " +
          int2str(f.used - n) + "@end");
}

void NodeFlush::flush(const NodeFlush& f, bool then_sort) {
  NodePool& pool = *f.pool;
  auto& nn = pool.N_NODES;
  const std::int32_t used = f.used;
  nn[NN_MAX_SLOTS] = std::max(nn[NN_MAX_SLOTS], used);
  // (The largest vote count of the slots is found on the way: a flush changes no count before.)
  if (used == 0) {
    if (then_sort) zelk_qorm_sort(pool, f.ISILENT);
    return;
  }

  HelperThread* helper = pool.helper();
  pool.N_OLD_NODES = nn;
  if (helper != nullptr && then_sort && !f.all) {
    PoolSchedule::flush_sort(f, *helper);
    return;
  }
  std::int32_t* order = pool.FLUSH_ORDER.data();
  bool zeros_only = false;
  const std::int32_t count = mark_order(f, order, zeros_only);
  // The geometry of the nodes the scan will ask about, worked out in slot order (the scan's order
  // jumps all over the pool's centres).
  const bool marked = !f.all;
  if (marked) {
    record_counts(pool, mark_unseen(f), used);
  } else {
    std::int32_t c = 0;
    for (std::int32_t k = 1; k <= used; ++k) c = std::max(c, pool.NODE_CNT[k]);
    record_counts(pool, c, used);
  }

  // The scan, in the order of the sorted marks: the nodes to flush, listed in that order, then
  // combined, summed into the map and freed one after the other.
  std::int32_t trouble = 0;
  const std::int32_t listed =
      list_nodes(f, order, count, marked, zeros_only, trouble, nullptr, nullptr);
  flush_in_order(f, listed);

  std::int32_t n = used;
  while (n > 0 && pool.NODE_NAME[n] == 0) --n;
  nn[NN_SLOTS] = n;
  report_flush(f, n);
  if (!then_sort) return;
  // The nodes flushed are the slots marked in FLUSH_UNSEEN when the marks listed only the slots
  // without a vote (every per-frame flush): the name index then follows from the changes, and the
  // heapsort need only order the empty slots.
  const std::int32_t e =
      marked && zeros_only
          ? zelk_qorm_sort_index_after_flush(pool, pool.FLUSH_UNSEEN.data(), listed)
          : zelk_qorm_sort_index(pool);
  zelk_qorm_sort_report(f.ISILENT, e);
}

namespace {

NodeFlush make_flush(NodePool& pool, MapArrays& map, const FlushSettings& run,
                     const FlushView& view, FlushIdleWork idle) {
  const NodeRadius radius = view.radius != nullptr ? view.radius : zelk_qorm_node_radius;
  return NodeFlush{&pool,     &map,     run.ITYPE, run.BKEEPGLITCH, run.ISILENT, run.LEVEL,
                   run.ICAM,  run.MODE, view.QQ_EQU2CAM, view.R, radius, isbadr4(view.R),
                   pool.counters()[NN_SLOTS], idle};
}

}  // namespace

void zelk_qorm_flush(NodePool& pool, MapArrays& map, const FlushSettings& run,
                     const FlushView& view) {
  NodeFlush::flush(make_flush(pool, map, run, view, {}), false);
}

void zelk_qorm_flush_sort(NodePool& pool, MapArrays& map, const FlushSettings& run,
                          const FlushView& view, FlushIdleWork idle) {
  NodeFlush::flush(make_flush(pool, map, run, view, idle), true);
}

}  // namespace zelk
