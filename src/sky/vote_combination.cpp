#include "sky/vote_combination.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "geometry/camera_geometry.h"
#include "geometry/quaternion.h"
#include "sky/lowres_maps.h"
#include "sky/sky_bin.h"
#include "support/angles.h"
#include "support/array_ops.h"
#include "support/heapsort.h"
#include "support/messages.h"
#include "support/missing_values.h"
#include "support/number_format.h"
#include "support/prefetch.h"
#include "support/rounding.h"
#include "support/spin_wait.h"
#include "support/zero_order.h"
#include "support/text.h"

namespace zelk {
namespace {

// Work arrays of one combination, in ascending order of value (positions 1 .. N at 0 .. N-1).
struct CombineWork {
  std::int32_t INDX[QORM__VOTES_PER_NODE_MAX];
  float VAL_SORT[QORM__VOTES_PER_NODE_MAX];
  std::int8_t FLAG_SORT[QORM__VOTES_PER_NODE_MAX];
  std::int32_t POS_SORT[QORM__VOTES_PER_NODE_MAX];
};

}  // namespace

double zelk_qorm_node_radius(const double QQ_EQU2CAM[4], std::int32_t ICAM, std::int32_t MODE,
                             double x, double y, double z) {
  const quaternion q{QQ_EQU2CAM[0], QQ_EQU2CAM[1], QQ_EQU2CAM[2], QQ_EQU2CAM[3]};
  quaternion_rotate_xyz(q, x, y, z);
  double r = 0.0, phi = 0.0, phi_c = 0.0, theta_c = 0.0;
  zelk_axis_cam(1, ICAM, MODE, r, phi, x, y, z, phi_c, theta_c);
  return r;
}

void zelk_qorm_check_type(std::int32_t ITYPE) {
  if (ITYPE < QORM__TYPE_MIN || ITYPE > QORM__TYPE_MAX) {
    say_stop("qorm_init", "E", "type " + int2str(ITYPE),
        "is not a combination type; use 0 to 5 (0 mean, 1 median)");
  }
}

std::int32_t zelk_qorm_combine(std::int32_t ITYPE, bool BKEEPGLITCH, std::int32_t ISILENT,
                               std::int32_t N, const float* VALUE, const std::int8_t* FLAG,
                               const std::int32_t* POS, float& value, float& fraction,
                               std::int32_t* BADPIX) {
  if (N > QORM__VOTES_PER_NODE_MAX) {
    say_stop("qorm_combine", "E",
        "QORM__VOTES_PER_NODE_MAX=" + std::string(trimmed(cint2str(QORM__VOTES_PER_NODE_MAX))),
        "is too small#must be at least " + std::string(trimmed(cint2str(N))));
  }
  const float bad = badr4();
  value = bad;
  fraction = 0.0f;
  if (N < 1) return 0;

  CombineWork w;
  indexr4_short(VALUE, N, w.INDX);  // the heapsort's permutation (see heapsort.h)
  std::int32_t stars = 0;
  for (std::int32_t i = 0; i < N; ++i) {
    const std::int32_t k = w.INDX[i];
    w.VAL_SORT[i] = VALUE[k];
    w.FLAG_SORT[i] = FLAG[k];
    w.POS_SORT[i] = POS[k];
  }
  for (std::int32_t i = 0; i < N; ++i) stars += (FLAG[i] & 1) != 0;
  const bool near_star = stars > 0 && stars >= 0.5 * N;
  const float* vs = w.VAL_SORT - 1;  // 1-based view: vs[i] is VAL_SORT(i)
  const std::int8_t* fs = w.FLAG_SORT - 1;

  const std::int32_t m = std::min(std::max(N / 2, 2), N);
  float vm = vs[m];
  std::int32_t il = 1;
  std::int32_t iu = N;
  if (N < NVOTE_MIN) {
    vm = bad;
    iu = 0;
  } else if (!BKEEPGLITCH) {
    const float thigh = near_star ? 3.3f * vm : std::max(vm + 50.0f, 1.25f * vm);
    const float tlow = near_star ? std::min(vm - 50.0f, 0.1f * vm) : std::min(vm - 50.0f, 0.8f * vm);
    if (!(m >= N || vs[N] <= thigh)) {
      iu = m;
      for (std::int32_t i = N - 1; i > m; --i) {
        if (vs[i] <= thigh) {
          iu = i;
          break;
        }
      }
    }
    if (!(m <= 1 || vs[1] >= tlow || (fs[1] & 2) == 0)) {
      il = 2;
      while (!(il == m || vs[il] >= tlow || (fs[il] & 2) == 0)) ++il;
    }
    if (iu < m) {
      std::printf(" m=%d iu=%d N=%d\n", m, iu, N);
      qorm_stop(near_star ? "qorm_combine, oops 1" : "qorm_combine, oops 3");
    }
    if (iu < il) {
      std::printf(" il=%d iu=%d N=%d\n", il, iu, N);
      qorm_stop(near_star ? "qorm_combine, oops 2" : "qorm_combine, oops 4");
    }
  }

  const std::int32_t nkeep = iu - il + 1;
  const float* kept = w.VAL_SORT + (il - 1);
  if (nkeep < N) {
    if (ISILENT <= 1 && il > 1) {
      const std::string text = int2str(il - 1) + "/" + int2str(N) + " really low votes";
      if (near_star) {
        say("qorm_combine", "W", "drop", text + " near star");
      } else {
        say("qorm_combine", "W", "dropped", text);
      }
    }
    // The median of the kept range without digitization correction: the kept votes are already
    // in ascending order, so it is the one at position max(nkeep div 2, 1).
    vm = nkeep > 0 ? kept[std::max(nkeep / 2, 1) - 1] : bad;
  }

  int used = 0;
  switch (ITYPE) {
    case 0:
      value = arrr4mean(nkeep, kept, used);
      break;
    case 1:
      value = vm;
      break;
    case 2: {
      const float mean = arrr4mean(nkeep, kept, used);
      // A zero centre value gives no ratio rather than an infinity in the map.
      value = (isbadr4(vm) || isbadr4(mean) || vm == 0.0f) ? bad : mean / vm;
      break;
    }
    case 3: {
      const float mean = arrr4mean(nkeep, kept, used);
      value = (isbadr4(vm) || isbadr4(mean)) ? bad : mean - vm;
      break;
    }
    case 4: {
      float ref = bad;  // about the mean of the kept votes, divisor n - 1
      value = arrr4stdev(1, nkeep, kept, ref, used);
      break;
    }
    case 5: {
      if (isbadr4(vm) || nkeep < 1) break;
      float ref = vm;  // about vm, divisor n
      const float rms = arrr4stdev(0, nkeep, kept, ref, used);
      // Every kept vote equal to vm: no scatter, no ratio.
      if (!isbadr4(rms) && rms != 0.0f) value = vm / rms;
      break;
    }
    default:
      break;  // rejected when the run starts (zelk_qorm_check_type)
  }

  const double total = arrr4total(N, w.VAL_SORT, used);
  if (total != 0.0) {
    const double low = arrr4total(il - 1, w.VAL_SORT, used);
    const double high = arrr4total(N - iu, w.VAL_SORT + iu, used);
    fraction = static_cast<float>((low + high) / total);
  }

  auto reject = [&](std::int32_t i) {
    const std::int32_t h = w.POS_SORT[i - 1];
    if (h < 1 || h > QORM__FRAME_PIXELS) qorm_stop("qorm_combine: bad pixel position");
    BADPIX[h - 1] += 1;
  };
  for (std::int32_t i = 1; i < il; ++i) reject(i);
  for (std::int32_t i = iu + 1; i <= N; ++i) reject(i);
  return nkeep;
}

void zelk_qorm_node2sky(std::int32_t LEVEL, std::int32_t name, float value, float* IMG,
                        float* XMG) {
  const std::int32_t bin = zelk_qorm_level1_bin(LEVEL, name);
  if (name < 1 || bin < 1 || bin > QORM__MAP_BINS) {
    std::printf(" name=%d level=%d bin=%d\n", name, LEVEL, bin);
    qorm_stop("qorm_node2sky: bad bin");
  }
  IMG[bin - 1] += 1.0f;
  XMG[bin - 1] += value;
}

namespace {

// What one flush works with.
struct FlushRun {
  NodePool* pool;
  MapArrays* map;
  std::int32_t ITYPE;
  bool BKEEPGLITCH;
  std::int32_t ISILENT, LEVEL, ICAM, MODE;
  const double* QQ_EQU2CAM;
  float R;
  NodeRadius radius;
  bool all;  // R missing: every node goes
  std::int32_t used;  // slots in use when the flush began
  FlushIdleWork idle;  // the caller's work while it waits for the sort
};

// Whether the camera can no longer see the node in slot k: r of its centre missing or above R.
bool unseen(const FlushRun& f, std::int32_t k) {
  const double ra = f.pool->NODE_RA[k];
  const double dec = f.pool->NODE_DEC[k];
  const double cd = std::cos(dec * DEG2RAD);
  const double r = f.radius(f.QQ_EQU2CAM, f.ICAM, f.MODE, cd * std::cos(ra * DEG2RAD),
                            cd * std::sin(ra * DEG2RAD), std::sin(dec * DEG2RAD));
  return !(!isbadr8(r) && r <= f.R);
}

// Whether the flush empties slot k: a named node without a vote since the last sort that the
// camera can no longer see (the geometry only for the slots the scan asks about).
bool goes(const FlushRun& f, std::int32_t k) {
  const NodePool& pool = *f.pool;
  return pool.NODE_ALIVE[k] == 0 && pool.NODE_NAME[k] != 0 && unseen(f, k);
}

// The geometry of every named slot without a vote since the last sort, in slot order: exactly the
// nodes the scan will ask about (it visits the slots with alive mark 0 and stops at the first
// other one). It reads the pool's names, marks and centres, which nothing changes meanwhile.
// Returns the largest vote count of the slots (for the map's usage summary).
std::int32_t mark_unseen(const FlushRun& f) {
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
void record_counts(NodePool& pool, std::int32_t c, std::int32_t used) {
  auto& nn = pool.N_NODES;
  nn[NN_MAX_COUNT] = std::max(nn[NN_MAX_COUNT], c);
  nn[NN_MAX_PRODUCT] = std::max(nn[NN_MAX_PRODUCT], c * used);
}

// The votes of one node as the combination takes them: values, flags and positions apart.
struct NodeVotes {
  float VALUE[QORM__VOTES_PER_NODE_MAX];
  std::int8_t FLAG[QORM__VOTES_PER_NODE_MAX];
  std::int32_t POS[QORM__VOTES_PER_NODE_MAX];
};

// How many listed nodes ahead the votes of the flush are fetched from memory.
constexpr std::int32_t COMBINE_AHEAD = 4;

// Asks memory for the votes of listed node e (1 .. listed; others ask for nothing).
void prefetch_votes(const FlushRun& f, std::int32_t e, std::int32_t listed) {
  if (e > listed) return;
  const NodePool& pool = *f.pool;
  const NodeVote* v = &pool.NODE_VOTE[pool.vote_base(pool.FLUSH_SLOT[e])];
  const std::int32_t cnt = std::min(pool.FLUSH_CNT[e], QORM__VOTES_PER_NODE_MAX);
  const char* end = reinterpret_cast<const char*>(v + cnt);
  for (const char* p = reinterpret_cast<const char*>(v); p < end; p += 64) prefetch(p);
}

// Combines listed node e (its warnings, BADPIX counts and results).
void combine_one(const FlushRun& f, std::int32_t e) {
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
void add_to_map(const FlushRun& f, std::int32_t e) {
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
void release(NodePool& pool, std::int32_t e) {
  auto& nn = pool.N_NODES;
  const std::int32_t k = pool.FLUSH_SLOT[e];
  nn[NN_VOTES] -= pool.FLUSH_CNT[e];
  nn[NN_NODES] -= 1;
  pool.NODE_NAME[k] = 0;
  pool.NODE_CNT[k] = 0;
  pool.NODE_RA[k] = badr8();
  pool.NODE_DEC[k] = badr8();
}

// Listed nodes 1 .. n one after the other, as the scan meets them: combination, map sums and,
// when `free_slots`, the slot freed.
void combine_in_order(const FlushRun& f, std::int32_t n, bool free_slots) {
  for (std::int32_t e = 1; e < COMBINE_AHEAD; ++e) prefetch_votes(f, e, n);
  for (std::int32_t e = 1; e <= n; ++e) {
    prefetch_votes(f, e + COMBINE_AHEAD - 1, n);
    combine_one(f, e);
    add_to_map(f, e);
    if (free_slots) release(*f.pool, e);
  }
}

void flush_in_order(const FlushRun& f, std::int32_t n) { combine_in_order(f, n, true); }

// The flush of a frame with two threads. What the flush will empty is known before the marks are
// sorted: every named slot without a vote since the last sort that the camera can no longer see
// (the scan visits all slots with mark 0, and only those). So both threads work out that geometry
// and the names the slots will have afterwards (share_unseen; this thread joins once it has sorted
// the marks); the helper then sorts those names, exactly the names the sort after the flush would
// read (only the empty slots among them while the last sort's names all differ: empty_only),
// while this thread lists the nodes in the order of the marks, sets the marks for the next
// frame (from those names: the empty slots are the ones named 0), combines the nodes into the map,
// freeing their slots, and works out the name index from what changed since the last sort
// (zelk_qorm_index_from_changes). Shared state is split: both threads write FLUSH_UNSEEN and
// FLUSH_NEXT_NAME, each its own pieces; the helper reads the pool's names, marks and centres until
// it has the names to sort, and writes NODE_SORT; this thread writes FLUSH_ORDER, the alive marks
// once the scan (their last reader) is done, the listed nodes' results, the map and BADPIX, the
// freed slots once the helper has its names, and SORT_NAME and the bucket index (from NODE_SORT
// once it is complete, where the changes do not give them). Each thread raises its flag once its
// part is ready.
//
// When the name index is known without the sort and the caller asks for it (FlushIdleWork::go_on),
// this thread returns before the sort ends: the frame goes on (new nodes wait in the pool for the
// empty slots' order, zelk_qorm_await_sort), and the helper, once it has sorted, runs the job the
// caller hands it (zelk_qorm_flush_then; always, so that it knows when to end). The state lives
// with the pool, since the helper's sort outlasts the flush.
}  // namespace

struct TwoThreadFlush {
  // The helper's sort work spaces (the pool's own serve this thread), reserved untouched for
  // QORM__NODES slots like the pool's: the helper sorts the names while this thread sorts the
  // marks.
  IndexSortWork sort_work{QORM__NODES + 1};
  ZeroOrderWork zero_work{QORM__NODES + 1};
  const FlushRun* f = nullptr;  // the flush (read by the helper only until names_ready)
  std::int32_t pieces = 0;      // pieces of the geometry work (share_unseen)
  std::atomic<std::int32_t> pieces_taken{0};
  std::atomic<std::int32_t> pieces_done{0};
  std::atomic<bool> names_ready{false};  // helper: FLUSH_NEXT_NAME and n are complete
  std::atomic<bool> sorted{false};       // helper: NODE_SORT is complete (n and empty set)
  std::int32_t n = 0;                    // helper: slots in use after the flush
  std::int32_t helper_count = 0;         // helper: the largest vote count of its pieces
  std::int32_t empty = 0;                // helper: empty slots among them (-1: none named)
  // this thread, before the helper starts: the last sort's names all differ, so the name index
  // is likely to follow from the changes, and the helper orders only the empty slots (-2 in
  // `empty`: a negative name, left to the whole sort)
  bool empty_only = false;
  // What the helper does after the sort, handed over by this thread once (then_ready).
  std::atomic<bool> then_ready{false};
  HelperThread::Job then_job = nullptr;
  void* then_arg = nullptr;
  bool then_owed = false;      // this thread: the frame went on and owes the helper its job
  std::int32_t expect = 0;     // this thread: the empty slots the frame went on with

  void begin(const FlushRun* run) {
    f = run;
    pieces = 0;
    pieces_taken.store(0, std::memory_order_relaxed);
    pieces_done.store(0, std::memory_order_relaxed);
    names_ready.store(false, std::memory_order_relaxed);
    sorted.store(false, std::memory_order_relaxed);
    then_ready.store(false, std::memory_order_relaxed);
    n = empty = expect = helper_count = 0;
    empty_only = false;
    then_job = nullptr;
    then_arg = nullptr;
    then_owed = false;
  }
};

namespace {

// The flags: raised once, waited for by blocking (a wait may last a whole sort).
void raise_flag(std::atomic<bool>& flag) {
  flag.store(true, std::memory_order_release);
  flag.notify_one();
}

void wait_for(const std::atomic<bool>& flag) {
  while (!flag.load(std::memory_order_acquire)) flag.wait(false, std::memory_order_acquire);
}

// Slots of one piece of the geometry work.
constexpr std::int32_t UNSEEN_PIECE = 8192;

// The geometry of the slots without a vote (as mark_unseen) and the names the slots keep, in
// pieces of consecutive slots taken by whichever thread comes first; both threads call this.
// Every slot's results depend on that slot alone, so who works them out does not matter. Returns
// the largest vote count of the slots of the pieces taken.
std::int32_t share_unseen(TwoThreadFlush& t) {
  const FlushRun& f = *t.f;
  NodePool& pool = *f.pool;
  std::int32_t* next = pool.FLUSH_NEXT_NAME.data();
  std::int32_t c = 0;
  for (;;) {
    const std::int32_t piece = t.pieces_taken.fetch_add(1, std::memory_order_relaxed);
    if (piece >= t.pieces) return c;
    const std::int32_t from = piece * UNSEEN_PIECE + 1;
    const std::int32_t to = std::min(f.used, from + UNSEEN_PIECE - 1);
    for (std::int32_t k = from; k <= to; ++k) {
      const bool gone = goes(f, k);
      pool.FLUSH_UNSEEN[k] = gone ? 1 : 0;
      next[k] = gone ? 0 : pool.NODE_NAME[k];
      c = std::max(c, pool.NODE_CNT[k]);
    }
    t.pieces_done.fetch_add(1, std::memory_order_release);
  }
}

// Waits until every piece is done (the other thread is at most finishing one).
void wait_unseen(const TwoThreadFlush& t) {
  for (SpinWait spin; t.pieces_done.load(std::memory_order_acquire) < t.pieces;) spin.step();
}

void sort_after_flush(void* arg) {
  TwoThreadFlush& t = *static_cast<TwoThreadFlush*>(arg);
  const FlushRun& f = *t.f;
  NodePool& pool = *f.pool;
  t.helper_count = share_unseen(t);
  wait_unseen(t);
  std::int32_t* next = pool.FLUSH_NEXT_NAME.data();
  std::int32_t n = f.used;
  while (n > 0 && next[n] == 0) --n;
  t.n = n;
  raise_flag(t.names_ready);
  t.empty = t.empty_only ? zelk_qorm_sort_empty_slots(pool, next, n, t.zero_work)
                         : zelk_qorm_sort_slots(pool, next, n, t.sort_work);
  raise_flag(t.sorted);
  wait_for(t.then_ready);
  if (t.then_job != nullptr) t.then_job(t.then_arg);
}

// Hands the helper what it does after the sort.
void hand_then(TwoThreadFlush& t, HelperThread::Job job, void* arg) {
  t.then_job = job;
  t.then_arg = arg;
  t.then_owed = false;
  raise_flag(t.then_ready);
}

// The end of a sort the frame went on before (NodePool::finish_sort): the sort's count of empty
// slots must be the one the frame went on with (it is, when the pool keeps its own rules). The
// frame went on with the index from the changes, which then gives the rest of NODE_SORT.
void finish_sort(NodePool& pool) {
  const TwoThreadFlush& t = *pool.two_thread_flush;
  wait_for(t.sorted);
  if (t.empty != t.expect) qorm_stop("qorm_sort: name index problem");
  if (t.empty_only) zelk_qorm_sort_named_from_index(pool, t.empty, t.n);
}

// The slots in the order of their sorted alive marks at order[1 ..]; returns how many positions the
// scan may visit. The scan stops at the first slot with mark 1 unless every node goes, so then
// only the zeros' order is needed, which heapsort_zero_order gives exactly (the heapsort's) without
// sorting the ones; otherwise, or for marks other than 0 and 1, the marks are sorted.
// `zeros_only` tells which: true when order lists the slots with mark 0 and no others.
std::int32_t mark_order(const FlushRun& f, std::int32_t* order, bool& zeros_only) {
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

// How many positions of the sorted marks ahead the scan asks memory for the tables of a node that
// goes (they lie all over the pool).
constexpr std::int32_t LIST_AHEAD = 16;

// Lists the nodes to flush in the order of the sorted marks `order` (positions 1 .. count):
// returns how many, and in `trouble` the first listed node the combination or the map sums would
// stop at (0: none). A named node without votes stops the run after the nodes listed before it
// are flushed; `before_stop` runs first. `marked`: FLUSH_UNSEEN holds goes() of every slot in use;
// `zeros_only`: order lists only slots with mark 0 (mark_order).
template <typename BeforeStop>
std::int32_t list_nodes(const FlushRun& f, const std::int32_t* order, std::int32_t count,
                        bool marked, bool zeros_only, std::int32_t& trouble,
                        BeforeStop before_stop) {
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
      before_stop();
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

void report_flush(const FlushRun& f, std::int32_t n) {
  if (f.ISILENT > 0) return;
  const NodePool& pool = *f.pool;
  const auto& nn = pool.N_NODES;
  const auto& old = pool.N_OLD_NODES;
  say("qorm_flush", "I", "pool",
      int2str(old[NN_NODES] - nn[NN_NODES]) + "/" + int2str(old[NN_NODES]) + " nodes, " +
          int2str(old[NN_VOTES] - nn[NN_VOTES]) + "/" + int2str(old[NN_VOTES]) + " votes, " +
          int2str(f.used - n) + "@end");
}

// The flush and sort of a frame with two threads (see TwoThreadFlush).
void flush_sort_two_threads(const FlushRun& f, HelperThread& helper) {
  NodePool& pool = *f.pool;
  if (!pool.two_thread_flush) {
    pool.two_thread_flush = {new TwoThreadFlush, [](TwoThreadFlush* p) { delete p; }};
  }
  TwoThreadFlush& t = *pool.two_thread_flush;
  t.begin(&f);
  t.pieces = (f.used + UNSEEN_PIECE - 1) / UNSEEN_PIECE;
  t.empty_only = pool.index_distinct;
  helper.start(sort_after_flush, &t);
  std::int32_t* order = pool.FLUSH_ORDER.data();
  bool zeros_only = false;
  const std::int32_t count = mark_order(f, order, zeros_only);
  const std::int32_t count_here = share_unseen(t);
  wait_unseen(t);
  std::int32_t trouble = 0;
  const std::int32_t listed =
      list_nodes(f, order, count, true, zeros_only, trouble, [&] {
        hand_then(t, nullptr, nullptr);
        helper.wait();
      });
  // The marks are read no more: set for the next frame while the helper sorts.
  wait_for(t.names_ready);
  record_counts(pool, std::max(count_here, t.helper_count), f.used);
  const bool marks_set = zelk_qorm_reset_marks_by_name(pool, pool.FLUSH_NEXT_NAME.data(), t.n);
  // The nodes are combined and their slots freed (the helper reads the names no more), and the
  // name index is worked out from what changed since the last sort where that gives the sort's.
  std::int32_t early = -1;
  if (trouble == 0) {
    flush_in_order(f, listed);
    early = zelk_qorm_index_from_changes(pool, pool.FLUSH_UNSEEN.data(), listed, t.n);
  }
  if (f.idle.go_on && early >= 0 && marks_set) {
    // The frame goes on: everything but the empty slots' order is known.
    pool.N_NODES[NN_SLOTS] = t.n;
    report_flush(f, t.n);
    zelk_qorm_sorted(pool, early, t.n);
    zelk_qorm_sort_report(f.ISILENT, early);
    t.expect = early;
    t.then_owed = true;
    pool.empty_order_pending = true;
    pool.finish_sort = finish_sort;
    return;
  }
  // The caller's work, a step at a time, until the sort is done (at least one step, so that the
  // same paths run whatever the timing).
  if (f.idle.step != nullptr) {
    while (f.idle.step(f.idle.arg) && !t.sorted.load(std::memory_order_acquire)) {
    }
  }
  wait_for(t.sorted);
  if (t.empty_only) {
    if (early >= 0 && early == t.empty) {
      zelk_qorm_sort_named_from_index(pool, early, t.n);
    } else {
      // The changes did not give the index (names made in the last frame repeat): the whole
      // sort, here (the helper waits for its next job and sorts no more).
      t.empty = zelk_qorm_sort_slots(pool, pool.FLUSH_NEXT_NAME.data(), t.n, pool.sort_work);
    }
  }
  if (early < 0 || early != t.empty) {
    zelk_qorm_index_names(pool, t.empty, t.n);
  }
  hand_then(t, nullptr, nullptr);
  helper.wait();
  if (!marks_set && t.empty >= 0) {
    zelk_qorm_reset_marks(pool, pool.FLUSH_NEXT_NAME.data(), t.empty, t.n);
  }
  if (trouble != 0) flush_in_order(f, listed);  // stops at node `trouble`
  pool.N_NODES[NN_SLOTS] = t.n;
  if (t.empty < 0) qorm_stop("bottom problem");
  report_flush(f, t.n);
  zelk_qorm_sorted(pool, t.empty, t.n);
  zelk_qorm_sort_report(f.ISILENT, t.empty);
}

void flush(const FlushRun& f, bool then_sort) {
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
    flush_sort_two_threads(f, *helper);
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
  const std::int32_t listed = list_nodes(f, order, count, marked, zeros_only, trouble, [] {});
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

}  // namespace

void zelk_qorm_flush(NodePool& pool, MapArrays& map, std::int32_t ITYPE, bool BKEEPGLITCH,
                     std::int32_t ISILENT, std::int32_t LEVEL, std::int32_t ICAM,
                     std::int32_t MODE, const double QQ_EQU2CAM[4], float R, NodeRadius radius) {
  const FlushRun f{&pool, &map, ITYPE, BKEEPGLITCH, ISILENT, LEVEL, ICAM, MODE, QQ_EQU2CAM, R,
                   radius != nullptr ? radius : zelk_qorm_node_radius, isbadr4(R),
                   pool.N_NODES[NN_SLOTS], {}};
  flush(f, false);
}

bool zelk_qorm_flush_then(NodePool& pool, HelperThread::Job job, void* arg) {
  if (!pool.two_thread_flush || !pool.two_thread_flush->then_owed) return false;
  hand_then(*pool.two_thread_flush, job, arg);
  return true;
}

void zelk_qorm_flush_sort(NodePool& pool, MapArrays& map, std::int32_t ITYPE, bool BKEEPGLITCH,
                          std::int32_t ISILENT, std::int32_t LEVEL, std::int32_t ICAM,
                          std::int32_t MODE, const double QQ_EQU2CAM[4], float R,
                          NodeRadius radius, FlushIdleWork idle) {
  const FlushRun f{&pool, &map, ITYPE, BKEEPGLITCH, ISILENT, LEVEL, ICAM, MODE, QQ_EQU2CAM, R,
                   radius != nullptr ? radius : zelk_qorm_node_radius, isbadr4(R),
                   pool.N_NODES[NN_SLOTS], idle};
  flush(f, true);
}

}  // namespace zelk
