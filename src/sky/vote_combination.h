// Vote combination: a node's votes sorted, glitches rejected (too high, or too low and flagged
// as suspect camera-3 pixels), the rest combined into one value added to its level-1 map bin.
// Rejected votes are counted per CCD pixel in BADPIX. (The flush of the pool's nodes that calls
// it, with the low-resolution maps of the rejected shares and the node count: node_flush.h.)
// Values are single precision in the votes' units.
// A node value that is the missing marker (types 2 to 5 where no value exists) adds nothing.
//
// Combination types: 0 mean of the kept votes; 1 the centre vote vm; 2 mean / vm; 3 mean - vm;
// 4 the sample standard deviation of the kept votes about their own mean (divisor n - 1, so a
// node with one kept vote has none): the scatter a user compares with the noise of one frame;
// 5 vm / the root-mean-square deviation of the kept votes from vm (divisor n).
#pragma once

#include <cstdint>

#include "sky/map_state.h"
#include "sky/node_pool.h"

namespace zelk {

// Fewest votes that give a node value.
inline constexpr std::int32_t NVOTE_MIN = 1;

// Combination types: 0 mean, 1 centre value vm, 2 mean / vm, 3 mean - vm, 4 sample standard
// deviation of the kept votes about their mean (divisor n - 1; missing for one kept vote),
// 5 vm / rms deviation of the kept votes from vm (divisor n).
inline constexpr std::int32_t QORM__TYPE_MIN = 0;
inline constexpr std::int32_t QORM__TYPE_MAX = 5;

// Checks the run's combination type when the run starts: a type outside 0 .. 5 stops the run
// with severity E (routine "qorm_init", status "type" and the value).
void zelk_qorm_check_type(std::int32_t ITYPE);

// Combines the N votes of one node (VALUE, FLAG, POS: one contiguous block of the vote store).
// Returns the number of votes kept; `value` gets the node value (the float marker when there is
// none), `fraction` the rejected share of the votes' sum (0 when the votes sum to 0).
// BADPIX[H - 1] += 1 for the position H of every rejected vote (REQUIRES 1 <= H <= 1272 x 256).
// N above QORM__VOTES_PER_NODE_MAX stops the run with severity E.
std::int32_t zelk_qorm_combine(std::int32_t ITYPE, bool BKEEPGLITCH, std::int32_t ISILENT,
                               std::int32_t N, const float* VALUE, const std::int8_t* FLAG,
                               const std::int32_t* POS, float& value, float& fraction,
                               std::int32_t* BADPIX);

// Adds one node value to the level-1 bin of its centre: IMG += 1, XMG += value.
void zelk_qorm_node2sky(std::int32_t LEVEL, std::int32_t name, float value, float* IMG,
                        float* XMG);

}  // namespace zelk
