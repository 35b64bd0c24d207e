// The votes of one frame worked out ahead on a second thread: for every field-of-view pixel in
// table order, what the projection finds before it corrects the value (whether the pixel belongs
// to the map and has a value, its sky directions and position angles) and, for a pixel that
// votes, its footprint and the lookup of every bin in the pool's name index. The frame projection
// consumes the entries in the same order and keeps every write into the pool, the maps and the
// reports on its own thread; the entries only save it the arithmetic. Stores are reserved once,
// untouched (only the part a frame uses becomes resident).
#pragma once

#include <atomic>
#include <cstdint>

#include "sky/map_state.h"
#include "sky/node_pool.h"

namespace zelk {

// What the look-ahead found for one table pixel.
enum class PixelAhead : std::uint8_t {
  outside = 0,    // not a pixel of this map (orbit-boundary split)
  bad = 1,        // raw value 0 or less
  off_window = 2, // outside the sky window
  votes = 3,      // votes: directions, footprint and lookups are ready
  unsure = 4      // the footprint is empty or too long: the projection works it out itself
};

struct FrameVotes {
  static constexpr std::size_t VOTES = std::size_t(QORM__NFOV) * QORM__FOOTPRINT;
  FixedStore<std::uint8_t> STATE{"AHEAD_STATE", QORM__NFOV};
  FixedStore<double> X{"AHEAD_X", std::size_t(5) * QORM__NFOV};   // RA of centre and corners
  FixedStore<double> Y{"AHEAD_Y", std::size_t(5) * QORM__NFOV};   // Dec of centre and corners
  FixedStore<double> PA{"AHEAD_PA", std::size_t(2) * QORM__NFOV}; // position angles a, b
  FixedStore<std::int32_t> FIRST{"AHEAD_FIRST", QORM__NFOV};      // first vote of the pixel
  FixedStore<std::int32_t> COUNT{"AHEAD_COUNT", QORM__NFOV};      // bins of the pixel
  FixedStore<std::int32_t> NAME{"AHEAD_NAME", VOTES};             // footprint bins, in order
  FixedStore<std::int32_t> FOUND{"AHEAD_FOUND", VOTES};           // their lookups
  // Pixels 1 .. done are ready (written by the look-ahead, read by the projection), and with them
  // the vote entries 0 .. entries - 1 (stored before done).
  std::atomic<std::int32_t> done{0};
  std::atomic<std::int32_t> entries{0};
  // The pixel the projection waits for or works on (its progress, written by it): the look-ahead
  // stores handed-over votes only while it is well ahead of it.
  std::atomic<std::int32_t> taken{0};
  // Pixels 1 .. prepared were worked out by the projection's thread while the pool sorted its
  // names, all but the lookups (the last one may be unsure: the look-ahead stops there). Written
  // before the look-ahead starts, read by it.
  std::int32_t prepared = 0;
  // The first vote entry not yet given to a pixel, written by whoever works out the pixel (and
  // seen by the other through `done`).
  std::int32_t next_entry = 0;
  // Until the look-ahead starts (the helper may still be sorting the pool's names), the
  // projection's thread works out the pixels it needs itself, as the look-ahead would: `claimed`
  // is the last pixel it took, and the look-ahead, once it starts, closes it (adds CLOSED) and
  // goes on after that pixel. own_hint is that thread's lookup hint.
  static constexpr std::int32_t CLOSED = std::int32_t{1} << 30;
  static_assert(QORM__NFOV < CLOSED);
  std::atomic<std::int32_t> claimed{0};
  std::int32_t own_hint = 0;
};

}  // namespace zelk
