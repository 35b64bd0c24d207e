// The flush of a frame: the nodes of the pool the camera can no longer see are combined
// (vote_combination.h) into the map in the order of the pool's sorted alive marks, their slots
// freed, and with zelk_qorm_flush_sort the pool sorted after. The order of the nodes, the map sums
// and the reports are those of the plain scan over the sorted marks, whatever the path: one
// thread here (NodeFlush), or two with the pool's helper thread (pool_schedule.h).
#pragma once

#include <cstdint>

#include "sky/map_state.h"
#include "sky/node_pool.h"

namespace zelk {

// r of the CCD polar coordinates of the equatorial unit vector (x, y, z) seen by camera ICAM
// with attitude QQ_EQU2CAM (rotated into the camera frame, then converted to polar), or the
// double missing marker outside the camera's range. Tests substitute their own.
using NodeRadius = double (*)(const double QQ_EQU2CAM[4], std::int32_t ICAM, std::int32_t MODE,
                              double x, double y, double z);

// The camera geometry's answer: quaternion_rotate_xyz by QQ_EQU2CAM, then zelk_axis_cam.
double zelk_qorm_node_radius(const double QQ_EQU2CAM[4], std::int32_t ICAM, std::int32_t MODE,
                             double x, double y, double z);

// What a flush takes from the run: the combination type, whether glitches are kept, the report
// setting, the resolution level of the nodes, and the camera and mode whose geometry decides
// what the camera can still see.
struct FlushSettings {
  std::int32_t ITYPE = 0;
  bool BKEEPGLITCH = false;
  std::int32_t ISILENT = 0;
  std::int32_t LEVEL = 0;
  std::int32_t ICAM = 0;
  std::int32_t MODE = 0;
  static FlushSettings from(const MapOptions& o) {
    return {o.ITYPE, o.BKEEPGLITCH, o.ISILENT, o.LEVEL, o.ICAM, o.MODE};
  }
};

// What the camera sees at a flush: its attitude QQ_EQU2CAM (4 elements) and the radius R
// [unbinned CCD pixels] beyond which a node is out of view (the float missing marker: every node
// goes, the end of a map), with the geometry `radius` that answers r for a node (used only when
// R is not missing; null: zelk_qorm_node_radius).
struct FlushView {
  const double* QQ_EQU2CAM = nullptr;
  float R = 0.0f;
  NodeRadius radius = zelk_qorm_node_radius;
};

// Flushes the nodes the camera can no longer see: with view.R not missing, every node that
// received no vote since the last sort and whose centre has r missing or r > R; with R missing,
// every node. Adds to map.IMG, XMG, BADPIX and LOWRES and frees the slots; zelk_qorm_sort must
// follow.
void zelk_qorm_flush(NodePool& pool, MapArrays& map, const FlushSettings& run,
                     const FlushView& view);

// Work of the caller's for the time it would otherwise wait for the helper's sort: step(arg) does
// a little of it and returns false once there is none left. It must not touch the pool or the map.
// With go_on, the caller goes on with its frame instead whenever the name index is known without
// the sort (zelk_qorm_index_from_changes): new nodes then wait for the sort in the pool
// (zelk_qorm_await_sort), and the caller hands the helper its next job through
// zelk_qorm_flush_then (pool_schedule.h).
struct FlushIdleWork {
  bool (*step)(void* arg) = nullptr;
  void* arg = nullptr;
  bool go_on = false;
};

// zelk_qorm_flush, then zelk_qorm_sort: the same results, the same map sums in the same order
// and the same reports in the same order. With a second thread (NodePool::helper) the camera
// geometry of the nodes without a new vote is worked out while the alive marks are sorted, and
// the flushed nodes are combined while the name index is rebuilt (pool_schedule.h); `idle`
// steps run on this thread while it waits for that index (at least one).
void zelk_qorm_flush_sort(NodePool& pool, MapArrays& map, const FlushSettings& run,
                          const FlushView& view, FlushIdleWork idle = {});

// One flush: what it works with and its steps, shared by the flush on one thread (node_flush.cpp)
// and on two (pool_schedule.cpp). It works on the pool's tables (a friend of NodePool) and on
// the pool's flush lists (FLUSH_*: per node to flush, in flush order at elements 1 ..); nothing
// else uses it.
class NodeFlush {
 public:
  NodePool* pool;
  MapArrays* map;
  std::int32_t ITYPE;
  bool BKEEPGLITCH;
  std::int32_t ISILENT, LEVEL, ICAM, MODE;
  const double* QQ_EQU2CAM;
  float R;
  NodeRadius radius;
  bool all;            // R missing: every node goes
  std::int32_t used;   // slots in use when the flush began
  FlushIdleWork idle;  // the caller's work while it waits for the sort

  // The flush, then (then_sort) the sort; with two threads the schedule's flush.
  static void flush(const NodeFlush& f, bool then_sort);

  // Whether the flush empties slot k: a named node without a vote since the last sort that the
  // camera can no longer see (the geometry only for the slots the scan asks about).
  static bool goes(const NodeFlush& f, std::int32_t k);
  // The usage summary's largest vote count and largest count x slots in use, given the largest
  // vote count c of the slots in use at a flush.
  static void record_counts(NodePool& pool, std::int32_t c, std::int32_t used);
  // The slots in the order of their sorted alive marks at order[1 ..], sorted in the pool's own
  // work spaces (this thread's); returns how many positions the scan may visit. `zeros_only`:
  // true when order lists the slots with mark 0 and no others.
  static std::int32_t mark_order(const NodeFlush& f, std::int32_t* order, bool& zeros_only);
  // Lists the nodes to flush in the order of the sorted marks `order` (positions 1 .. count):
  // returns how many, and in `trouble` the first listed node the combination or the map sums
  // would stop at (0: none). A named node without votes stops the run after the nodes listed
  // before it are flushed; before_stop(arg) runs first. `marked`: FLUSH_UNSEEN holds goes() of
  // every slot in use; `zeros_only`: order lists only slots with mark 0 (mark_order).
  static std::int32_t list_nodes(const NodeFlush& f, const std::int32_t* order,
                                 std::int32_t count, bool marked, bool zeros_only,
                                 std::int32_t& trouble, void (*before_stop)(void*), void* arg);
  // Listed nodes 1 .. n one after the other, as the scan meets them: combination, map sums and
  // the slots freed.
  static void flush_in_order(const NodeFlush& f, std::int32_t n);
  // The flush's report (ISILENT <= 0), n slots in use after it.
  static void report_flush(const NodeFlush& f, std::int32_t n);

 private:
  static bool unseen(const NodeFlush& f, std::int32_t k);
  static std::int32_t mark_unseen(const NodeFlush& f);
  static void prefetch_votes(const NodeFlush& f, std::int32_t e, std::int32_t listed);
  static void combine_one(const NodeFlush& f, std::int32_t e);
  static void add_to_map(const NodeFlush& f, std::int32_t e);
  static void release(NodePool& pool, std::int32_t e);
};

}  // namespace zelk
