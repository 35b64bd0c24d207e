/*
 * Arithmetic, statistics and copying over plain arrays, where the sign of the count chooses
 * whether missing elements are honoured. Each operation takes the absolute count for its loop and
 * keeps the signed one for the test on an element. Operations that write one array from another
 * first ask arrayloc2 or arrayloc3 for a direction, then run their element function through sweep.
 * The statistics build on each other: the mean divides the total, and the deviation can fetch the
 * mean.
 */
#include "support/array_ops.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/heapsort.h"
#include "support/messages.h"
#include "support/missing_values.h"

namespace zelk {
namespace {

// Overloads let the templates below pick the marker test that belongs to their element type.
inline bool is_missing(float x) { return isbadr4(x); }
inline bool is_missing(double x) { return isbadr8(x); }
inline bool is_missing(std::int32_t x) { return isbadi4(x); }

inline int count_of(int n) { return n < 0 ? -n : n; }

// Addresses are compared as integers because < between pointers into unrelated arrays has no
// specified result.
std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Both ranges are half-open, so arrays that merely touch do not overlap: with 16 bytes each,
// starts 100 and 112 overlap, 100 and 116 do not.
bool overlaps(const void* x, const void* y, std::size_t bytes) {
  std::uintptr_t a = address(x), b = address(y);
  return bytes > 0 && a < b + bytes && b < a + bytes;
}

// Calls f(i) for i = 0 .. count-1, or from count-1 down to 0 when `backward`.
template <typename F>
void sweep(int count, bool backward, F f) {
  if (backward) {
    for (int i = count - 1; i >= 0; --i) f(i);
  } else {
    for (int i = 0; i < count; ++i) f(i);
  }
}

template <typename T>
void copy(int n, const T* a, T* c) {
  int count = count_of(n);
  if (count == 0 || a == c) return;
  // A full copy can be a block move, which handles overlap itself. Skipping missing elements needs
  // the loop below, and with it a direction.
  if (n > 0) {
    std::memmove(c, a, sizeof(T) * static_cast<std::size_t>(count));
    return;
  }
  // With c one element after a, a forward run would overwrite a[1] with a[0] before a[1] was read;
  // backward reads it first.
  bool backward = arrayloc2(a, c, sizeof(T) * static_cast<std::size_t>(count));
  sweep(count, backward, [=](int i) {
    if (!is_missing(a[i])) c[i] = a[i];
  });
}

template <typename T>
void zero(int n, T* a) {
  int count = count_of(n);
  for (int i = 0; i < count; ++i) {
    // A positive count clears the markers too, since the test is then not reached.
    if (n > 0 || !is_missing(a[i])) a[i] = T{0};
  }
}

template <typename T>
void getminmax(int n, const T* a, T missing, T& min, T& max) {
  int count = count_of(n);
  bool any = false;
  for (int i = 0; i < count; ++i) {
    T x = a[i];
    if (n < 0 && x == missing) continue;
    // The first element used sets both ends, so no starting value can leak into the result.
    if (!any) {
      min = max = x;
      any = true;
    } else {
      if (x < min) min = x;
      if (x > max) max = x;
    }
  }
  if (!any) min = max = missing;
}

}  // namespace

bool arrayloc2(const void* a, const void* c, std::size_t bytes) {
  // Equal addresses give false: each element is then read and written in its own place, and either
  // direction works.
  return overlaps(a, c, bytes) && address(c) > address(a);
}

bool arrayloc3(const void* a, const void* b, const void* c, std::size_t bytes) {
  bool after_a = overlaps(a, c, bytes) && address(c) > address(a);
  bool before_a = overlaps(a, c, bytes) && address(c) < address(a);
  bool after_b = overlaps(b, c, bytes) && address(c) > address(b);
  bool before_b = overlaps(b, c, bytes) && address(c) < address(b);
  bool backward = after_a || after_b;
  // One input lies before the output and the other after it. Running backward protects the first,
  // but elements of the second are overwritten before they are read.
  if (backward && (before_a || before_b)) {
    say("ArrayLoc3", "W", "!!!!", "array operation may give wrong results");
  }
  return backward;
}

void arrr4copy(int n, const float* a, float* c) { copy(n, a, c); }
void arrr8copy(int n, const double* a, double* c) { copy(n, a, c); }
void arri4copy(int n, const std::int32_t* a, std::int32_t* c) { copy(n, a, c); }

void arrr4zero(int n, float* a) { zero(n, a); }
void arrr8zero(int n, double* a) { zero(n, a); }
void arri4zero(int n, std::int32_t* a) { zero(n, a); }

void arrr8bad(int n, double* a) {
  const double bad = badr8();
  int count = count_of(n);
  for (int i = 0; i < count; ++i) a[i] = bad;
}

void arrr4plusarrr4(int n, const float* a, const float* b, float* c) {
  int count = count_of(n);
  if (count == 0) return;
  const float bad = badr4();
  bool backward = arrayloc3(a, b, c, sizeof(float) * static_cast<std::size_t>(count));
  sweep(count, backward, [=](int i) {
    float x = a[i], y = b[i];
    // With a positive count a marker is added like any other number, so the sum is no longer
    // recognisable as missing.
    c[i] = (n < 0 && (x == bad || y == bad)) ? bad : x + y;
  });
}

void arrr4dividebyarrr4(int n, const float* a, const float* b, float* c) {
  int count = count_of(n);
  if (count == 0) return;
  const float bad = badr4();
  bool backward = arrayloc3(a, b, c, sizeof(float) * static_cast<std::size_t>(count));
  sweep(count, backward, [=](int i) {
    float x = a[i], y = b[i];
    // The zero test applies for either sign of n, so no division by zero takes place.
    c[i] = (y == 0.0f || (n < 0 && (x == bad || y == bad))) ? bad : x / y;
  });
}

void arrr4timesconstant(int n, const float* a, float k, float* c) {
  int count = count_of(n);
  if (count == 0 || (a == c && k == 1.0f)) return;
  const float bad = badr4();
  bool backward = arrayloc2(a, c, sizeof(float) * static_cast<std::size_t>(count));
  sweep(count, backward, [=](int i) {
    float x = a[i];
    // Skipped elements keep what c held before, unlike in the sum and the quotient, which write
    // the marker.
    if (n > 0 || x != bad) c[i] = k * x;
  });
}

void arrr4mask(int n, const float* m, float v, float a1, float b1, float a2, float b2, float* x) {
  int count = count_of(n);
  if (count == 0) return;
  const float bad = badr4();
  // What each pair does: 0 leaves x alone, 1 sets the marker, 2 applies a + b x.
  auto kind = [bad](float a, float b) { return (a == 0.0f && b == 1.0f) ? 0 : a == bad ? 1 : 2; };
  // Sorting the pairs into kinds once keeps these tests out of the loop. Kind 0 avoids the
  // arithmetic altogether, as 0 + 1 * x would turn -0 into +0.
  const int kind1 = kind(a1, b1), kind2 = kind(a2, b2);
  // Only the mask matters for the direction, because x is read and written at the same index.
  bool backward = arrayloc2(m, x, sizeof(float) * static_cast<std::size_t>(count));
  sweep(count, backward, [=](int i) {
    float xi = x[i];
    if (n < 0 && xi == bad) return;
    bool first = m[i] == v;
    int k = first ? kind1 : kind2;
    if (k == 1) {
      x[i] = bad;
    } else if (k == 2) {
      x[i] = first ? a1 + b1 * xi : a2 + b2 * xi;
    }
  });
}

double arrr4total(int n, const float* a, int& used, float bad) {
  int count = count_of(n);
  double sum = 0.0;
  used = 0;
  for (int i = 0; i < count; ++i) {
    // The comparison is with the caller's `bad`, not necessarily the current marker; the mean
    // passes its own on.
    if (n < 0 && a[i] == bad) continue;
    sum += a[i];
    ++used;
  }
  return sum;
}

float arrr4mean(int n, const float* a, int& used, float bad) {
  double sum = arrr4total(n, a, used, bad);
  // The division is done in double and rounded to float once.
  return used == 0 ? bad : static_cast<float>(sum / used);
}

float arrr4median(int n, const float* a, float w, int& used, float* work) {
  int count = count_of(n);
  if (n > 0) {
    // The block move allows work to overlap a partly.
    if (work != a) std::memmove(work, a, sizeof(float) * static_cast<std::size_t>(count));
    used = count;
  } else {
    // Compaction from the front: safe when work is a itself.
    used = 0;
    for (int i = 0; i < count; ++i) {
      if (!isbadr4(a[i])) work[used++] = a[i];
    }
  }
  if (used == 0) return badr4();
  sortr4(work, used);
  const int m = used / 2 > 0 ? used / 2 : 1;  // 1-based position
  const float value = work[m - 1];
  // A step of 0 would change nothing, so it takes the same exit as no correction.
  if (isbadr4(w) || w == 0.0f) return value;
  int k = m;  // first 1-based position holding `value`
  while (k > 1 && work[k - 2] == value) --k;
  int l = m + 1;  // one past the last position holding `value`
  while (l <= used && work[l - 1] == value) ++l;
  // For 1, 2, 2, 2, 2, 3 and w = 1: m = 3, k = 2, l = 6, so the fraction is 1/4 and the result
  // 1.75. A value without ties has k = m and l = m + 1, giving the value less half a step; l - k
  // is therefore at least 1.
  double fraction = static_cast<double>(m - k) / static_cast<double>(l - k);
  return static_cast<float>(static_cast<double>(value) + static_cast<double>(w) * (fraction - 0.5));
}

float arrr4stdev(int d, int n, const float* a, float& m, int& used) {
  // m is also an output: the caller finds the computed mean in it afterwards. The d passed in is
  // then ignored, since a mean taken from the same elements uses up one degree of freedom.
  if (isbadr4(m)) {
    m = arrr4mean(n, a, used);
    d = 1;
  }
  int count = count_of(n);
  const double centre = m;
  double sum = 0.0;
  used = 0;
  for (int i = 0; i < count; ++i) {
    if (n < 0 && isbadr4(a[i])) continue;
    double dev = static_cast<double>(a[i]) - centre;
    sum += dev * dev;
    ++used;
  }
  // For 1 and 3 about their mean 2 the squares sum to 2, and d = 1 gives sqrt(2 / 1) = 1.414. A
  // single element with d = 1 leaves divisor 0, hence the marker.
  if (used - d <= 0) return badr4();
  return static_cast<float>(std::sqrt(sum / static_cast<double>(used - d)));
}

void arrr4getminmax(int n, const float* a, float& min, float& max) {
  getminmax(n, a, badr4(), min, max);
}

void arrr4getminmax(int n, const float* a, float missing, float& min, float& max) {
  // The caller's marker both excludes elements and is the result when none remain.
  getminmax(n, a, missing, min, max);
}

void arri4getminmax(int n, const std::int32_t* a, std::int32_t& min, std::int32_t& max) {
  getminmax(n, a, badi4(), min, max);
}

int iarrr4valuepresent(int n, const float* a, float v) {
  int count = count_of(n);
  int found = 0;
  for (int i = 0; i < count; ++i) {
    if (n < 0 && isbadr4(a[i])) continue;
    // The comparison is exact: 0 also matches -0, and a NaN matches nothing.
    if (a[i] == v) ++found;
  }
  return found;
}

}  // namespace zelk
