// The tests' reference for the index heapsorts and for what is derived from their order.
#pragma once

#include <cstdint>
#include <vector>

namespace zelk {

// The classic index heapsort written out plainly, 1-based, comparing the keys through the index
// (no work space, no tricks): the sorts must give exactly its permutation, equal keys included.
template <typename T>
std::vector<std::int32_t> reference_index_sort(const std::vector<T>& a) {
  const std::int64_t n = static_cast<std::int64_t>(a.size());
  std::vector<std::int32_t> indx(n + 1);  // indx[1 .. n], 0-based offsets
  for (std::int64_t j = 1; j <= n; ++j) indx[j] = static_cast<std::int32_t>(j - 1);
  if (n >= 2) {
    std::int64_t l = n / 2 + 1;
    std::int64_t ir = n;
    for (;;) {
      std::int32_t indxt;
      T q;
      if (l > 1) {
        l = l - 1;
        indxt = indx[l];
        q = a[indxt];
      } else {
        indxt = indx[ir];
        q = a[indxt];
        indx[ir] = indx[1];
        ir = ir - 1;
        if (ir == 1) {
          indx[1] = indxt;
          break;
        }
      }
      std::int64_t i = l;
      std::int64_t j = l + l;
      while (j <= ir) {
        if (j < ir) {
          if (a[indx[j]] < a[indx[j + 1]]) j = j + 1;
        }
        if (q < a[indx[j]]) {
          indx[i] = indx[j];
          i = j;
          j = j + j;
        } else {
          j = ir + 1;
        }
      }
      indx[i] = indxt;
    }
  }
  return std::vector<std::int32_t>(indx.begin() + 1, indx.end());
}

}  // namespace zelk
