// Vote combination: a node's votes sorted, glitches rejected (too high, or too low and flagged
// as suspect camera-3 pixels), the rest combined into one value added to its level-1 map bin.
// Rejected votes are counted per CCD pixel in BADPIX; the rejected shares and the node count go
// to their low-resolution maps (lowres_maps.h). Values are single precision in the votes' units.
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

// r of the CCD polar coordinates of the equatorial unit vector (x, y, z) seen by camera ICAM
// with attitude QQ_EQU2CAM (rotated into the camera frame, then converted to polar), or the
// double missing marker outside the camera's range. Tests substitute their own.
using NodeRadius = double (*)(const double QQ_EQU2CAM[4], std::int32_t ICAM, std::int32_t MODE,
                              double x, double y, double z);

// The camera geometry's answer: quaternion_rotate_xyz by QQ_EQU2CAM, then zelk_axis_cam.
double zelk_qorm_node_radius(const double QQ_EQU2CAM[4], std::int32_t ICAM, std::int32_t MODE,
                             double x, double y, double z);

// Flushes the nodes the camera can no longer see: with R not missing, every node that received no
// vote since the last sort and whose centre has r missing or r > R [unbinned CCD pixels]; with R
// the float missing marker (end of a map), every node. Adds to map.IMG, XMG, BADPIX and LOWRES
// and frees the slots; zelk_qorm_sort must follow. `radius` is used only when R is not missing.
void zelk_qorm_flush(NodePool& pool, MapArrays& map, std::int32_t ITYPE, bool BKEEPGLITCH,
                     std::int32_t ISILENT, std::int32_t LEVEL, std::int32_t ICAM,
                     std::int32_t MODE, const double QQ_EQU2CAM[4], float R,
                     NodeRadius radius = zelk_qorm_node_radius);

// Work of the caller's for the time it would otherwise wait for the helper's sort: step(arg) does
// a little of it and returns false once there is none left. It must not touch the pool or the map.
// With go_on, the caller goes on with its frame instead whenever the name index is known without
// the sort (zelk_qorm_index_from_changes): new nodes then wait for the sort in the pool
// (zelk_qorm_await_sort), and the caller hands the helper its next job through
// zelk_qorm_flush_then.
struct FlushIdleWork {
  bool (*step)(void* arg) = nullptr;
  void* arg = nullptr;
  bool go_on = false;
};

// zelk_qorm_flush, then zelk_qorm_sort: the same results, the same map sums in the same order
// and the same reports in the same order. With a second thread (NodePool::helper) the camera
// geometry of the nodes without a new vote is worked out while the alive marks are sorted, and
// the flushed nodes are combined while the name index is rebuilt; `idle` steps run on this
// thread while it waits for that index (at least one).
void zelk_qorm_flush_sort(NodePool& pool, MapArrays& map, std::int32_t ITYPE, bool BKEEPGLITCH,
                          std::int32_t ISILENT, std::int32_t LEVEL, std::int32_t ICAM,
                          std::int32_t MODE, const double QQ_EQU2CAM[4], float R,
                          NodeRadius radius = zelk_qorm_node_radius, FlushIdleWork idle = {});

// Hands the helper `job` (null: none), to run once it has sorted the names, when the last
// zelk_qorm_flush_sort let the frame go on before its sort was done, and returns true; returns
// false, doing nothing, when the helper is free for the caller to start.
bool zelk_qorm_flush_then(NodePool& pool, HelperThread::Job job, void* arg);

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
