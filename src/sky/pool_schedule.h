// The schedule of the node pool's two threads: the flush and sort of a frame split between the
// pool's thread (T, the caller) and its helper (H, NodePool::helper), and the hand-over to what H
// does next. Results, map sums and reports are those of the one-thread flush and sort
// (node_flush.h), whatever the timing: each table is written by one thread at a time, in the
// order below, and each hand-over is a flag raised once per frame.
//
// The timeline of a frame with two threads (the flush after the votes of the frame before):
//   1. T starts H on the flush (sort_after_flush). Both work out, in pieces of slots taken by
//      whoever comes first, which named slots without a vote the camera can no longer see
//      (FLUSH_UNSEEN) and the names the slots keep (FLUSH_NEXT_NAME); T first sorts the alive
//      marks into FLUSH_ORDER, in the pool's work spaces.
//   2. H, once all pieces are done, raises names_ready and sorts the kept names into NODE_SORT, in
//      the schedule's work spaces (only the empty slots while the last sort's names all differ:
//      empty_only); then raises `sorted`.
//   3. T, meanwhile, lists the nodes to flush in the order of the marks, waits for names_ready,
//      sets the alive marks for the next frame from the kept names, combines the listed nodes
//      into the map, freeing their slots, and works out the name index from what changed since
//      the last sort (zelk_qorm_index_from_changes).
//   4a. Go on (FlushIdleWork::go_on, the index known without the sort): T returns before H is
//      done. New nodes of the frame wait in the pool (DEFER_*) for the empty slots' order; T
//      hands H its next job (zelk_qorm_flush_then: the frame projection's look-ahead, which also
//      stores the frame's votes handed over through NodePool::vote_writes); zelk_qorm_await_sort
//      (at the first new node beyond the waiting room, a layout change, or the end of the frame)
//      waits for `sorted` (finish_sort) and gives the waiting nodes their slots.
//   4b. Otherwise T runs the caller's idle steps until `sorted`, builds the search aids where the
//      changes did not give them, hands H no job (then_ready) and waits for it.
//   5. The frame ends with H's job done (HelperThread::wait) and the vote hand-over closed.
//
// Who writes what, and when (R: reads; "-": neither):
//   table                  T                                 H
//   FLUSH_UNSEEN, _NEXT_NAME its pieces (1)                   its pieces (1)
//   NODE_NAME/CNT/RA/DEC   frees slots after names_ready (3) R until names_ready (1)
//   NODE_ALIVE             R (1); set after names_ready (3)  R until names_ready (1)
//   FLUSH_ORDER, FLUSH_*   writes (1, 3)                     -
//   NODE_SORT              after `sorted` only (4)           writes between names_ready and
//                                                            `sorted` (2)
//   SORTED_NAME            after `sorted` only (4b)          writes when not empty_only (2)
//   SORT_NAME/SLOT, buckets writes (3, 4b)                   -
//   map, BADPIX            writes (3)                        -
//   DEFER_*, N_NODES       writes (3, 4a)                    -
//   NODE_VOTE              R (3); layout changes after the   stores the handed votes during
//                          hand-over is empty                its job (4a)
#pragma once

#include <atomic>
#include <cstdint>

#include "sky/node_flush.h"
#include "sky/node_pool.h"
#include "support/heapsort.h"
#include "support/helper_thread.h"
#include "support/zero_order.h"

namespace zelk {

// Hands the helper `job` (null: none), to run once it has sorted the names, when the last
// zelk_qorm_flush_sort let the frame go on before its sort was done, and returns true; returns
// false, doing nothing, when the helper is free for the caller to start.
bool zelk_qorm_flush_then(NodePool& pool, HelperThread::Job job, void* arg);

// The state the two threads share for one flush, owned by the pool (made on its first flush with
// two threads) because H's sort may outlast the flush.
class PoolSchedule {
 public:
  // The flush and sort of a frame with two threads (steps 1 to 4 above); `helper` is the pool's.
  static void flush_sort(const NodeFlush& f, HelperThread& helper);
  // The end of a sort the frame went on before (step 4a, zelk_qorm_await_sort): waits for it and
  // completes NODE_SORT from the index the frame went on with.
  void finish_sort(NodePool& pool) const;
  // zelk_qorm_flush_then.
  static bool flush_then(NodePool& pool, HelperThread::Job job, void* arg);

 private:
  void begin(const NodeFlush* run);
  // H's job: steps 1 and 2, then the job handed over (then_ready).
  static void sort_after_flush(void* arg);
  // The pieces of step 1 (both threads call it); returns the largest vote count of the slots of
  // the pieces taken.
  std::int32_t share_unseen();
  void wait_unseen() const;
  // Hands H what it does after the sort.
  void hand_then(HelperThread::Job job, void* arg);

  // H's sort work spaces (the pool's own serve T), reserved untouched for QORM__NODES slots like
  // the pool's: H sorts the names while T sorts the marks.
  IndexSortWork sort_work{QORM__NODES + 1};
  ZeroOrderWork zero_work{QORM__NODES + 1};
  const NodeFlush* f = nullptr;  // the flush (read by H only until names_ready)
  std::int32_t pieces = 0;       // pieces of the geometry work (share_unseen)
  std::atomic<std::int32_t> pieces_taken{0};
  std::atomic<std::int32_t> pieces_done{0};
  std::atomic<bool> names_ready{false};  // H: FLUSH_NEXT_NAME and n are complete
  std::atomic<bool> sorted{false};       // H: NODE_SORT is complete (n and empty set)
  std::int32_t n = 0;                    // H: slots in use after the flush
  std::int32_t helper_count = 0;         // H: the largest vote count of its pieces
  std::int32_t empty = 0;                // H: empty slots among them (-1: none named)
  // T, before H starts: the last sort's names all differ, so the name index is likely to follow
  // from the changes, and H orders only the empty slots (-2 in `empty`: a negative name, left to
  // the whole sort)
  bool empty_only = false;
  // What H does after the sort, handed over by T once (then_ready).
  std::atomic<bool> then_ready{false};
  HelperThread::Job then_job = nullptr;
  void* then_arg = nullptr;
  bool then_owed = false;   // T: the frame went on and owes H its job
  std::int32_t expect = 0;  // T: the empty slots the frame went on with
};

}  // namespace zelk
