// The node pool's capacities: fixed sizes of its tables, checked where they could be exceeded
// (their names appear in the messages), and the first layout of the vote store of every map.
#pragma once

#include <cstdint>

namespace zelk {

// Capacities (their names appear in the messages).
inline constexpr std::int32_t QORM__NODES = 2500000;              // node slots
inline constexpr std::int32_t QORM__VOTES = 220000000;            // votes of all nodes together
inline constexpr std::int32_t QORM__VOTES_PER_NODE_MAX = 1000;    // votes of one combined node
inline constexpr std::int32_t QORM__LEVEL = 5;                    // finest resolution level
inline constexpr std::int32_t QORM__FOOTPRINT = 200;              // bins of one pixel (NODE_LIST)
inline constexpr std::int32_t QORM__NAME_BUCKETS = 1 << 18;       // buckets of the name index

// First layout of every map: V votes per node, M nodes.
inline constexpr std::int32_t QORM__FIRST_V = 100;
inline constexpr std::int32_t QORM__FIRST_M = 2200000;

}  // namespace zelk
