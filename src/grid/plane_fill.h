// Plane fill: fills the missing bins (current float marker) of an NX x NY grid, first index
// fastest, with the plain mean of their valid neighbours among the eight around them, in
// passes. The neighbour flags live in a caller-supplied byte grid of NX x NY x 9; nothing is
// allocated and no state is kept between calls. A grid without any valid value stops the run.
#pragma once

#include <cstdint>
#include <span>

namespace zelk {

// Layers of the flag grid: the neighbour (i+di, j+dj) of bin (i, j) is layer
// (di+1) + 3(dj+1) + 1 (1-based); layer GRID__SELF is the bin itself.
inline constexpr int GRID__FLAG_LAYERS = 9;
inline constexpr int GRID__SELF = 5;

// Writes the neighbour flags of the nx x ny grid f, `bad` being the missing marker: layer 5
// holds -1 for a valid bin and the number of valid in-grid neighbours (0 .. 8) for a missing
// one; for missing bins the other layers hold 1 (neighbour valid) or 0 (missing); neighbours
// outside the grid are not written. Returns the largest count of a missing bin, -1 when none
// is missing. REQUIRES: work.size() >= 9 nx ny, f.size() >= nx ny (checked; E report).
int igridscan(int nx, int ny, std::span<const float> f, float bad, std::span<std::int8_t> work);

// Weight of the valid neighbour (i2, j2), value v, in the mean for bin (i, j): always 1.
float gridfillweight(int i, int j, int i2, int j2, float v);

// The plane fill. Digits of mode mod 1000: hundreds 0 allows the closing report ("GridFill",
// I, "filled", "<filled>/<missing> invalid function values", given when bins were missing and
// the units digit is not 0); tens not 0: f has a second layer f[nx ny ..] that receives 0
// where f is missing, -1 where valid and 1 where filled; units u = 0 fills in passes, best
// surrounded bins first, until nothing is missing; u > 0 makes one pass filling the bins with
// at least u valid neighbours. fmin, fmax: smallest and largest valid value after the fill.
// REQUIRES: f.size() >= nx ny (2 nx ny with the tens digit), work.size() >= 9 nx ny.
void gridfill(int mode, int nx, int ny, std::span<float> f, std::span<std::int8_t> work,
              float& fmin, float& fmax);
// The same with `bad` as the missing marker instead of the current one (a grid whose gaps are
// marked otherwise, e.g. by 0); the current marker is neither read nor changed.
void gridfill(int mode, int nx, int ny, std::span<float> f, std::span<std::int8_t> work,
              float& fmin, float& fmax, float bad);

}  // namespace zelk
