// Shared state of the sky map being built: the level-1 sum and count maps, the bad-pixel counts
// of the camera and the twelve 0.5-degree auxiliary maps. Bins are laid out like level-1 node
// names (equatorial 3600 x 1200, then north and south polar 800 x 800), element bin - 1.
// Every array has a fixed capacity and is reserved once, untouched: pages cost memory only when
// written. One object per run (tests make their own); the map set-up clears it for every map.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelk {

// Level-1 map geometry (0.1 degree per bin).
inline constexpr std::int32_t QORM__EQU_NX = 3600;   // equatorial columns (RA)
inline constexpr std::int32_t QORM__EQU_NY = 1200;   // equatorial rows (Dec -60 .. +60)
inline constexpr std::int32_t QORM__POLE_N = 800;    // polar map side
inline constexpr std::int32_t QORM__EQU_BINS = QORM__EQU_NX * QORM__EQU_NY;  // 4320000
inline constexpr std::int32_t QORM__POLE_BINS = QORM__POLE_N * QORM__POLE_N;  // 640000
inline constexpr std::int32_t QORM__MAP_BINS = QORM__EQU_BINS + 2 * QORM__POLE_BINS;  // 5600000

// Largest frame (mode 0): BADPIX holds one count per frame pixel position H = 1 .. 1272 * 256.
inline constexpr std::int32_t QORM__FRAME_NX = 1272;
inline constexpr std::int32_t QORM__FRAME_NY = 256;
inline constexpr std::int32_t QORM__FRAME_PIXELS = QORM__FRAME_NX * QORM__FRAME_NY;

// Low-resolution grid (0.5 degree) and its twelve planes.
inline constexpr std::int32_t QORM__LOWRES_NX = 720;
inline constexpr std::int32_t QORM__LOWRES_NY = 360;
inline constexpr std::int32_t QORM__LOWRES_MAPS = 12;
inline constexpr std::int32_t QORM__LOWRES_PLANE = QORM__LOWRES_NX * QORM__LOWRES_NY;

// A fixed array of trivially copyable T, reserved once as anonymous zero-filled memory. Nothing
// is written at construction, so a large store that a run barely uses stays small in resident
// memory. A failed reservation stops the run with severity E naming the store.
template <typename T>
class FixedStore {
 public:
  FixedStore(const char* name, std::size_t count);
  ~FixedStore();
  FixedStore(const FixedStore&) = delete;
  FixedStore& operator=(const FixedStore&) = delete;

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return count_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  std::size_t count_ = 0;
};

// Reserves `bytes` of zero-filled, untouched memory (mmap anonymous); stops the run on failure.
// `huge` asks the kernel for huge pages where it can (the vote store, whose random access would
// otherwise miss the address-translation cache on every vote).
void* reserve_store(const char* name, std::size_t bytes, bool huge);
void release_store(void* p, std::size_t bytes);

template <typename T>
FixedStore<T>::FixedStore(const char* name, std::size_t count)
    : data_(static_cast<T*>(reserve_store(name, count * sizeof(T), count * sizeof(T) >= (64u << 20)))),
      count_(count) {}

template <typename T>
FixedStore<T>::~FixedStore() {
  release_store(data_, count_ * sizeof(T));
}

// The map arrays written while votes are combined. The map set-up, the frame projection, the map
// completion and the writer add their own fields here (MASK, JMG, RUNIT, ...), following the same
// rules: names as the design gives them, sizes by named constants, reserved untouched.
struct MapState {
  // Per level-1 bin: number of node values added (IMG) and their sum (XMG). The completion
  // divides XMG by IMG.
  FixedStore<float> IMG{"IMG", QORM__MAP_BINS};
  FixedStore<float> XMG{"XMG", QORM__MAP_BINS};
  // Per binned frame pixel position H (1-based, element H - 1): votes rejected as glitches.
  FixedStore<std::int32_t> BADPIX{"BADPIX", QORM__FRAME_PIXELS};
  // The twelve 720 x 360 auxiliary maps, plane after plane, column fastest.
  FixedStore<float> LOWRES{"LOWRES", std::size_t(QORM__LOWRES_PLANE) * QORM__LOWRES_MAPS};

  // LOWRES(ix, iy, k) with ix 1..720, iy 1..360, k 1..12.
  float& lowres(std::int32_t ix, std::int32_t iy, std::int32_t k) {
    return LOWRES[std::size_t(k - 1) * QORM__LOWRES_PLANE + std::size_t(iy - 1) * QORM__LOWRES_NX +
                  std::size_t(ix - 1)];
  }
};

}  // namespace zelk
