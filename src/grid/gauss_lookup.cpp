/*
 * Evaluates a two-dimensional Gaussian by interpolating in a table that the first lookup fills.
 * gausslookup turns |x| and |y| into 1-based table positions and hands them to flint, the general
 * multilinear interpolator. Each lookup writes the member PP, so calls on one object must not
 * overlap.
 */
#include "grid/gauss_lookup.h"

#include <cmath>

#include "support/messages.h"

namespace zelk {

float flint(int n, const int* nd, const float* t, const float* p, float /*tol*/) {
  if (n < 1 || n > GRID__FLINT_DIMS) {
    say_stop("flint", "E", "Parameter", "number of dimensions out of range");
  }
  int lower[GRID__FLINT_DIMS];
  int step[GRID__FLINT_DIMS];  // 0 for a dimension of size 1: its upper corner is its lower
  float frac[GRID__FLINT_DIMS];
  long long stride[GRID__FLINT_DIMS];
  long long s = 1;
  for (int d = 0; d < n; ++d) {
    stride[d] = s;
    s *= nd[d];
    if (nd[d] <= 1) {
      // Both corners are the same entry and the upper one has weight 0, so the index stays inside
      // the table.
      lower[d] = 1;
      step[d] = 0;
      frac[d] = 0.0f;
      continue;
    }
    // The clamp before the conversion keeps int() defined for any position.
    float q = p[d];
    // The cell stops at size - 1 so that its upper corner exists: position 1001 of 1001 gives a =
    // 1000 and fraction 1, which reads the last entry exactly.
    int a = q >= static_cast<float>(nd[d] - 1) ? nd[d] - 1 : (q < 1.0f ? 1 : static_cast<int>(q));
    lower[d] = a;
    step[d] = 1;
    frac[d] = q - static_cast<float>(a);
  }
  float sum = 0.0f;
  // Bit d of corner picks the lower or upper end in dimension d, so n dimensions visit 2^n
  // entries.
  for (int corner = 0; corner < (1 << n); ++corner) {
    float w = 1.0f;
    long long index = 0;
    for (int d = 0; d < n; ++d) {
      bool up = (corner >> d) & 1;
      w = w * (up ? frac[d] : 1.0f - frac[d]);
      index += static_cast<long long>(lower[d] - 1 + (up ? step[d] : 0)) * stride[d];
    }
    sum = sum + t[index] * w;
  }
  return sum;
}

GaussLookup::GaussLookup() : F(new float[GRID__LOOKUP * GRID__LOOKUP]) {}

float GaussLookup::gausslookup(float x, float y) {
  if (BINIT) {
    for (int b = 1; b <= GRID__LOOKUP; ++b) {
      for (int a = 1; a <= GRID__LOOKUP; ++a) {
        int r2 = (a - 1) * (a - 1) + (b - 1) * (b - 1);
        F[(a - 1) + GRID__LOOKUP * (b - 1)] = std::exp(-static_cast<float>(r2) * 0.0001f);
      }
    }
    BINIT = false;
  }
  float px = std::fabs(x) / 0.01f;
  float py = std::fabs(y) / 0.01f;
  // Written as negated comparisons so that a not-a-number also returns 0 and never reaches the
  // integer conversion in flint.
  if (!(px <= 1000.0f) || !(py <= 1000.0f)) return 0.0f;
  PP[0] = px + 1.0f;
  PP[1] = py + 1.0f;
  return flint(2, ND, F.get(), PP, 0.0f);
}

}  // namespace zelk
