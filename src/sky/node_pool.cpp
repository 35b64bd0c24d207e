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

// The lookup of fill: bisection over the names present at the last sort, positions
// e + 1 .. s of NODE_SORT. Returns the position found, 0 when absent; `below` receives a
// position whose name is smaller than `name` (the next lookup's starting guess).
std::int32_t bisect(const std::int32_t* sn, std::int32_t first, std::int32_t last,
                    std::int32_t name, std::int32_t& below) {
  below = first;
  if (name == sn[first]) return first;
  if (name < sn[first]) return 0;
  if (first != last) {
    if (name == sn[last]) return last;
    if (name > sn[last]) {
      below = last;
      return 0;
    }
  }
  std::int32_t lo = first;
  std::int32_t hi = last;
  while (hi - lo >= 2) {
    const std::int32_t mid = (lo + hi) / 2;
    const std::int32_t v = sn[mid];
    if (v == name) return mid;
    if (v > name) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  below = lo;
  return 0;
}

// The bisection finds every name that is present (its interval always keeps sn[lo] < name <
// sn[hi]) and never finds one that is absent. So when the neighbour of the previous position
// holds `name` once only, or brackets it, the bisection's answer is known without running it;
// likewise when the name's bucket holds it once only, or not at all. Names repeated after a
// frame created duplicates take the full bisection, whose path decides which duplicate is found.
}  // namespace

std::int32_t NodePool::find_position(const NodePool& pool, std::int32_t name,
                                     std::int32_t& hint) {
  const std::int32_t s = pool.N_NODES[NN_SORTED];
  if (s == 0) return 0;
  const std::int32_t first = pool.N_NODES[NN_EMPTY] + 1;
  const std::int32_t last = s;
  const std::int32_t* sn = pool.SORT_NAME.data();
  std::int32_t p = hint;
  if (p >= first && p <= last && sn[p] <= name) {
    if (sn[p] < name) {
      if (p == last) return 0;  // above the last name
      ++p;
      if (sn[p] > name) {
        hint = p - 1;
        return 0;
      }
    }
    if (sn[p] == name && (p == first || sn[p - 1] != name) && (p == last || sn[p + 1] != name)) {
      hint = p;
      return p;
    }
  }
  if (pool.bucket_count > 0) {
    // The positions of the name's bucket, searched with any exact method.
    if (name < pool.bucket_base) return 0;
    const std::int64_t b = (std::int64_t(name) - pool.bucket_base) >> pool.bucket_shift;
    if (b >= pool.bucket_count) return 0;
    const std::int32_t lo = pool.NAME_BUCKET[b];
    const std::int32_t hi = pool.NAME_BUCKET[b + 1];
    p = static_cast<std::int32_t>(std::lower_bound(sn + lo, sn + hi, name) - sn);
    if (p == hi || sn[p] != name) {
      hint = p > first ? p - 1 : first;
      return 0;
    }
    if ((p == first || sn[p - 1] != name) && (p == last || sn[p + 1] != name)) {
      hint = p;
      return p;
    }
  }
  std::int32_t below = first;
  const std::int32_t found = bisect(sn, first, last, name, below);
  hint = found != 0 ? found : below;
  return found;
}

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

// The bucket index of the names at positions first .. last of SORT_NAME (ascending): buckets as
// narrow as the capacity allows over the range of names present.
void NodePool::build_buckets(NodePool& pool, std::int32_t first, std::int32_t last) {
  const std::int32_t* sn = pool.SORT_NAME.data();
  const std::int32_t base = sn[first];
  const std::int64_t span = std::int64_t(sn[last]) - base;
  std::int32_t shift = 0;
  while ((span >> shift) >= QORM__NAME_BUCKETS) ++shift;
  const std::int32_t count = static_cast<std::int32_t>(span >> shift) + 1;
  std::int32_t* bucket = pool.NAME_BUCKET.data();
  std::int32_t b = 0;
  for (std::int32_t p = first; p <= last; ++p) {
    const std::int32_t of = static_cast<std::int32_t>((std::int64_t(sn[p]) - base) >> shift);
    while (b <= of) bucket[b++] = p;
  }
  while (b <= count) bucket[b++] = last + 1;
  pool.bucket_base = base;
  pool.bucket_shift = shift;
  pool.bucket_count = count;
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
  return p == 0 ? 0 : pool.SORT_SLOT[p];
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
      k = pool.SORT_SLOT[pos];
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
      pool.NEW_NODE[++pool.new_count] = node_key(name, k);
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
  pool.bucket_count = 0;
  pool.index_distinct = true;
  if (e < 0 || n <= e) return;
  const std::int32_t* sort = pool.NODE_SORT.data();
  const std::int32_t* sorted = pool.SORTED_NAME.data();
  std::int32_t* sn = pool.SORT_NAME.data();
  std::int32_t* ss = pool.SORT_SLOT.data();
  bool repeats = false;
  sn[e + 1] = sorted[e + 1];
  ss[e + 1] = sort[e + 1];
  for (std::int32_t p = e + 2; p <= n; ++p) {
    sn[p] = sorted[p];
    ss[p] = sort[p];
    repeats |= sn[p] == sn[p - 1];
  }
  pool.index_distinct = !repeats;
  NodePool::build_buckets(pool, e + 1, n);
}

namespace {

// Sorts made[0 .. count-1] (nodes as node_key gives them) by name, in passes of 8 bits over the
// bits where names differ, using work[0 .. count-1]. Names are never negative. The order of equal
// names does not matter to the caller (it refuses them).
void sort_by_name(std::uint64_t* made, std::uint64_t* work, std::int32_t count) {
  if (count < 2) return;
  std::uint32_t any = 0, all = ~0u;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint32_t name = std::uint32_t(made[i] >> 32);
    any |= name;
    all &= name;
  }
  const std::uint32_t differ = any ^ all;
  std::uint64_t* from = made;
  std::uint64_t* to = work;
  for (int shift = 32; shift < 64; shift += 8) {
    if (((differ >> (shift - 32)) & 0xffu) == 0) continue;
    std::int32_t start[257] = {};
    for (std::int32_t i = 0; i < count; ++i) ++start[((from[i] >> shift) & 0xffu) + 1];
    for (int d = 0; d < 256; ++d) start[d + 1] += start[d];
    for (std::int32_t i = 0; i < count; ++i) to[start[(from[i] >> shift) & 0xffu]++] = from[i];
    std::swap(from, to);
  }
  if (from != made) std::copy(from, from + count, made);
}

}  // namespace

std::int32_t zelk_qorm_index_from_changes(NodePool& pool, const std::uint8_t* gone,
                                          std::int32_t ngone, std::int32_t n) {
  const auto& nn = pool.N_NODES;
  if (!pool.index_distinct || n <= 0) return -1;
  const std::int32_t first = nn[NN_EMPTY] + 1;
  const std::int32_t last = nn[NN_SORTED];
  std::uint64_t* made = pool.NEW_NODE.data() + 1;
  const std::int32_t nmade = pool.new_count;
  const std::int64_t count = std::int64_t(std::max(last - first + 1, 0)) - ngone + nmade;
  if (count <= 0 || count > n) return -1;
  sort_by_name(made, pool.NEW_NODE_WORK.data(), nmade);
  // One pass through the last sort's nodes (ascending names without repeats, as index_distinct
  // says): those gone are left out, and each made node goes in before the first kept name above
  // its own; it must lie strictly between the name before it and that one. The list is built in
  // INDEX_NAME and INDEX_SLOT, as SORT_NAME is still being read.
  constexpr std::int32_t NONE = std::numeric_limits<std::int32_t>::max();
  const std::int32_t* old_name = pool.SORT_NAME.data();
  const std::int32_t* old_slot = pool.SORT_SLOT.data();
  std::int32_t* out_name = pool.INDEX_NAME.data();
  std::int32_t* out_slot = pool.INDEX_SLOT.data();
  std::int32_t p = 0, w = 0, removed = 0;
  std::int32_t made_name = nmade > 0 ? std::int32_t(made[0] >> 32) : NONE;
  const auto put_made = [&] {
    if (made_name < 1 || (p > 0 && out_name[p - 1] >= made_name) || p >= count) return false;
    out_name[p] = made_name;
    out_slot[p] = std::int32_t(std::uint32_t(made[w]));
    ++p;
    ++w;
    made_name = w < nmade ? std::int32_t(made[w] >> 32) : NONE;
    return true;
  };
  // The slots lie all over the pool: their marks are asked for GONE_AHEAD names further on.
  constexpr std::int32_t GONE_AHEAD = 32;
  for (std::int32_t i = first; i <= last; ++i) {
    if (i + GONE_AHEAD <= last) prefetch(gone + old_slot[i + GONE_AHEAD]);
    const std::int32_t name = old_name[i];
    const std::int32_t k = old_slot[i];
    if (gone[k] != 0) {
      ++removed;
      continue;
    }
    while (made_name < name) {
      if (!put_made()) return -1;
    }
    if (made_name == name || name < 1 || p >= count) return -1;
    out_name[p] = name;
    out_slot[p] = k;
    ++p;
  }
  while (w < nmade) {
    if (!put_made()) return -1;
  }
  if (removed != ngone || p != count) return -1;  // gone slots the last sort did not hold
  const std::int32_t e = n - p;
  std::copy(out_name, out_name + p, pool.SORT_NAME.data() + e + 1);
  std::copy(out_slot, out_slot + p, pool.SORT_SLOT.data() + e + 1);
  NodePool::build_buckets(pool, e + 1, n);
  return e;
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
    pool.NEW_NODE[++pool.new_count] = node_key(name, k);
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
  pool.new_count = 0;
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
  std::copy(pool.SORT_SLOT.data() + e + 1, pool.SORT_SLOT.data() + n + 1,
            pool.NODE_SORT.data() + e + 1);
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
