#include "sky/node_pool.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "sky/pixel_footprint.h"
#include "sky/pool_schedule.h"
#include "sky/sky_bin.h"
#include "support/angles.h"
#include "support/heapsort.h"
#include "support/messages.h"
#include "support/number_format.h"
#include "support/prefetch.h"
#include "support/text.h"

namespace zelk {
namespace {

std::string ctrim(std::int32_t v) { return std::string(trimmed(cint2str(v))); }

// Share of the vote store used by a layout, in percent (single precision, as reported).
float store_percent(std::int32_t v, std::int32_t m) {
  return 100.0f * static_cast<float>(std::int64_t(v) * m) / static_cast<float>(QORM__VOTES);
}

}  // namespace

// Moves the votes of slots 1 .. n from layout v to layout v2. Growing V moves
// every block up, so slots go from the last down; growing M moves blocks down, first slot first.
void NodePool::move_votes(NodePool& pool, std::int32_t n, std::int32_t v, std::int32_t v2) {
  auto move_slot = [&](std::int32_t k) {
    const std::int32_t cnt = pool.NODE_CNT[k];
    if (cnt <= 0) return;
    const std::int64_t from = std::int64_t(k - 1) * v;
    const std::int64_t to = std::int64_t(k - 1) * v2;
    std::memmove(&pool.NODE_VOTE[to], &pool.NODE_VOTE[from], sizeof(NodeVote) * cnt);
  };
  if (v2 > v) {
    for (std::int32_t k = n; k >= 1; --k) move_slot(k);
  } else {
    for (std::int32_t k = 1; k <= n; ++k) move_slot(k);
  }
}

NodePool::NodePool(int threads) : threads_(threads) {}

NodePool::~NodePool() = default;

[[noreturn]] void qorm_stop(std::string_view text) {
  say("", "", "", text);
  // A blank message with a stopping severity writes nothing, releases open files and exits.
  say_stop("", "E", "", "");
}

std::int32_t zelk_qorm_find_position(const NodePool& pool, std::int32_t name,
                                     std::int32_t& hint) {
  return NodePool::find_position(pool, name, hint);
}

std::int32_t zelk_qorm_find(NodePool& pool, std::int32_t name) {
  const std::int32_t p = NodePool::find_position(pool, name, pool.search_hint);
  return p == 0 ? 0 : pool.index_.slot(p);
}

void zelk_qorm_fill(NodePool& pool, const FillSettings& run, const double X[5],
                    const double Y[5], NodeVote vote) {
  const std::int32_t n = zelk_qorm_pixel(run.L, X, Y, QORM__FOOTPRINT, pool.NODE_LIST.data());
  std::array<std::int32_t, QORM__FOOTPRINT> found;
  for (std::int32_t i = 0; i < n; ++i) {
    if (pool.NODE_LIST[i] < 1) {
      // Names up to here are stored first, as one vote after the other would have done.
      zelk_qorm_fill_found(pool, run, i, pool.NODE_LIST.data(), found.data(), vote);
      pool.N_FRAME_VOTES += n - i;
      qorm_stop("zelk_qorm_fill, dang");
    }
    found[i] = NodePool::find_position(pool, pool.NODE_LIST[i], pool.search_hint);
  }
  zelk_qorm_fill_found(pool, run, n, pool.NODE_LIST.data(), found.data(), vote);
}

void zelk_qorm_fill_found(NodePool& pool, const FillSettings& run, std::int32_t n,
                          const std::int32_t* names, const std::int32_t* found,
                          NodeVote vote) {
  const std::int32_t ISILENT = run.ISILENT;
  const std::int32_t L = run.L;
  auto& nn = pool.N_NODES;
  pool.N_FRAME_VOTES += n;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t name = names[i];
    const std::int32_t pos = found[i];
    std::int32_t k;
    if (pos != 0) {
      k = pool.index_.slot(pos);
    } else {
      if (pool.empty_order_pending) {
        // The empty slots' order is still being sorted: the node waits for its slot (new nodes
        // are not searched within a frame, so no later vote can need it), unless it would go
        // beyond the empty slots.
        if (nn[NN_REUSED] + pool.deferred < nn[NN_EMPTY]) {
          const std::int32_t d = ++pool.deferred;
          pool.DEFER_NAME[d] = name;
          pool.DEFER_VOTE[d] = vote;
          pool.deferred_level = L;
          nn[NN_NODES] += 1;
          nn[NN_VOTES] += 1;
          continue;
        }
        zelk_qorm_await_sort(pool);
      }
      if (nn[NN_REUSED] < nn[NN_EMPTY]) {
        k = pool.NODE_SORT[nn[NN_REUSED] + 1];
        nn[NN_REUSED] += 1;
        if (pool.NODE_NAME[k] != 0) qorm_stop("node not empty, node_name");
      } else {
        k = nn[NN_SLOTS] + 1;
        if (k > QORM__NODES) {
          say_stop("qorm_fill", "E", "QORM__NODES=" + ctrim(QORM__NODES), "is too small");
        }
        if (nn[NN_M] == 0) {
          nn[NN_V] = QORM__FIRST_V;
          nn[NN_M] = QORM__FIRST_M;
          if (ISILENT <= 0) {
            const std::int32_t v = nn[NN_V];
            const std::int32_t m = nn[NN_M];
            say("qorm_fill", "I", "pool",
                "map " + int2str(v) + "x" + int2str(m) + "=" + int2str(v * m) + "/" +
                    int2str(QORM__VOTES) + "=" + flt2str(store_percent(v, m), -2) + "%");
          }
        }
        if (k > nn[NN_M]) zelk_qorm_size(pool, ISILENT, 1);
        nn[NN_SLOTS] = k;
      }
      nn[NN_NODES] += 1;
      pool.index_.add_made(name, k);
      pool.NODE_CNT[k] = 0;
      pool.NODE_NAME[k] = name;
      zelk_qorm_node_centre(L, name, pool.NODE_RA[k], pool.NODE_DEC[k]);
    }
    if (pool.NODE_NAME[k] != name) qorm_stop("node_name problem");
    pool.NODE_ALIVE[k] = 1;
    if (pool.NODE_CNT[k] + 1 > nn[NN_V]) {
      zelk_qorm_await_sort(pool);  // the layout changes with every new node in place
      zelk_qorm_size(pool, ISILENT, 0);
    }
    nn[NN_VOTES] += 1;
    const std::int32_t cnt = ++pool.NODE_CNT[k];
    const std::int64_t at = pool.vote_base(k) + cnt - 1;
    if (!pool.writes.on() || !pool.writes.push(at, vote)) pool.NODE_VOTE[at] = vote;
  }
}

std::int32_t zelk_qorm_sort_slots(NodePool& pool, const std::int32_t* names, std::int32_t n,
                                  IndexSortWork& work) {
  if (n <= 0) return 0;
  std::int32_t* sorted = pool.SORTED_NAME.data() + 1;
  indexi4_keys(names + 1, n, pool.NODE_SORT.data() + 1, sorted, 1, work);
  // The empty slots are the sorted positions from the first on that hold the name 0: none when
  // the smallest name is not 0 (negative names are not made, but would come first), else all
  // names up to 0, as none is below it.
  const std::int32_t zeros =
      sorted[0] != 0 ? 0
                     : static_cast<std::int32_t>(std::upper_bound(sorted, sorted + n, 0) - sorted);
  return zeros == n ? -1 : zeros;
}

void zelk_qorm_index_names(NodePool& pool, std::int32_t e, std::int32_t n) {
  pool.index_.build(pool.NODE_SORT.data(), pool.SORTED_NAME.data(), e, n);
}

std::int32_t zelk_qorm_index_from_changes(NodePool& pool, const std::uint8_t* gone,
                                          std::int32_t ngone, std::int32_t n) {
  const auto& nn = pool.N_NODES;
  return pool.index_.from_changes(gone, ngone, n, nn[NN_EMPTY] + 1, nn[NN_SORTED]);
}

void zelk_qorm_await_sort(NodePool& pool) {
  if (!pool.empty_order_pending) return;
  pool.schedule_->finish_sort(pool);
  pool.empty_order_pending = false;
  auto& nn = pool.N_NODES;
  // As the new-node path of zelk_qorm_fill_found, in the order the votes came; their node and
  // vote counts are already in N_NODES.
  for (std::int32_t d = 1; d <= pool.deferred; ++d) {
    const std::int32_t k = pool.NODE_SORT[nn[NN_REUSED] + 1];
    nn[NN_REUSED] += 1;
    if (pool.NODE_NAME[k] != 0) qorm_stop("node not empty, node_name");
    const std::int32_t name = pool.DEFER_NAME[d];
    pool.index_.add_made(name, k);
    pool.NODE_NAME[k] = name;
    zelk_qorm_node_centre(pool.deferred_level, name, pool.NODE_RA[k], pool.NODE_DEC[k]);
    pool.NODE_ALIVE[k] = 1;
    pool.NODE_CNT[k] = 1;
    pool.NODE_VOTE[pool.vote_base(k)] = pool.DEFER_VOTE[d];
  }
  pool.deferred = 0;
}

bool zelk_qorm_reset_marks_by_name(NodePool& pool, const std::int32_t* names, std::int32_t n) {
  std::uint32_t sign = 0;
  for (std::int32_t k = 1; k <= n; ++k) {
    pool.NODE_ALIVE[k] = names[k] == 0 ? 1 : 0;
    sign |= static_cast<std::uint32_t>(names[k]);
  }
  return (sign >> 31) == 0;
}

void zelk_qorm_reset_marks(NodePool& pool, const std::int32_t* names, std::int32_t e,
                           std::int32_t n) {
  if (zelk_qorm_reset_marks_by_name(pool, names, n)) return;
  const std::int32_t* sort = pool.NODE_SORT.data();
  for (std::int32_t p = 1; p <= e; ++p) pool.NODE_ALIVE[sort[p]] = 1;
  for (std::int32_t p = e + 1; p <= n; ++p) pool.NODE_ALIVE[sort[p]] = 0;
}

void zelk_qorm_sorted(NodePool& pool, std::int32_t e, std::int32_t n) {
  auto& nn = pool.N_NODES;
  nn[NN_REUSED] = 0;
  nn[NN_EMPTY] = e;
  nn[NN_SORTED] = n;
  pool.search_hint = 0;
  pool.index_.forget_made();
  pool.deferred = 0;
}

std::int32_t zelk_qorm_sort_index(NodePool& pool) {
  const std::int32_t n = pool.N_NODES[NN_SLOTS];
  const std::int32_t e = zelk_qorm_sort_slots(pool, pool.NODE_NAME.data(), n, pool.sort_work);
  if (e < 0) qorm_stop("bottom problem");
  zelk_qorm_index_names(pool, e, n);
  zelk_qorm_reset_marks(pool, pool.NODE_NAME.data(), e, n);
  zelk_qorm_sorted(pool, e, n);
  return e;
}

std::int32_t zelk_qorm_sort_empty_slots(NodePool& pool, const std::int32_t* names,
                                        std::int32_t n, ZeroOrderWork& work) {
  if (n <= 0) return 0;
  const std::int32_t e =
      heapsort_zero_order_keys(names + 1, n, pool.NODE_SORT.data() + 1, 1, work);
  return e < 0 ? -2 : e == n ? -1 : e;
}

void zelk_qorm_sort_named_from_index(NodePool& pool, std::int32_t e, std::int32_t n) {
  if (e < 0 || n <= e) return;
  pool.index_.copy_slots(pool.NODE_SORT.data(), e, n);
}

std::int32_t zelk_qorm_sort_index_after_flush(NodePool& pool, const std::uint8_t* gone,
                                              std::int32_t ngone) {
  const std::int32_t n = pool.N_NODES[NN_SLOTS];
  const std::int32_t e = zelk_qorm_index_from_changes(pool, gone, ngone, n);
  if (e < 0) return zelk_qorm_sort_index(pool);
  // The count of empty slots is the index's unless the pool broke its own rules (or a name is
  // negative): then the whole sort decides.
  if (zelk_qorm_sort_empty_slots(pool, pool.NODE_NAME.data(), n, pool.zero_work) != e) {
    return zelk_qorm_sort_index(pool);
  }
  zelk_qorm_sort_named_from_index(pool, e, n);
  zelk_qorm_reset_marks_by_name(pool, pool.NODE_NAME.data(), n);  // no name is negative
  zelk_qorm_sorted(pool, e, n);
  return e;
}

void zelk_qorm_sort_report(std::int32_t ISILENT, std::int32_t e) {
  if (ISILENT <= 0) say("qorm_sort", "I", cint2str(e), "empty pool slots");
}

void zelk_qorm_sort(NodePool& pool, std::int32_t ISILENT) {
  zelk_qorm_sort_report(ISILENT, zelk_qorm_sort_index(pool));
}

void zelk_qorm_save(NodePool& pool) {
  pool.N_OLD_NODES = pool.N_NODES;
  pool.N_FRAME_VOTES = 0;
}

void zelk_qorm_print(const NodePool& pool) {
  const auto& nn = pool.N_NODES;
  const auto& old = pool.N_OLD_NODES;
  say("qorm", "I", "<hh:mm:ss>",
      int2str(pool.N_FRAME_VOTES) + " votes (" + int2str(nn[NN_REUSED] - old[NN_REUSED]) +
          " in empty slots)");
  say("qorm", "I", "<hh:mm:ss>",
      int2str(old[NN_NODES]) + "/" + int2str(old[NN_SLOTS]) + "+" +
          int2str(nn[NN_NODES] - old[NN_NODES]) + "=" + int2str(nn[NN_NODES]) + "/" +
          int2str(nn[NN_SLOTS]) + "," + int2str(old[NN_VOTES]) + "+" +
          int2str(nn[NN_VOTES] - old[NN_VOTES]) + "=" + int2str(nn[NN_VOTES]));
}

void zelk_qorm_print_nodes(NodePool& pool) {
  auto& nn = pool.N_NODES;
  const float p1 = 100.0f * static_cast<float>(nn[NN_MAX_SLOTS]) / static_cast<float>(QORM__NODES);
  const float p2 =
      100.0f * static_cast<float>(nn[NN_MAX_PRODUCT]) / static_cast<float>(QORM__VOTES);
  const std::string text = "n=" + int2str(nn[NN_MAX_SLOTS]) + "=" + flt2str(p1, -2) + "%; " +
                           int2str(nn[NN_MAX_COUNT]) + " v/n; v=" + int2str(nn[NN_MAX_PRODUCT]) +
                           "=" + flt2str(p2, -2) + "%";
  for (int i = NN_V; i <= NN_MAX_PRODUCT; ++i) nn[i] = 0;
  say("nodes", "I", "used", text);
  // Free-format diagnostic line of all eleven counters (after the reset), longer than a message.
  std::printf("????");
  for (std::int32_t v : nn) std::printf(" %d", v);
  std::printf("\n");
  std::fflush(stdout);
}

void zelk_qorm_size(NodePool& pool, std::int32_t ISILENT, std::int32_t kind) {
  if (pool.writes.on()) pool.writes.wait_empty();  // the votes move: all must be in place
  auto& nn = pool.N_NODES;
  const std::int32_t v = nn[NN_V];
  const std::int32_t m = nn[NN_M];
  const std::int32_t n = nn[NN_SLOTS];
  std::int32_t v2;
  std::int32_t m2;
  if (kind == 0) {
    v2 = std::min(v + 50, n > 0 ? QORM__VOTES / n : QORM__VOTES);
    m2 = QORM__VOTES / v2;
    if (v2 == v) {
      say_stop("qorm_siz", "E", "pool",
          "v x n=" + int2str(v) + "x" + int2str(m) + "=" + int2str(v * m) +
              "; vote increase failed#QORM__VOTES=" + int2str(QORM__VOTES) + " is too small");
    }
    if (m2 < n) qorm_stop("qorm_size 1, oops");
  } else {
    std::int32_t c = 0;
    for (std::int32_t k = 1; k <= n; ++k) c = std::max(c, pool.NODE_CNT[k]);
    // Every named slot holds at least one vote; an all-empty pool has no fullest node.
    const std::int32_t cdiv = std::max(c, 1);
    const std::int32_t m3 = std::min({m + 500, QORM__VOTES / cdiv, QORM__NODES});
    v2 = QORM__VOTES / m3;
    m2 = QORM__VOTES / v2;
    if (m2 == m) {
      say_stop("qorm_siz", "E", "pool",
          "v x n=" + int2str(v) + "x" + int2str(m) + "=" + int2str(v * m) +
              "; node increase failed#QORM__VOTES=" + int2str(QORM__VOTES) +
              " or QORM__NODES=" + int2str(QORM__NODES) + " is too small");
    }
    if (v2 < c) qorm_stop("qorm_size 2, oops");
  }
  NodePool::move_votes(pool, n, v, v2);
  nn[NN_V] = v2;
  nn[NN_M] = m2;
  if (ISILENT <= 0) {
    say("qorm_siz", "I", "v x n",
        std::string(".#!!!!!!!!!!!!!!! , increasing ") + (kind == 0 ? "votes" : "nodes") + "#.#" +
            int2str(v) + "*" + int2str(m) + "=" + int2str(v * m) + "=" +
            flt2str(store_percent(v, m), 2) + "%->" + int2str(v2) + "*" + int2str(m2) + "=" +
            int2str(v2 * m2) + "=" + flt2str(store_percent(v2, m2), 2) +
            "%#.#!!!!!!!!!!!!!!!#.#");
  }
}

}  // namespace zelk
