// Node pool: the votes of every sky bin that the camera may still see, held until the bin is
// flushed (node_flush.h). A node is one slot: its bin number (name, 0 = empty slot), the
// bin centre in degrees and a contiguous block of V votes in the shared vote store (V x M never
// above QORM__VOTES). Slots and vote positions are 1-based as in the design. Lookups only find
// nodes present at the last zelk_qorm_sort; which node a vote lands in (duplicates included)
// follows the heapsort order and the bisection rules exactly, so it is part of the result.
#pragma once

#include "support/heapsort.h"
#include "support/zero_order.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "support/helper_thread.h"
#include "support/prefetch.h"

#include "sky/map_state.h"
#include "sky/name_index.h"
#include "sky/pool_capacity.h"
#include "sky/vote_writes.h"

namespace zelk {

// Positions in N_NODES (entry n of the design is N_NODES[n - 1]).
enum NodeCounter : int {
  NN_SLOTS = 0,        // 1: highest slot handed out
  NN_NODES = 1,        // 2: live nodes
  NN_VOTES = 2,        // 3: live votes
  NN_SORTED = 3,       // 4: entries of NODE_SORT at the last sort
  NN_EMPTY = 4,        // 5: empty slots found by the last sort (NODE_SORT(1 .. this))
  NN_REUSED = 5,       // 6: empty slots handed out again since the last sort
  NN_V = 6,            // 7: votes per node of the layout (0: no layout)
  NN_M = 7,            // 8: nodes of the layout (0: no layout)
  NN_MAX_SLOTS = 8,    // 9: largest slots-in-use seen by a flush of this map
  NN_MAX_COUNT = 9,    // 10: largest vote count of one node seen by a flush of this map
  NN_MAX_PRODUCT = 10  // 11: largest (vote count x slots in use) seen by a flush of this map
};

// One vote of a node: the pixel's brightness value, the frame pixel position H it came from,
// and its flags (bit 0 near a star, bit 1 a suspect camera-3 pixel), in 8 bytes: the position
// (1 .. QORM__FRAME_PIXELS, below 2^24) shares a word with the flags' byte. A position outside
// 0 .. 2^24 - 1 is kept as 0: the combination refuses both alike ("bad pixel position").
struct NodeVote {
  float VALUE;
  std::uint32_t pos_flag;

  static constexpr int POS_BITS = 24;
  static constexpr std::uint32_t POS_MASK = (std::uint32_t{1} << POS_BITS) - 1;
  static_assert(QORM__FRAME_PIXELS <= std::int32_t(POS_MASK));

  NodeVote() = default;
  NodeVote(float value, std::int32_t pos, std::int8_t flag)
      : VALUE(value),
        pos_flag((pos >= 0 && std::uint32_t(pos) <= POS_MASK ? std::uint32_t(pos) : 0u) |
                 (std::uint32_t(std::uint8_t(flag)) << POS_BITS)) {}
  std::int32_t POS() const { return std::int32_t(pos_flag & POS_MASK); }
  std::int8_t FLAG() const { return std::int8_t(std::uint8_t(pos_flag >> POS_BITS)); }
};
static_assert(sizeof(NodeVote) == 8);

class NodeFlush;
class PoolSchedule;

// What the fill of a vote takes from the run: the resolution level of the nodes and whether the
// pool reports its first layout (ISILENT <= 0).
struct FillSettings {
  std::int32_t ISILENT = 0;
  std::int32_t L = 0;  // 1 .. QORM__LEVEL
  static FillSettings from(const MapOptions& options) { return {options.ISILENT, options.LEVEL}; }
};

// The pool. Create one per run (tests: one per test); it is reused for every map. All tables are
// reserved once and untouched (about 2.1 GB of address space, resident only where written). Its
// state changes only through the routines below (fill, find, flush, sort, size, save, the
// reports) and the pool's own modules: the flush (node_flush.h) and, with two threads, the
// schedule of the helper thread (pool_schedule.h). Read-only views serve tests and reports.
class NodePool {
 public:
  // `threads`: the threads the pool's work may use, the run's (zelk_threads()) by default; a test
  // may give 1 to run a pool on one thread beside pools on two.
  explicit NodePool(int threads = zelk_threads());
  ~NodePool();
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

  // Per slot k = 1 .. QORM__NODES at element k (element 0 unused): name (0: empty slot), vote
  // count, alive mark (a vote since the last sort), bin centre [deg].
  std::span<const std::int32_t> names() const { return slots(NODE_NAME); }
  std::span<const std::int32_t> counts() const { return slots(NODE_CNT); }
  std::span<const std::int32_t> alive() const { return slots(NODE_ALIVE); }
  std::span<const double> ra() const { return slots(NODE_RA); }
  std::span<const double> dec() const { return slots(NODE_DEC); }
  // The last sort's order: the slot at sorted position p (1 .. N_NODES[NN_SORTED]) at element p,
  // the empty slots first; and the search aids kept from it, the name and the slot of each
  // position of a named slot (positions N_NODES[NN_EMPTY] + 1 .. N_NODES[NN_SORTED]).
  std::span<const std::int32_t> sort_order() const { return slots(NODE_SORT); }
  std::span<const std::int32_t> sort_names() const { return index_.sort_names(); }
  std::span<const std::int32_t> sort_slots() const { return index_.sort_slots(); }
  // The bucket index of the sorted names: bucket b of 2^bucket_shift_bits() names from
  // bucket_base_name() on starts at position name_buckets()[b]; bucket_total() buckets (0 while
  // no name is present).
  std::span<const std::int32_t> name_buckets() const { return index_.buckets(); }
  std::int32_t bucket_base_name() const { return index_.bucket_base_name(); }
  std::int32_t bucket_shift_bits() const { return index_.bucket_shift_bits(); }
  std::int32_t bucket_total() const { return index_.bucket_total(); }
  // The vote store (QORM__VOTES votes); vote j of slot k is element vote_base(k) + j - 1.
  std::span<const NodeVote> votes() const { return {NODE_VOTE.data(), NODE_VOTE.size()}; }
  // Element of the first vote of slot k in the vote store.
  std::int64_t vote_base(std::int32_t k) const { return std::int64_t(k - 1) * N_NODES[NN_V]; }
  // N_NODES (entries NodeCounter) and its copy at the start of the frame (zelk_qorm_save).
  const std::array<std::int32_t, 11>& counters() const { return N_NODES; }
  const std::array<std::int32_t, 11>& old_counters() const { return N_OLD_NODES; }
  // Votes of the frame so far; new nodes of the frame waiting for the sort's order of the empty
  // slots (zelk_qorm_await_sort).
  std::int32_t frame_votes() const { return N_FRAME_VOTES; }
  std::int32_t deferred_nodes() const { return deferred; }
  // Whether the last sort's names all differ (the next index may follow from the changes).
  bool index_names_distinct() const { return index_.distinct(); }
  // The names of the nodes made since the last sort, in order (nodes as node_key gives them).
  std::span<const std::uint64_t> made_nodes() const { return index_.made(); }

  int threads() const { return threads_; }
  // The second thread of the pool's work when it has two, made on first use; null with one.
  HelperThread* helper() {
    if (threads_ < 2) return nullptr;
    if (!helper_) helper_ = std::make_unique<HelperThread>();
    return helper_.get();
  }
  // With two threads, the votes of a frame are handed to the helper to be stored
  // (zelk_qorm_store_handed_votes); the frame projection opens and closes the hand-over.
  VoteWrites<NodeVote>& vote_writes() { return writes; }

  // Test set-up only, for states no sequence of the routines reaches at a test's cost (a pool of
  // millions of slots, a count at its limit, a broken pool): they write one entry as given and
  // keep no rule of the pool.
  void test_set_counter(NodeCounter c, std::int32_t value) { N_NODES[c] = value; }
  void test_set_name(std::int32_t k, std::int32_t name) { NODE_NAME[k] = name; }
  void test_set_count(std::int32_t k, std::int32_t count) { NODE_CNT[k] = count; }
  void test_set_alive(std::int32_t k, std::int32_t mark) { NODE_ALIVE[k] = mark; }
  void test_set_vote(std::int64_t at, NodeVote vote) { NODE_VOTE[at] = vote; }
  // Records slot k as made since the last sort with `name` (as a fill of a new node does).
  void test_add_made_node(std::int32_t name, std::int32_t k) { index_.add_made(name, k); }

 private:
  friend class NodeFlush;
  friend class PoolSchedule;
  friend void zelk_qorm_fill(NodePool&, const FillSettings&, const double*, const double*,
                             NodeVote);
  friend void zelk_qorm_fill_found(NodePool&, const FillSettings&, std::int32_t,
                                   const std::int32_t*, const std::int32_t*, NodeVote);
  friend void zelk_qorm_prefetch_slot(const NodePool&, std::int32_t);
  friend bool zelk_qorm_store_handed_votes(NodePool&);
  friend void zelk_qorm_prefetch_vote(const NodePool&, std::int32_t);
  friend std::int32_t zelk_qorm_find_position(const NodePool&, std::int32_t, std::int32_t&);
  friend std::int32_t zelk_qorm_find(NodePool&, std::int32_t);
  friend std::int32_t zelk_qorm_sort_index(NodePool&);
  friend std::int32_t zelk_qorm_sort_empty_slots(NodePool&, const std::int32_t*, std::int32_t,
                                                 ZeroOrderWork&);
  friend void zelk_qorm_sort_named_from_index(NodePool&, std::int32_t, std::int32_t);
  friend std::int32_t zelk_qorm_sort_index_after_flush(NodePool&, const std::uint8_t*,
                                                       std::int32_t);
  friend std::int32_t zelk_qorm_sort_slots(NodePool&, const std::int32_t*, std::int32_t,
                                           IndexSortWork&);
  friend void zelk_qorm_index_names(NodePool&, std::int32_t, std::int32_t);
  friend bool zelk_qorm_reset_marks_by_name(NodePool&, const std::int32_t*, std::int32_t);
  friend void zelk_qorm_reset_marks(NodePool&, const std::int32_t*, std::int32_t, std::int32_t);
  friend void zelk_qorm_sorted(NodePool&, std::int32_t, std::int32_t);
  friend std::int32_t zelk_qorm_index_from_changes(NodePool&, const std::uint8_t*, std::int32_t,
                                                   std::int32_t);
  friend void zelk_qorm_await_sort(NodePool&);
  friend void zelk_qorm_save(NodePool&);
  friend void zelk_qorm_print(const NodePool&);
  friend void zelk_qorm_print_nodes(NodePool&);
  friend void zelk_qorm_size(NodePool&, std::int32_t, std::int32_t);

  template <typename T>
  static std::span<const T> slots(const FixedStore<T>& table) {
    return {table.data(), std::size_t(QORM__NODES) + 1};
  }
  // The lookup of zelk_qorm_find_position, among the named positions of the last sort.
  static std::int32_t find_position(const NodePool& pool, std::int32_t name, std::int32_t& hint) {
    return pool.index_.find(name, hint, pool.N_NODES[NN_EMPTY] + 1, pool.N_NODES[NN_SORTED]);
  }
  // The move of the votes of slots 1 .. n from layout v to layout v2.
  static void move_votes(NodePool& pool, std::int32_t n, std::int32_t v, std::int32_t v2);

  // The work spaces of the sorts run on the pool's own thread (the sorts of the names and of
  // the alive marks): the per-frame sorts of up to QORM__NODES slots then allocate nothing. The
  // helper thread's sorts have work spaces of their own (PoolSchedule).
  IndexSortWork sort_work{QORM__NODES + 1};
  ZeroOrderWork zero_work{QORM__NODES + 1};
  // Per slot k = 1 .. QORM__NODES at element k (element 0 unused). Name, count and mark are
  // kept in arrays of their own: one 16-byte record per slot was measured (a one-thread orbit
  // map) to save the votes about 2% of the run and to cost the passes over every slot of each
  // frame (name sort, marks, dead-node order) about as much.
  FixedStore<std::int32_t> NODE_NAME{"NODE_NAME", QORM__NODES + 1};
  FixedStore<std::int32_t> NODE_CNT{"NODE_CNT", QORM__NODES + 1};
  FixedStore<std::int32_t> NODE_ALIVE{"NODE_ALIVE", QORM__NODES + 1};
  FixedStore<double> NODE_RA{"NODE_RA", QORM__NODES + 1};    // degrees
  FixedStore<double> NODE_DEC{"NODE_DEC", QORM__NODES + 1};  // degrees
  // Slot numbers; positions 1 .. N_NODES[NN_SLOTS] at elements 1 .. (element 0 unused).
  FixedStore<std::int32_t> NODE_SORT{"NODE_SORT", QORM__NODES + 1};
  // The names the last zelk_qorm_sort_slots sorted, in NODE_SORT's order (element p the name of
  // its slot NODE_SORT(p)), as the sort leaves them: the search aids are made from them.
  FixedStore<std::int32_t> SORTED_NAME{"SORTED_NAME", QORM__NODES + 1};

  // Vote store; vote j of slot k is element (k - 1) V + j - 1. A vote's value, position and flags
  // are kept together: votes land in nodes all over the store, and one record is one place in
  // memory to fetch instead of three.
  FixedStore<NodeVote> NODE_VOTE{"NODE_VOTE", QORM__VOTES};
  // With two threads, the votes of a frame are handed to the helper to be stored.
  VoteWrites<NodeVote> writes;

  std::array<std::int32_t, 11> N_NODES{};
  std::array<std::int32_t, 11> N_OLD_NODES{};
  std::int32_t N_FRAME_VOTES = 0;
  std::array<std::int32_t, QORM__FOOTPRINT> NODE_LIST{};

  // The name index of the last sort (the lookups' sorted positions name slots there) and the
  // position of the last lookup of this thread, where the next one usually is.
  NameIndex index_;
  std::int32_t search_hint = 0;

  // While the helper still sorts the names after a flush and the frame goes on, the order in which
  // new nodes take the empty slots is not known yet: new nodes then wait, in order, at elements
  // 1 .. deferred (at most one an empty slot), and take their slots in zelk_qorm_await_sort,
  // which the schedule lets proceed once the sort is done.
  bool empty_order_pending = false;
  std::int32_t deferred = 0;
  std::int32_t deferred_level = 0;
  FixedStore<std::int32_t> DEFER_NAME{"DEFER_NAME", QORM__NODES + 1};
  FixedStore<NodeVote> DEFER_VOTE{"DEFER_VOTE", QORM__NODES + 1};

  // Work of a flush (node_flush.cpp), reserved untouched like the tables above: per slot,
  // whether the camera can no longer see the node (worked out beside the alive-mark sort); per
  // node to flush, in flush order at elements 1 ..: its slot, name, vote count and centre as
  // they were, and the combination's value, rejected fraction and number of votes kept.
  FixedStore<std::uint8_t> FLUSH_UNSEEN{"FLUSH_UNSEEN", QORM__NODES + 1};
  FixedStore<std::int32_t> FLUSH_SLOT{"FLUSH_SLOT", QORM__NODES + 1};
  FixedStore<std::int32_t> FLUSH_NAME{"FLUSH_NAME", QORM__NODES + 1};
  FixedStore<std::int32_t> FLUSH_CNT{"FLUSH_CNT", QORM__NODES + 1};
  FixedStore<double> FLUSH_RA{"FLUSH_RA", QORM__NODES + 1};
  FixedStore<double> FLUSH_DEC{"FLUSH_DEC", QORM__NODES + 1};
  FixedStore<float> FLUSH_VALUE{"FLUSH_VALUE", QORM__NODES + 1};
  FixedStore<float> FLUSH_FRACTION{"FLUSH_FRACTION", QORM__NODES + 1};
  FixedStore<std::int32_t> FLUSH_KEEP{"FLUSH_KEEP", QORM__NODES + 1};
  // The slots in the order of their sorted alive marks (element p the slot at position p), and
  // with two threads per slot the name it keeps once the flush is done (0 for the nodes flushed).
  FixedStore<std::int32_t> FLUSH_ORDER{"FLUSH_ORDER", QORM__NODES + 1};
  FixedStore<std::int32_t> FLUSH_NEXT_NAME{"FLUSH_NEXT_NAME", QORM__NODES + 1};

  int threads_;
  std::unique_ptr<HelperThread> helper_;
  // The state the flush on two threads shares with the helper, made on first use; kept with the
  // pool because the helper's sort may outlast the flush.
  std::unique_ptr<PoolSchedule> schedule_;
};

// Stores one pixel's vote (its value, frame pixel position and flags) once in every bin of its
// footprint at level run.L. X, Y: RA and Dec [deg] of the pixel centre (element 0) and its four
// corners in order around the pixel (elements 1 .. 4).
void zelk_qorm_fill(NodePool& pool, const FillSettings& run, const double X[5],
                    const double Y[5], NodeVote vote);

// The second half of zelk_qorm_fill: stores the vote in the n bins names[0 .. n-1] of one
// pixel's footprint, each 1 or more, whose lookups (zelk_qorm_find_position) gave found[0 ..
// n-1]. Adds n to the frame's vote count.
void zelk_qorm_fill_found(NodePool& pool, const FillSettings& run, std::int32_t n,
                          const std::int32_t* names, const std::int32_t* found,
                          NodeVote vote);

// Asks memory ahead for what storing a vote in the node found at sorted position `pos` (a lookup's
// answer; 0, a new node, asks for nothing) will touch: first the slot's name, count and mark,
// later, once the count is at hand, the places of its next vote. Hints only: nothing changes.
inline void zelk_qorm_prefetch_slot(const NodePool& pool, std::int32_t pos) {
  if (pos == 0) return;
  const std::int32_t k = pool.index_.slot(pos);
  prefetch(&pool.NODE_NAME[k]);
  prefetch(&pool.NODE_CNT[k]);
  prefetch(&pool.NODE_ALIVE[k]);
}
// The helper's part of storing the votes of a frame (pool.writes open): stores the votes handed
// over so far, asking memory for their places ahead. Returns whether it stored any.
inline bool zelk_qorm_store_handed_votes(NodePool& pool) {
  return pool.writes.drain(
      [&pool](std::int64_t at, const NodeVote& vote) { pool.NODE_VOTE[at] = vote; },
      [&pool](std::int64_t at) { prefetch(&pool.NODE_VOTE[at]); });
}
inline void zelk_qorm_prefetch_vote(const NodePool& pool, std::int32_t pos) {
  if (pos == 0) return;
  const std::int32_t k = pool.index_.slot(pos);
  prefetch(&pool.NODE_VOTE[pool.vote_base(k) + pool.NODE_CNT[k]]);
}

// The lookup of zelk_qorm_fill: the position in NODE_SORT of the node named `name` among the
// nodes present at the last sort, 0 when absent. `hint` is the caller's own starting guess (the
// position of its previous lookup); the answer does not depend on it, so lookups of one frame may
// run on any thread, each with its own hint, while nothing changes the sorted index.
std::int32_t zelk_qorm_find_position(const NodePool& pool, std::int32_t name,
                                     std::int32_t& hint);

// Rebuilds the name index, lists the empty slots (reused first by new nodes) and resets the
// alive marks. Reports the number of empty slots when ISILENT <= 0.
void zelk_qorm_sort(NodePool& pool, std::int32_t ISILENT);

// zelk_qorm_sort without its report: returns the number of empty slots to report.
std::int32_t zelk_qorm_sort_index(NodePool& pool);

// The empty slots of zelk_qorm_sort_slots alone: writes NODE_SORT(1 .. e), the empty slots in
// the heapsort's order (heapsort_zero_order_keys, in `work`: the calling thread's), and returns
// e as zelk_qorm_sort_slots does
// (-1 when no slot has a name, 0 for n <= 0), or -2 when a name is negative, which only the
// whole sort orders. zelk_qorm_sort_named_from_index then writes NODE_SORT(e + 1 .. n) from the
// name index SORT_SLOT, where that index came from the changes (zelk_qorm_index_from_changes):
// names that all differ have one ascending order, the heapsort's too, and each is held by one
// slot, so NODE_SORT is the whole sort's. Neither writes SORTED_NAME.
std::int32_t zelk_qorm_sort_empty_slots(NodePool& pool, const std::int32_t* names,
                                        std::int32_t n, ZeroOrderWork& work);
void zelk_qorm_sort_named_from_index(NodePool& pool, std::int32_t e, std::int32_t n);

// zelk_qorm_sort_index right after a flush that emptied the slots k with gone[k] = 1 (ngone of
// them), with the same results: where the name index follows from what changed since the last
// sort (zelk_qorm_index_from_changes), the heapsort orders only the empty slots
// (zelk_qorm_sort_empty_slots, zelk_qorm_sort_named_from_index); otherwise the whole sort runs.
std::int32_t zelk_qorm_sort_index_after_flush(NodePool& pool, const std::uint8_t* gone,
                                              std::int32_t ngone);

// The steps of zelk_qorm_sort_index, for a flush that sorts on one thread while another still
// reads the marks. zelk_qorm_sort_slots sorts slots 1 .. n by names[1 .. n] (the names the slots
// have, or will have once the flush has emptied its nodes) into NODE_SORT, in `work` (the calling
// thread's work space), and returns the number of empty slots, -1 when no slot has a name
// (n > 0), 0 for n <= 0; it writes nothing else of the pool but those names in that order
// (SORTED_NAME).
// zelk_qorm_index_names then builds the search aids (SORT_NAME and the bucket index) from the
// sorted slots and names, given that result e; zelk_qorm_reset_marks sets the alive marks of
// slots 1 .. n (1 on the empty slots, the sorted positions 1 .. e: they are not flushed; 0 on the
// others);
// zelk_qorm_sorted records the sort in N_NODES.
// zelk_qorm_reset_marks_by_name sets the same marks from the names alone, in slot order, before
// the sort is done: names are never negative, so the empty slots are those named 0. It returns
// false, with the marks not yet right, if a name is negative; zelk_qorm_reset_marks then sets
// them from the sorted slots.
std::int32_t zelk_qorm_sort_slots(NodePool& pool, const std::int32_t* names, std::int32_t n,
                                  IndexSortWork& work);
void zelk_qorm_index_names(NodePool& pool, std::int32_t e, std::int32_t n);
bool zelk_qorm_reset_marks_by_name(NodePool& pool, const std::int32_t* names, std::int32_t n);
void zelk_qorm_reset_marks(NodePool& pool, const std::int32_t* names, std::int32_t e,
                           std::int32_t n);
void zelk_qorm_sorted(NodePool& pool, std::int32_t e, std::int32_t n);

// The search aids of the next sort built without it, while another thread sorts: when SORT_NAME
// holds no name twice, the nodes present after a flush are those of the last sort, less the
// nodes flushed (gone[k] 1 for their slots k, 0 for the others; ngone of them), plus the nodes
// made since (NEW_NODE). When their names all differ, exactly one ascending list holds them, so
// it is what the sort's SORT_NAME will hold, whatever order the sort gives the slots, and the
// sort's slots at those positions (SORT_SLOT) are the slots holding those names. Writes that
// list to SORT_NAME and SORT_SLOT at positions n - P + 1 .. n (P names) with its bucket index and
// returns the number of empty slots the sort will find, n - P. Returns -1 when some name would
// be held twice, and also when the changes do not fit the last sort (gone slots not in it) or P
// is 0 or above n; it writes nothing then.
std::int32_t zelk_qorm_index_from_changes(NodePool& pool, const std::uint8_t* gone,
                                          std::int32_t ngone, std::int32_t n);

// Lets the new nodes that wait for the sort (empty_order_pending) take their slots: waits for the
// helper's sort (the schedule's, pool_schedule.h), then gives them the empty slots in the sort's
// order, as if each had taken its slot when its vote came. Does nothing when nothing waits for a sort.
void zelk_qorm_await_sort(NodePool& pool);

// The report of zelk_qorm_sort (ISILENT <= 0): e empty slots.
void zelk_qorm_sort_report(std::int32_t ISILENT, std::int32_t e);

// N_OLD_NODES = N_NODES and N_FRAME_VOTES = 0 (start of a frame).
void zelk_qorm_save(NodePool& pool);

// The two progress lines of a frame (votes, empty slots reused, nodes and votes before/after).
void zelk_qorm_print(const NodePool& pool);

// The usage summary of a map; clears the layout and usage entries 7 .. 11 of N_NODES.
void zelk_qorm_print_nodes(NodePool& pool);

// New layout: kind 0 when a node needs more votes, 1 when more nodes are needed. Moves the
// stored votes to their new places; stops with severity E when the store cannot grow.
void zelk_qorm_size(NodePool& pool, std::int32_t ISILENT, std::int32_t kind);

// Slot of the node named `name` among the nodes present at the last sort, 0 when absent
// (the lookup of zelk_qorm_fill).
std::int32_t zelk_qorm_find(NodePool& pool, std::int32_t name);

// A consistency stop: writes `text` alone on a line and ends the run with exit status 2 after
// releasing open files. Used for states that the pool's own rules cannot produce.
[[noreturn]] void qorm_stop(std::string_view text);

}  // namespace zelk
