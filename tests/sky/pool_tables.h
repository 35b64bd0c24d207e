// The tests' one window on the product's node pool beyond its zelk_qorm_* operations: the tables
// the map is made from, copied out of a NodePool into plain vectors (PoolTables, as the reference
// pool gives them), and the few pool settings a test of its threads needs (the thread count, the
// frame's vote writes handed to the helper). Every read of the pool's data by the reference test
// goes through here, so that a change of the pool's layout touches this file only.
#pragma once

#include <memory>

#include "reference_pool.h"
#include "sky/node_pool.h"
#include "support/spin_wait.h"

namespace zelk::test {

// Slots 1 .. N_NODES(1), sort positions 1 .. N_NODES(4), the counters.
inline PoolTables pool_tables(const NodePool& pool) {
  PoolTables t;
  const std::int32_t n = pool.N_NODES[NN_SLOTS];
  t.names.assign(pool.NODE_NAME.data() + 1, pool.NODE_NAME.data() + 1 + n);
  t.counts.assign(pool.NODE_CNT.data() + 1, pool.NODE_CNT.data() + 1 + n);
  t.alive.assign(pool.NODE_ALIVE.data() + 1, pool.NODE_ALIVE.data() + 1 + n);
  t.ra.assign(pool.NODE_RA.data() + 1, pool.NODE_RA.data() + 1 + n);
  t.dec.assign(pool.NODE_DEC.data() + 1, pool.NODE_DEC.data() + 1 + n);
  t.votes.resize(std::size_t(n));
  for (std::int32_t k = 1; k <= n; ++k) {
    const NodeVote* v = &pool.NODE_VOTE[std::size_t(pool.vote_base(k))];
    for (std::int32_t j = 0; j < pool.NODE_CNT[k]; ++j) {
      t.votes[std::size_t(k - 1)].push_back(PoolVote{v[j].VALUE, v[j].POS(), v[j].FLAG()});
    }
  }
  t.sort_order.assign(pool.NODE_SORT.data() + 1,
                      pool.NODE_SORT.data() + 1 + pool.N_NODES[NN_SORTED]);
  t.counters = pool.N_NODES;
  t.old_counters = pool.N_OLD_NODES;
  return t;
}

// A fresh pool whose work uses `threads` threads (1, or 2: a helper thread).
inline std::unique_ptr<NodePool> make_pool(int threads) {
  auto pool = std::make_unique<NodePool>();
  pool->threads = threads;
  return pool;
}

// The helper's job while a frame's votes are handed to it: stores them until the frame closes.
inline void store_frame_votes(void* arg) {
  NodePool& pool = *static_cast<NodePool*>(arg);
  for (SpinWait spin; !pool.writes.finished();) {
    if (!zelk_qorm_store_handed_votes(pool)) spin.step();
  }
}

// With two threads, after the frame's flush: the frame's votes go to the helper to be stored, the
// helper taking them up once it is free (after its sort when the frame went on before the sort
// ended). Nothing with one thread. Returns whether the frame went on before the sort ended.
inline bool hand_votes_to_helper(NodePool& pool) {
  HelperThread* helper = pool.helper();
  if (helper == nullptr) return false;
  pool.writes.open();
  if (zelk_qorm_flush_then(pool, store_frame_votes, &pool)) return true;
  helper->start(store_frame_votes, &pool);
  return false;
}

// The end of a frame's votes: the new nodes still waiting for the sort take their slots, and with
// two threads the helper stores the last votes handed over and is done.
inline void end_frame_votes(NodePool& pool) {
  zelk_qorm_await_sort(pool);
  HelperThread* helper = pool.helper();
  if (helper == nullptr) return;
  pool.writes.close();
  helper->wait();
  pool.writes.stop();
}

}  // namespace zelk::test
