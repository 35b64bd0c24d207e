// Lookup kernel: exp(-x^2 - y^2) read from a 1001 x 1001 table on a 0.01 step over 0 .. 10 in
// |x| and |y|, bilinearly interpolated; 0 beyond 10. The table is built on the first lookup
// and kept for the run (4 MB, allocated once with the object). Results are single precision
// and the same for the same input on every call.
#pragma once

#include <memory>

namespace zelk {

// Table size per dimension.
inline constexpr int GRID__LOOKUP = 1001;
// Most dimensions `flint` interpolates over.
inline constexpr int GRID__FLINT_DIMS = 8;

// Multilinear interpolation in the n-dimensional table t (first dimension fastest) of sizes
// nd[0 .. n-1] at the 1-based real position p[0 .. n-1]. Per dimension the cell is
// a = max(1, min(int(p), size - 1)) and the fraction t = p - a (positions outside the table
// extrapolate from the edge cell; a dimension of size 1 takes its single value). `tol` is
// accepted for the interface and not used. n must be 1 .. GRID__FLINT_DIMS.
float flint(int n, const int* nd, const float* t, const float* p, float tol);

class GaussLookup {
 public:
  GaussLookup();
  // exp(-x^2 - y^2) from the table; 0 when |x| or |y| is beyond 10 (or not a number).
  float gausslookup(float x, float y);

 private:
  std::unique_ptr<float[]> F;  // GRID__LOOKUP x GRID__LOOKUP
  int ND[2] = {GRID__LOOKUP, GRID__LOOKUP};
  float PP[2] = {0.0f, 0.0f};
  bool BINIT = true;  // true until the table is built
};

}  // namespace zelk
