#include "sky/pool_schedule.h"

#include <algorithm>
#include <memory>

#include "sky/node_flush.h"
#include "support/messages.h"
#include "support/spin_wait.h"

namespace zelk {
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

}  // namespace

void PoolSchedule::begin(const NodeFlush* run) {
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

// The geometry of the slots without a vote (as mark_unseen) and the names the slots keep, in
// pieces of consecutive slots taken by whichever thread comes first; both threads call this.
// Every slot's results depend on that slot alone, so who works them out does not matter. Returns
// the largest vote count of the slots of the pieces taken.
std::int32_t PoolSchedule::share_unseen() {
  PoolSchedule& t = *this;
  const NodeFlush& f = *t.f;
  NodePool& pool = *f.pool;
  std::int32_t* next = pool.FLUSH_NEXT_NAME.data();
  std::int32_t c = 0;
  for (;;) {
    const std::int32_t piece = t.pieces_taken.fetch_add(1, std::memory_order_relaxed);
    if (piece >= t.pieces) return c;
    const std::int32_t from = piece * UNSEEN_PIECE + 1;
    const std::int32_t to = std::min(f.used, from + UNSEEN_PIECE - 1);
    for (std::int32_t k = from; k <= to; ++k) {
      const bool gone = NodeFlush::goes(f, k);
      pool.FLUSH_UNSEEN[k] = gone ? 1 : 0;
      next[k] = gone ? 0 : pool.NODE_NAME[k];
      c = std::max(c, pool.NODE_CNT[k]);
    }
    t.pieces_done.fetch_add(1, std::memory_order_release);
  }
}

// Waits until every piece is done (the other thread is at most finishing one).
void PoolSchedule::wait_unseen() const {
  for (SpinWait spin; pieces_done.load(std::memory_order_acquire) < pieces;) spin.step();
}

void PoolSchedule::sort_after_flush(void* arg) {
  PoolSchedule& t = *static_cast<PoolSchedule*>(arg);
  const NodeFlush& f = *t.f;
  NodePool& pool = *f.pool;
  t.helper_count = t.share_unseen();
  t.wait_unseen();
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

void PoolSchedule::hand_then(HelperThread::Job job, void* arg) {
  then_job = job;
  then_arg = arg;
  then_owed = false;
  raise_flag(then_ready);
}

// The sort's count of empty slots must be the one the frame went on with (it is, when the pool
// keeps its own rules). The frame went on with the index from the changes, which then gives the
// rest of NODE_SORT.
void PoolSchedule::finish_sort(NodePool& pool) const {
  const PoolSchedule& t = *this;
  wait_for(t.sorted);
  if (t.empty != t.expect) qorm_stop("qorm_sort: name index problem");
  if (t.empty_only) zelk_qorm_sort_named_from_index(pool, t.empty, t.n);
}

void PoolSchedule::flush_sort(const NodeFlush& f, HelperThread& helper) {
  NodePool& pool = *f.pool;
  if (!pool.schedule_) pool.schedule_ = std::make_unique<PoolSchedule>();
  PoolSchedule& t = *pool.schedule_;
  t.begin(&f);
  t.pieces = (f.used + UNSEEN_PIECE - 1) / UNSEEN_PIECE;
  t.empty_only = pool.index_.distinct();
  helper.start(sort_after_flush, &t);
  std::int32_t* order = pool.FLUSH_ORDER.data();
  bool zeros_only = false;
  const std::int32_t count = NodeFlush::mark_order(f, order, zeros_only);
  const std::int32_t count_here = t.share_unseen();
  t.wait_unseen();
  std::int32_t trouble = 0;
  // Before a stop: H is handed no job and waited for.
  const auto before_stop = [](void* arg) {
    PoolSchedule& s = *static_cast<PoolSchedule*>(arg);
    s.hand_then(nullptr, nullptr);
    s.f->pool->helper()->wait();
  };
  const std::int32_t listed =
      NodeFlush::list_nodes(f, order, count, true, zeros_only, trouble, before_stop, &t);
  // The marks are read no more: set for the next frame while the helper sorts.
  wait_for(t.names_ready);
  NodeFlush::record_counts(pool, std::max(count_here, t.helper_count), f.used);
  const bool marks_set = zelk_qorm_reset_marks_by_name(pool, pool.FLUSH_NEXT_NAME.data(), t.n);
  // The nodes are combined and their slots freed (the helper reads the names no more), and the
  // name index is worked out from what changed since the last sort where that gives the sort's.
  std::int32_t early = -1;
  if (trouble == 0) {
    NodeFlush::flush_in_order(f, listed);
    early = zelk_qorm_index_from_changes(pool, pool.FLUSH_UNSEEN.data(), listed, t.n);
  }
  if (f.idle.go_on && early >= 0 && marks_set) {
    // The frame goes on: everything but the empty slots' order is known.
    pool.N_NODES[NN_SLOTS] = t.n;
    NodeFlush::report_flush(f, t.n);
    zelk_qorm_sorted(pool, early, t.n);
    zelk_qorm_sort_report(f.ISILENT, early);
    t.expect = early;
    t.then_owed = true;
    pool.empty_order_pending = true;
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
  t.hand_then(nullptr, nullptr);
  helper.wait();
  if (!marks_set && t.empty >= 0) {
    zelk_qorm_reset_marks(pool, pool.FLUSH_NEXT_NAME.data(), t.empty, t.n);
  }
  if (trouble != 0) NodeFlush::flush_in_order(f, listed);  // stops at node `trouble`
  pool.N_NODES[NN_SLOTS] = t.n;
  if (t.empty < 0) qorm_stop("bottom problem");
  NodeFlush::report_flush(f, t.n);
  zelk_qorm_sorted(pool, t.empty, t.n);
  zelk_qorm_sort_report(f.ISILENT, t.empty);
}

bool PoolSchedule::flush_then(NodePool& pool, HelperThread::Job job, void* arg) {
  if (!pool.schedule_ || !pool.schedule_->then_owed) return false;
  pool.schedule_->hand_then(job, arg);
  return true;
}

bool zelk_qorm_flush_then(NodePool& pool, HelperThread::Job job, void* arg) {
  return PoolSchedule::flush_then(pool, job, arg);
}

}  // namespace zelk
