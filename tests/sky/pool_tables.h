// The tests' one window on the product's node pool beyond its zelk_qorm_* operations: the tables
// the map is made from, copied out of a NodePool into plain vectors (PoolTables, as the reference
// pool gives them), and the few pool settings a test of its threads needs (the thread count, the
// frame's vote writes handed to the helper). Every read of the pool's data by the reference test
// goes through here, so that a change of the pool's layout touches this file only.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "reference_pool.h"
#include "sky/node_pool.h"
#include "sky/pool_schedule.h"
#include "support/spin_wait.h"

namespace zelk::test {

// Slots 1 .. N_NODES(1), sort positions 1 .. N_NODES(4), the counters.
inline PoolTables pool_tables(const NodePool& pool) {
  PoolTables t;
  const std::int32_t n = pool.counters()[NN_SLOTS];
  const auto first = [n](auto view) {
    return std::vector(view.begin() + 1, view.begin() + 1 + n);
  };
  t.names = first(pool.names());
  t.counts = first(pool.counts());
  t.alive = first(pool.alive());
  t.ra = first(pool.ra());
  t.dec = first(pool.dec());
  t.votes.resize(std::size_t(n));
  const std::span<const NodeVote> votes = pool.votes();
  for (std::int32_t k = 1; k <= n; ++k) {
    const NodeVote* v = &votes[std::size_t(pool.vote_base(k))];
    for (std::int32_t j = 0; j < pool.counts()[std::size_t(k)]; ++j) {
      t.votes[std::size_t(k - 1)].push_back(PoolVote{v[j].VALUE, v[j].POS(), v[j].FLAG()});
    }
  }
  const std::span<const std::int32_t> order = pool.sort_order();
  t.sort_order.assign(order.begin() + 1, order.begin() + 1 + pool.counters()[NN_SORTED]);
  t.counters = pool.counters();
  t.old_counters = pool.old_counters();
  return t;
}

// A fresh pool whose work uses `threads` threads (1, or 2: a helper thread).
inline std::unique_ptr<NodePool> make_pool(int threads) {
  return std::make_unique<NodePool>(threads);
}

// The helper's job while a frame's votes are handed to it: stores them until the frame closes.
inline void store_frame_votes(void* arg) {
  NodePool& pool = *static_cast<NodePool*>(arg);
  for (SpinWait spin; !pool.vote_writes().finished();) {
    if (!zelk_qorm_store_handed_votes(pool)) spin.step();
  }
}

// With two threads, after the frame's flush: the frame's votes go to the helper to be stored, the
// helper taking them up once it is free (after its sort when the frame went on before the sort
// ended). Nothing with one thread. Returns whether the frame went on before the sort ended.
inline bool hand_votes_to_helper(NodePool& pool) {
  HelperThread* helper = pool.helper();
  if (helper == nullptr) return false;
  pool.vote_writes().open();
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
  pool.vote_writes().close();
  helper->wait();
  pool.vote_writes().stop();
}

}  // namespace zelk::test
