#include "sky/name_index.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "support/prefetch.h"

namespace zelk {
namespace {

// Sorts made[0 .. count-1] (nodes as node_key gives them) by name, in passes of 8 bits over the
// bits where names differ, using work[0 .. count-1]. Names are never negative. The order of equal
// names does not matter to the caller (it refuses them).
void sort_by_name(std::uint64_t* made, std::uint64_t* work, std::int32_t count) {
  if (count < 2) return;
  std::uint32_t any = 0, all = ~0u;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint32_t name = std::uint32_t(made[i] >> 32);
    any |= name;
    all &= name;
  }
  const std::uint32_t differ = any ^ all;
  std::uint64_t* from = made;
  std::uint64_t* to = work;
  for (int shift = 32; shift < 64; shift += 8) {
    if (((differ >> (shift - 32)) & 0xffu) == 0) continue;
    std::int32_t start[257] = {};
    for (std::int32_t i = 0; i < count; ++i) ++start[((from[i] >> shift) & 0xffu) + 1];
    for (int d = 0; d < 256; ++d) start[d + 1] += start[d];
    for (std::int32_t i = 0; i < count; ++i) to[start[(from[i] >> shift) & 0xffu]++] = from[i];
    std::swap(from, to);
  }
  if (from != made) std::copy(from, from + count, made);
}

}  // namespace

void NameIndex::build_buckets(std::int32_t first, std::int32_t last) {
  const std::int32_t* sn = SORT_NAME.data();
  const std::int32_t base = sn[first];
  const std::int64_t span = std::int64_t(sn[last]) - base;
  std::int32_t shift = 0;
  while ((span >> shift) >= QORM__NAME_BUCKETS) ++shift;
  const std::int32_t count = static_cast<std::int32_t>(span >> shift) + 1;
  std::int32_t* bucket = NAME_BUCKET.data();
  std::int32_t b = 0;
  for (std::int32_t p = first; p <= last; ++p) {
    const std::int32_t of = static_cast<std::int32_t>((std::int64_t(sn[p]) - base) >> shift);
    while (b <= of) bucket[b++] = p;
  }
  while (b <= count) bucket[b++] = last + 1;
  bucket_base = base;
  bucket_shift = shift;
  bucket_count = count;
}

void NameIndex::build(const std::int32_t* sort, const std::int32_t* sorted, std::int32_t e,
                      std::int32_t n) {
  bucket_count = 0;
  index_distinct = true;
  if (e < 0 || n <= e) return;
  std::int32_t* sn = SORT_NAME.data();
  std::int32_t* ss = SORT_SLOT.data();
  bool repeats = false;
  sn[e + 1] = sorted[e + 1];
  ss[e + 1] = sort[e + 1];
  for (std::int32_t p = e + 2; p <= n; ++p) {
    sn[p] = sorted[p];
    ss[p] = sort[p];
    repeats |= sn[p] == sn[p - 1];
  }
  index_distinct = !repeats;
  build_buckets(e + 1, n);
}

std::int32_t NameIndex::from_changes(const std::uint8_t* gone, std::int32_t ngone,
                                     std::int32_t n, std::int32_t first, std::int32_t last) {
  if (!index_distinct || n <= 0) return -1;
  std::uint64_t* made = NEW_NODE.data() + 1;
  const std::int32_t nmade = new_count;
  const std::int64_t count = std::int64_t(std::max(last - first + 1, 0)) - ngone + nmade;
  if (count <= 0 || count > n) return -1;
  sort_by_name(made, NEW_NODE_WORK.data(), nmade);
  // One pass through the last sort's nodes (ascending names without repeats, as index_distinct
  // says): those gone are left out, and each made node goes in before the first kept name above
  // its own; it must lie strictly between the name before it and that one. The list is built in
  // INDEX_NAME and INDEX_SLOT, as SORT_NAME is still being read.
  constexpr std::int32_t NONE = std::numeric_limits<std::int32_t>::max();
  const std::int32_t* old_name = SORT_NAME.data();
  const std::int32_t* old_slot = SORT_SLOT.data();
  std::int32_t* out_name = INDEX_NAME.data();
  std::int32_t* out_slot = INDEX_SLOT.data();
  std::int32_t p = 0, w = 0, removed = 0;
  std::int32_t made_name = nmade > 0 ? std::int32_t(made[0] >> 32) : NONE;
  const auto put_made = [&] {
    if (made_name < 1 || (p > 0 && out_name[p - 1] >= made_name) || p >= count) return false;
    out_name[p] = made_name;
    out_slot[p] = std::int32_t(std::uint32_t(made[w]));
    ++p;
    ++w;
    made_name = w < nmade ? std::int32_t(made[w] >> 32) : NONE;
    return true;
  };
  // The slots lie all over the pool: their marks are asked for GONE_AHEAD names further on.
  constexpr std::int32_t GONE_AHEAD = 32;
  for (std::int32_t i = first; i <= last; ++i) {
    if (i + GONE_AHEAD <= last) prefetch(gone + old_slot[i + GONE_AHEAD]);
    const std::int32_t name = old_name[i];
    const std::int32_t k = old_slot[i];
    if (gone[k] != 0) {
      ++removed;
      continue;
    }
    while (made_name < name) {
      if (!put_made()) return -1;
    }
    if (made_name == name || name < 1 || p >= count) return -1;
    out_name[p] = name;
    out_slot[p] = k;
    ++p;
  }
  while (w < nmade) {
    if (!put_made()) return -1;
  }
  if (removed != ngone || p != count) return -1;  // gone slots the last sort did not hold
  const std::int32_t e = n - p;
  std::copy(out_name, out_name + p, SORT_NAME.data() + e + 1);
  std::copy(out_slot, out_slot + p, SORT_SLOT.data() + e + 1);
  build_buckets(e + 1, n);
  return e;
}

}  // namespace zelk
