// The node pool's name index: the names of the named slots present at the last sort, ascending at
// sorted positions first .. last (sort_names(), the position's slot in sort_slots()), with a
// bucket index over them, and the nodes made since that sort, from which the next sort's index
// may be worked out without the sort (from_changes). Between sorts the index does not change, so
// lookups (find) may run on any thread, each with its own hint. Which of several equal names a
// lookup finds follows the bisection exactly (it decides where votes land).
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "sky/map_state.h"
#include "sky/pool_capacity.h"

namespace zelk {

// A node as the index keeps the nodes made since the last sort: name x 2^32 + slot (names and
// slots are never negative), so that ascending order is the order of names.
inline std::uint64_t node_key(std::int32_t name, std::int32_t slot) {
  return (std::uint64_t(std::uint32_t(name)) << 32) | std::uint32_t(slot);
}

class NameIndex {
 public:
  // The sorted position (first .. last, the named positions of the last sort; last 0: none) of
  // the node named `name`, 0 when absent. `hint` is the caller's own starting guess (the position
  // of its previous lookup), updated; the answer does not depend on it.
  std::int32_t find(std::int32_t name, std::int32_t& hint, std::int32_t first,
                    std::int32_t last) const;
  // The slot at sorted position pos (first .. last).
  std::int32_t slot(std::int32_t pos) const { return SORT_SLOT[pos]; }
  // Copies the slots of positions e + 1 .. n to to[e + 1 .. n].
  void copy_slots(std::int32_t* to, std::int32_t e, std::int32_t n) const {
    if (e < 0 || n <= e) return;
    std::copy(SORT_SLOT.data() + e + 1, SORT_SLOT.data() + n + 1, to + e + 1);
  }

  // Builds the index from a sort: positions e + 1 .. n of `sort` (slots) and `sorted` (their
  // names, ascending); empty for e < 0 or n <= e.
  void build(const std::int32_t* sort, const std::int32_t* sorted, std::int32_t e,
             std::int32_t n);
  // zelk_qorm_index_from_changes (node_pool.h), the index now at positions first .. last.
  std::int32_t from_changes(const std::uint8_t* gone, std::int32_t ngone, std::int32_t n,
                            std::int32_t first, std::int32_t last);
  // A node made since the last sort, in slot k; forgetting them (a sort).
  void add_made(std::int32_t name, std::int32_t k) { NEW_NODE[++new_count] = node_key(name, k); }
  void forget_made() { new_count = 0; }

  // Whether the index holds no name twice (the next one may follow from the changes).
  bool distinct() const { return index_distinct; }
  std::span<const std::int32_t> sort_names() const {
    return {SORT_NAME.data(), SORT_NAME.size()};
  }
  std::span<const std::int32_t> sort_slots() const {
    return {SORT_SLOT.data(), SORT_SLOT.size()};
  }
  // Bucket b of 2^bucket_shift_bits() names from bucket_base_name() on starts at position
  // buckets()[b]; bucket_total() buckets, 0 while no name is present.
  std::span<const std::int32_t> buckets() const {
    return {NAME_BUCKET.data(), std::size_t(bucket_count) + 1};
  }
  std::int32_t bucket_base_name() const { return bucket_base; }
  std::int32_t bucket_shift_bits() const { return bucket_shift; }
  std::int32_t bucket_total() const { return bucket_count; }
  std::span<const std::uint64_t> made() const {
    return {NEW_NODE.data() + 1, std::size_t(new_count)};
  }

 private:
  // The bucket index of the names at positions first .. last of SORT_NAME (ascending): buckets
  // as narrow as the capacity allows over the range of names present.
  void build_buckets(std::int32_t first, std::int32_t last);

  // The name of the slot at sorted position p at element p, so that the bisection reads one
  // contiguous table; the slot itself at element p of SORT_SLOT, kept apart from the sort's
  // NODE_SORT so that a frame can go on while another thread still sorts into NODE_SORT.
  FixedStore<std::int32_t> SORT_NAME{"SORT_NAME", QORM__NODES + 1};
  FixedStore<std::int32_t> SORT_SLOT{"SORT_SLOT", QORM__NODES + 1};
  // The bucket index: NAME_BUCKET[b] is the first position whose name lies in bucket b or above,
  // NAME_BUCKET[bucket_count] one past the last.
  FixedStore<std::int32_t> NAME_BUCKET{"NAME_BUCKET", QORM__NAME_BUCKETS + 1};
  std::int32_t bucket_base = 0;
  std::int32_t bucket_shift = 0;
  std::int32_t bucket_count = 0;
  // Whether SORT_NAME holds no name twice, and the nodes made since the last sort at elements
  // 1 .. new_count (each takes a slot of its own, so there are at most QORM__NODES; NEW_NODE_WORK
  // is their sort's work space). INDEX_NAME and INDEX_SLOT hold an index while it is worked out
  // from the changes.
  bool index_distinct = false;
  std::int32_t new_count = 0;
  FixedStore<std::uint64_t> NEW_NODE{"NEW_NODE", QORM__NODES + 1};
  FixedStore<std::uint64_t> NEW_NODE_WORK{"NEW_NODE_WORK", QORM__NODES + 1};
  FixedStore<std::int32_t> INDEX_NAME{"INDEX_NAME", QORM__NODES + 1};
  FixedStore<std::int32_t> INDEX_SLOT{"INDEX_SLOT", QORM__NODES + 1};
};

// The bisection over the sorted names sn[first .. last] (the lookup's last resort, whose path
// decides which of several equal names is found). Returns the position found, 0 when absent;
// `below` receives a position whose name is smaller than `name` (the next lookup's starting
// guess).
inline std::int32_t name_bisection(const std::int32_t* sn, std::int32_t first, std::int32_t last,
                    std::int32_t name, std::int32_t& below) {
  below = first;
  if (name == sn[first]) return first;
  if (name < sn[first]) return 0;
  if (first != last) {
    if (name == sn[last]) return last;
    if (name > sn[last]) {
      below = last;
      return 0;
    }
  }
  std::int32_t lo = first;
  std::int32_t hi = last;
  while (hi - lo >= 2) {
    const std::int32_t mid = (lo + hi) / 2;
    const std::int32_t v = sn[mid];
    if (v == name) return mid;
    if (v > name) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  below = lo;
  return 0;
}

// The bisection finds every name that is present (its interval always keeps sn[lo] < name <
// sn[hi]) and never finds one that is absent. So when the neighbour of the previous position
// holds `name` once only, or brackets it, the bisection's answer is known without running it;
// likewise when the name's bucket holds it once only, or not at all. Names repeated after a
// frame created duplicates take the full bisection, whose path decides which duplicate is found.
inline std::int32_t NameIndex::find(std::int32_t name, std::int32_t& hint, std::int32_t first,
                                    std::int32_t last) const {
  if (last == 0) return 0;
  const std::int32_t* sn = SORT_NAME.data();
  std::int32_t p = hint;
  if (p >= first && p <= last && sn[p] <= name) {
    if (sn[p] < name) {
      if (p == last) return 0;  // above the last name
      ++p;
      if (sn[p] > name) {
        hint = p - 1;
        return 0;
      }
    }
    if (sn[p] == name && (p == first || sn[p - 1] != name) && (p == last || sn[p + 1] != name)) {
      hint = p;
      return p;
    }
  }
  if (bucket_count > 0) {
    // The positions of the name's bucket, searched with any exact method.
    if (name < bucket_base) return 0;
    const std::int64_t b = (std::int64_t(name) - bucket_base) >> bucket_shift;
    if (b >= bucket_count) return 0;
    const std::int32_t lo = NAME_BUCKET[b];
    const std::int32_t hi = NAME_BUCKET[b + 1];
    p = static_cast<std::int32_t>(std::lower_bound(sn + lo, sn + hi, name) - sn);
    if (p == hi || sn[p] != name) {
      hint = p > first ? p - 1 : first;
      return 0;
    }
    if ((p == first || sn[p - 1] != name) && (p == last || sn[p + 1] != name)) {
      hint = p;
      return p;
    }
  }
  std::int32_t below = first;
  const std::int32_t found = name_bisection(sn, first, last, name, below);
  hint = found != 0 ? found : below;
  return found;
}

}  // namespace zelk
