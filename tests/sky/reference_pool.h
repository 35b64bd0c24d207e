// The node pool written plainly from its design, the tests' reference for the product's pool: one
// thread; slots in plain vectors; after each flush the classic index heapsort of every slot by
// name (tests/support/reference_heapsort.h); lookups by the design's bisection over the slots the
// last sort listed; the vote store laid out V x M in three arrays and moved by size as the design
// says; no prefetch, no buckets, no work space, no index worked out from the changes. Of the
// product it uses only the combination of one node's votes (zelk_qorm_combine, whose results
// depend on its arguments alone) and the camera-radius callback type of the flush.
//
// PoolTables holds what the map is made from, copied out as plain vectors, so that the reference
// and the product's pool (tests/sky/pool_tables.h) compare table by table. Slots and positions
// are 1-based as in the design, stored at element number - 1. A state the design stops the run
// for throws std::runtime_error with the stop's text (a test that meets one fails).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "sky/map_state.h"
#include "sky/node_flush.h"
#include "sky/vote_combination.h"

namespace zelk::test {

// One stored vote: its value, the frame pixel position H it came from and its flags.
struct PoolVote {
  float value;
  std::int32_t pos;
  std::int8_t flag;
  // Values compare by their bits: -0 is not 0, and a stored NaN equals itself.
  bool operator==(const PoolVote& o) const {
    return std::bit_cast<std::uint32_t>(value) == std::bit_cast<std::uint32_t>(o.value) &&
           pos == o.pos && flag == o.flag;
  }
};

// The tables the map is made from. Per slot k = 1 .. counters[0] (the slots in use) at element
// k - 1: name, vote count, alive mark, centre [deg] and votes in the order stored. sort_order:
// the slot at each position 1 .. counters[3] (the entries of the last sort). counters and
// old_counters: the eleven entries of N_NODES and N_OLD_NODES.
struct PoolTables {
  std::vector<std::int32_t> names, counts, alive;
  std::vector<double> ra, dec;
  std::vector<std::vector<PoolVote>> votes;
  std::vector<std::int32_t> sort_order;
  std::array<std::int32_t, 11> counters{};
  std::array<std::int32_t, 11> old_counters{};
};

// The first difference between a and b, told in words ("slot 17: name 5 against 9"); empty when
// they are equal. Centres compare by their bits (an emptied slot holds the missing marker).
std::string first_difference(const PoolTables& a, const PoolTables& b);

class ReferencePool {
 public:
  // Capacities and the first layout of every map, from the design.
  static constexpr std::int32_t NODES = 2500000;
  static constexpr std::int32_t VOTES = 220000000;
  static constexpr std::int32_t FIRST_V = 100;
  static constexpr std::int32_t FIRST_M = 2200000;

  // Stores one vote once in each of the n bins names[0 .. n-1] of a pixel's footprint at level L.
  void fill(std::int32_t L, const std::int32_t* names, std::int32_t n, std::int32_t POS,
            float VALUE, std::int8_t FLAG);
  // Rebuilds the name index, lists the empty slots and resets the alive marks.
  void sort();
  // N_OLD_NODES = N_NODES, the frame's vote count 0.
  void save();
  // Flushes into `map` the nodes the camera no longer sees (R not missing: those without a vote
  // since the last sort whose radius is missing or above R; R missing: every node). Messages of
  // the combination go through `say` as the product's do.
  void flush(MapArrays& map, std::int32_t ITYPE, bool BKEEPGLITCH, std::int32_t ISILENT,
             std::int32_t LEVEL, std::int32_t ICAM, std::int32_t MODE, const double QQ_EQU2CAM[4],
             float R, NodeRadius radius);
  // The end of a map's summary: clears entries 7 .. 11 (the report itself is not modelled).
  void print_nodes();
  // New layout: kind 0 when a node needs more votes, 1 when more nodes are needed.
  void size(std::int32_t kind);

  PoolTables tables() const;
  std::int32_t counter(std::int32_t entry) const { return N_NODES[entry - 1]; }

 private:
  // Grows the slot tables to hold slot k.
  void reach_slot(std::int32_t k);
  // Grows the vote store to hold entry e (1-based).
  void reach_vote(std::int64_t e);
  // Slot of the node named `name` among those of the last sort, 0 when absent.
  std::int32_t lookup(std::int32_t name) const;
  std::int32_t& nn(std::int32_t entry) { return N_NODES[entry - 1]; }

  // Per slot k at element k (element 0 unused).
  std::vector<std::int32_t> NODE_NAME{0}, NODE_CNT{0}, NODE_ALIVE{0}, NODE_SORT{0};
  std::vector<double> NODE_RA{0.0}, NODE_DEC{0.0};
  // Vote store: entry (k - 1) V + j of slot k's vote j at element entry - 1.
  std::vector<float> NODE_VALUE;
  std::vector<std::int8_t> NODE_FLAG;
  std::vector<std::int32_t> NODE_POS;
  std::array<std::int32_t, 11> N_NODES{};
  std::array<std::int32_t, 11> N_OLD_NODES{};
  std::int32_t N_FRAME_VOTES = 0;
};

}  // namespace zelk::test
