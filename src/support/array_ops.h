// Array operations that honour the missing-value markers (support/missing_values.h).
//
// Count convention: every operation takes an element count n first.
//   n > 0  processes elements 0 .. n-1;
//   n < 0  processes elements 0 .. |n|-1 but skips every element whose input is the current
//          marker of its type: the output element is left as it was, or, where stated below for
//          element-wise arithmetic, set to the marker;
//   n = 0  processes nothing.
// Arrays are a pointer to the first element; an array of |n| elements must be there.
// REQUIRES: n > INT_MIN (|n| must be an int).
//
// Overlap: an output may share storage with its inputs. Element-wise operations run from the last
// element to the first when the output starts after an overlapping input, otherwise from the
// first to the last, so that an output overlapping one input behaves as a move. When the output
// overlaps two inputs in a way that neither direction serves, the warning "ArrayLoc3 ... array
// operation may give wrong results" is reported and the operation still runs.
//
// Sums, means and deviations are accumulated in double precision, in element order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/missing_values.h"

namespace zelk {

// Direction of an element-wise operation writing `c` from input `a` (two inputs: `a` and `b`),
// each of `bytes` bytes: true when it must run from the last element to the first.
// arrayloc3 reports the warning when the two inputs need opposite directions.
bool arrayloc2(const void* a, const void* c, std::size_t bytes);
bool arrayloc3(const void* a, const void* b, const void* c, std::size_t bytes);

// c = a. With n < 0 missing elements of a are not copied (c keeps its value there).
void arrr4copy(int n, const float* a, float* c);
void arrr8copy(int n, const double* a, double* c);
void arri4copy(int n, const std::int32_t* a, std::int32_t* c);

// a = 0. With n < 0 missing elements stay missing.
void arrr4zero(int n, float* a);
void arrr8zero(int n, double* a);
void arri4zero(int n, std::int32_t* a);

// a = the double marker, elements 0 .. |n|-1.
void arrr8bad(int n, double* a);

// c = a + b. With n < 0, c = the marker where a or b is missing.
void arrr4plusarrr4(int n, const float* a, const float* b, float* c);

// c = a / b where b is not 0, else the marker. With n < 0 also the marker where a or b is missing.
void arrr4dividebyarrr4(int n, const float* a, const float* b, float* c);

// c = k * a; nothing at all when c is a and k = 1. With n < 0 missing elements of a are skipped
// (c keeps its value there).
void arrr4timesconstant(int n, const float* a, float k, float* c);

// Two linear maps chosen by a mask: where m[i] == v, x[i] = a1 + b1 * x[i]; elsewhere
// x[i] = a2 + b2 * x[i]. A pair (0, 1) leaves x[i] exactly as it is; a pair whose offset (a1 or
// a2) is the marker sets x[i] to the marker. With n < 0 missing x[i] are skipped.
void arrr4mask(int n, const float* m, float v, float a1, float b1, float a2, float b2, float* x);

// Sum of the elements (0 for none); used = number of elements summed. With n < 0 the elements
// equal to `bad` (the marker; tests pass another value) are skipped.
double arrr4total(int n, const float* a, int& used, float bad = badr4());

// Mean of the elements, or `bad` when none is used; used = number of elements used.
float arrr4mean(int n, const float* a, int& used, float bad = badr4());

// Median: the elements (non-missing ones for n < 0) are copied into work[0 .. used-1] and sorted
// ascending with sortr4; the result is the element at 1-based position m = max(used div 2, 1),
// that is work[m - 1] (for 5 values the second smallest, for 4 the second, for 3 the smallest),
// or the marker when used = 0. When w, the digitization step, is not the marker the result is
// corrected for ties: with k the first and l - 1 the last 1-based position holding the value of
// position m, median = work(m) + w * ((m - k) / (l - k) - 0.5). Pass the marker (or 0) for no
// correction. work needs room for |n| elements; it may be `a` itself (then a is rearranged).
float arrr4median(int n, const float* a, float w, int& used, float* work);

// Standard deviation about m: sqrt(sum of (a[i] - m)^2 / (used - d)), or the marker when
// used - d <= 0. When m is the marker on entry it becomes the mean of the elements (arrr4mean)
// and d becomes 1; otherwise the given m and d are used.
float arrr4stdev(int d, int n, const float* a, float& m, int& used);

// Smallest and largest element; both the marker when there are none.
void arrr4getminmax(int n, const float* a, float& min, float& max);
// The same with `missing` standing for the marker (elements equal to it are missing).
void arrr4getminmax(int n, const float* a, float missing, float& min, float& max);
void arri4getminmax(int n, const std::int32_t* a, std::int32_t& min, std::int32_t& max);

// How many of the elements equal v (with n < 0 missing elements are not counted).
int iarrr4valuepresent(int n, const float* a, float v);

}  // namespace zelk
