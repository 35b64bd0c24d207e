#include "support/zero_order.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "support/sort_work_space.h"

// Why this is the heapsort's order (positions are the heapsort's 1-based heap positions, ir its
// heap bound; see heapsort_1based in heapsort.cpp for the procedure).
//
// With keys 0 and 1 the sift-down takes the right child only when the left is 0 and the right is
// 1, and moves the held element down only while it is smaller than that child, so
//   - a held 1 never moves;
//   - a held 0 goes down the path of 1s that prefers the left child, each 1 on it moving up one
//     level, and stops at the first position q of the path whose children (within ir) are both
//     0 or absent. Afterwards the positions of the path above q hold 1s as before, q holds the
//     0, and no other element has moved.
// So only the held zero ever changes place. The state kept is a bit per heap position (1 = a 1)
// and, at the positions that hold a 0, that zero's offset; the 1s are all alike to the caller.
//
// Building (l = n div 2 down to 1): a held 0 at l goes to q as above; the bit at l becomes 1 and
// the one at q becomes 0 (nothing changes when q = l).
//
// Taking out (the heap holds some 1): the heap property puts a 1 at the root, and the set S of
// positions <= ir holding 1 is closed upwards (a 1's parent holds a 1). A step moves the root's 1
// to ir (never looked at again), lowers ir, and sifts the held element p(old ir) from the root
// (the last step, ending at ir = 1, puts it at the root, as a sift in a heap of one would):
//   - held 1: it stays at the root, and S just loses old ir (a leaf of S: its children lie
//     beyond ir). The held elements down to the next 0 are all such steps, taken at once.
//   - held 0: S loses the end q of the sift path and q takes the zero's offset. The path prefers
//     the left child, so q is the first leaf of S in preorder (left subtree first), and every
//     node before q in preorder is an ancestor of q.
// Positions never turn from 0 to 1 while taking out. Hence after q goes, the next first leaf in
// preorder lies below parent(q), and the sift path from the root still passes parent(q): the
// choices on the way there read only children of q's ancestors above parent(q), none of which
// changed. The walk therefore continues from a cursor c = parent(q) (the root at first) instead
// of from the root, giving the same q; each step moves the cursor up one level, so all the walks
// together take O(n) steps (the walk is a postorder traversal of S). The held 1s taken out before
// the next held 0 do not disturb this: q now holds a 0 within ir, so they all lie beyond q, while
// the way to c reads positions up to c + 1 <= q only.
//
// When the root becomes 0, S is empty: all positions 1 .. m (m = ir) hold zeros a1 .. am, and m
// is the number of zeros Z (only 1s were taken out so far). A sifted 0 then never moves, and each
// step sets p(ir) = p(1), p(1) = p(old ir): the heapsort ends with p(1) = a2, p(2) = a3, ...,
// p(m - 1) = am, p(m) = a1 (for m = 2 the step that ends at ir = 1 gives p(1) = a2, p(2) = a1;
// for m = 1, from n = 1 or from that last step, nothing moves).

// Why heapsort_zero_order_keys gives the heapsort's order (keys never negative). Every comparison
// of the heapsort reads keys only, so the moves it makes depend on the keys alone, and a key 0
// moves in only two ways: as the held element (taken from l or ir, placed where its sift ends),
// or from the root to ir once the root holds 0. A sift moves a child up only when the held key is
// smaller than it, and the held key is 0 or more, so the child moved is never a 0. So running the
// procedure on the keys, and moving the offset of a held 0 with it, puts every zero where the
// index heapsort puts it. Once the root holds 0 every key left is 0 (the root holds the largest),
// and the rest of the procedure only rotates them, as for the marks below.
//
// The offsets are kept in a second array at the positions holding a 0, written when a held
// element is placed. A held key other than 0 writes a meaningless offset there too (no branch);
// that position holds that key, and an offset is read only at a position holding 0, which got
// its offset when that 0 was placed there (or holds it from the start, if that 0 never moved).

// Two sifts at once (the taking out of heapsort_zero_order_keys). Each sift of the taking out
// walks down one path from the root, and a load of it waits for the one before (which child is
// larger decides the next address), so one sift at a time leaves the processor idle most of the
// time. The next sift only needs the levels the current one has finished: a sift with its hole
// at depth d has written every position above d for good and reads only below d. So the next
// sift (the follower) may start once the current one (the leader) has its hole two levels down
// or more and keep two levels behind it, going down one level when the leader does; it then
// reads a level only after the leader has written it, and writes only levels the leader no
// longer reads, so both make the writes and the choices they make one after the other.
// What the follower takes at its start: the key at its `from` = the leader's bound ir (its own
// bound leaves `from` out); the root it takes out (final once the leader is two levels down) is
// not written anywhere, as no position beyond a bound is read again. The leader may still read
// `from` (when its path reaches it) or write it (when it stops there), so the held key taken is
// the one the one-at-a-time procedure holds unless the leader stops at `from`: then the right one
// is the leader's held key, which is smaller (the key at `from` moved up past it). The follower's choices of child do
// not depend on its held key, and every comparison it made so far moved down ("held < child"
// with the larger key, so also with the smaller), so it goes on with the leader's key from where
// it is; when it had already stopped (a hole it had not yet written, at a level the leader no
// longer reads), it goes on from there. Its offset is handled the same way.

namespace zelk {
namespace {

bool bit(const std::uint64_t* bits, std::int64_t p) { return (bits[p >> 6] >> (p & 63)) & 1u; }
void set_bit(std::uint64_t* bits, std::int64_t p) { bits[p >> 6] |= std::uint64_t{1} << (p & 63); }
void clear_bit(std::uint64_t* bits, std::int64_t p) {
  bits[p >> 6] &= ~(std::uint64_t{1} << (p & 63));
}

// Where a 0 held at position i stops in a heap of bound ir: down the 1s, the left child first,
// the right one only when the left is 0 and within ir. The children 2i and 2i + 1 share a word.
// (Choosing the child by arithmetic instead of branches was measured slower: runs of marks make
// the branches predictable, and random marks gained less than the runs lost.)
std::int64_t sift_end(const std::uint64_t* bits, std::int64_t i, std::int64_t ir) {
  for (;;) {
    const std::int64_t j = i + i;  // 64-bit: doubles past 2^31 for large n
    if (j > ir) return i;
    const unsigned pair = static_cast<unsigned>(bits[j >> 6] >> (j & 63)) & 3u;  // left, right
    if ((pair & 1u) != 0) {
      i = j;
    } else if (j < ir && (pair & 2u) != 0) {
      i = j + 1;
    } else {
      return i;
    }
  }
}

// The largest position p <= ir whose bit is 0; 0 when there is none (the bit of position 0 is
// never set and ends the search).
std::int64_t last_zero(const std::uint64_t* bits, std::int64_t ir) {
  std::int64_t word = ir >> 6;
  std::uint64_t m = ~bits[word] & (~std::uint64_t{0} >> (63 - (ir & 63)));
  while (m == 0) m = ~bits[--word];
  return word * 64 + 63 - __builtin_clzll(m);
}

}  // namespace

void ZeroOrderWork::reserve(int n) {
  if (n <= 0 || capacity_ >= static_cast<std::size_t>(n)) return;
  const std::size_t c = static_cast<std::size_t>(n);
  bits_.reset(new std::uint64_t[c / 64 + 1]);
  zero_.reset(new std::int32_t[c + 1]);
  key_zero_.reset(new std::int32_t[c + 1]);
  keys_.reset(static_cast<std::int32_t*>(sort_work_space((c + 1) * sizeof(std::int32_t))));
  capacity_ = c;
}

int heapsort_zero_order(const std::int32_t* a, int n, std::int32_t* index, ZeroOrderWork& work) {
  if (n <= 0) return 0;
  work.reserve(n);
  std::uint64_t* bits = work.bits_.get();
  std::int32_t* zero = work.zero_.get();

  // Bits and offsets; any key other than 0 and 1 sends the caller to the heapsort.
  std::uint32_t other = 0;
  std::int64_t ones = 0;
  for (std::int64_t word = 0, p = 0; p <= n; ++word, p += 64) {
    std::uint64_t b = 0;
    for (int s = p == 0 ? 1 : 0; s < 64 && p + s <= n; ++s) {
      const std::uint32_t v = static_cast<std::uint32_t>(a[p + s - 1]);
      other |= v;
      ones += v & 1u;
      b |= std::uint64_t{v & 1u} << s;
      zero[p + s] = static_cast<std::int32_t>(p + s - 1);
    }
    bits[word] = b;
  }
  if ((other & ~1u) != 0) return -1;
  const int zeros = n - static_cast<int>(ones);

  if (n == 1) {
    if (zeros == 1) index[0] = 0;
    return zeros;
  }

  // Building: the zeros at positions n div 2 .. 1, from the last. A sift from l changes only
  // the bits of l and of a position beyond it, so the zeros of a word can be listed before its
  // sifts. When the zero stays (q = l) the bit of l is set and cleared again. (Sifting the
  // parents of leaves 64 at a time with bit operations on their children's words was measured:
  // 10% less time for random marks, 5% for runs, not worth its code.)
  const std::int64_t last_parent = n / 2;
  for (std::int64_t word = last_parent >> 6; word >= 0; --word) {
    std::uint64_t m = ~bits[word] & ~std::uint64_t{word == 0 ? 1u : 0u};
    if (word == last_parent >> 6) m &= ~std::uint64_t{0} >> (63 - (last_parent & 63));
    while (m != 0) {
      const int b = 63 - __builtin_clzll(m);
      m ^= std::uint64_t{1} << b;
      const std::int64_t l = word * 64 + b;
      const std::int64_t q = sift_end(bits, l, n);
      set_bit(bits, l);
      clear_bit(bits, q);
      zero[q] = zero[l];
    }
  }

  // Taking out while the root holds a 1.
  std::int64_t ir = n;
  std::int64_t cursor = 1;
  while (bit(bits, 1)) {
    // The held elements p(ir), p(ir - 1), ... are 1s down to the next 0; with none left the 1s
    // run the heap out and there are no zeros.
    const std::int64_t old = last_zero(bits, ir);
    if (old == 0) {
      assert(zeros == 0);
      return 0;
    }
    ir = old - 1;
    assert(cursor <= ir);
    const std::int64_t q = sift_end(bits, cursor, ir);
    clear_bit(bits, q);
    zero[q] = zero[old];
    cursor = q >> 1;
  }

  // Only zeros left, at positions 1 .. ir: they end rotated by one.
  assert(ir == zeros);
  for (std::int64_t p = 2; p <= ir; ++p) index[p - 2] = zero[p];
  index[ir - 1] = zero[1];
  return zeros;
}

int heapsort_zero_order_keys(const std::int32_t* a, int n, std::int32_t* index,
                             std::int32_t first, ZeroOrderWork& work) {
  if (n <= 0) return 0;
  work.reserve(n);
  std::int32_t* h = work.keys_.get();
  std::int32_t* zero = work.key_zero_.get();
  std::uint32_t sign = 0;
  for (std::int64_t p = 1; p <= n; ++p) {
    h[p] = a[p - 1];
    zero[p] = static_cast<std::int32_t>(p - 1);
    sign |= static_cast<std::uint32_t>(h[p]);
  }
  if ((sign >> 31) != 0) return -1;

  // One level of the sift of heapsort_keyed (heapsort.cpp), on keys: the right child only when
  // strictly greater, down only while the held key is strictly smaller. The hole is at i in a
  // heap of bound ir: true when a child moved up into the hole (i is then that child's position),
  // false when the held key belongs at i (the caller writes it). A hole without children compares
  // the held key with h[0] = 0, which is never greater. The two lines of the hole's descendants
  // five levels down are asked for.
  const auto step = [h](std::int64_t& i, std::int64_t ir, std::int32_t held) {
    std::int64_t j = i + i;
    if (j < ir) {
      if (16 * j + 16 <= ir) {
        __builtin_prefetch(h + 16 * j);
        __builtin_prefetch(h + 16 * j + 16);
      }
      j += static_cast<std::int64_t>(h[j] < h[j + 1]);
    } else if (j > ir) {
      j = 0;
    }
    if (held < h[j]) {
      h[i] = h[j];
      i = j;
      return true;
    }
    return false;
  };
  h[0] = 0;
  std::int64_t ir = n;
  // A whole sift: the hole at i in a heap of bound `bound`, holding `held` (with its offset).
  const auto sift = [h, zero, &step](std::int64_t i, std::int64_t bound, std::int32_t held,
                                     std::int32_t offset) {
    while (step(i, bound, held)) {
    }
    h[i] = held;
    zero[i] = offset;
  };
  // Building: positions n div 2 down to 1.
  for (std::int64_t l = n / 2; l >= 1; --l) sift(l, ir, h[l], zero[l]);

  // Taking out while the root holds a key other than 0: the root leaves the heap (its key is not
  // looked at again) and the key held at ir is sifted from the root. Two of these sifts run at
  // once, the later one (the follower) at least two levels behind the earlier one (the leader);
  // see "Two sifts at once" above.
  // A sift may start while the heap has more than 2 positions and the root is not 0; the one
  // that leaves a single position is the last step below.
  const auto may_start = [h, &ir] { return ir > 2 && h[1] != 0; };
  // The leader (a) and the follower (b): hole, bound, held key and its offset; the follower also
  // keeps where it took its held key from.
  std::int64_t ai = 0, air = 0, bi = 0, bir = 0, b_from = 0;
  std::int32_t aheld = 0, aoff = 0, bheld = 0, boff = 0;
  while (may_start()) {
    aheld = h[ir];
    aoff = zero[ir];
    air = --ir;
    ai = 1;
    for (;;) {  // a leader without a follower
      bool going = true;
      while (going && ai < 4) going = step(ai, air, aheld);
      if (!going || !may_start()) {
        sift(ai, air, aheld, aoff);  // (a sift that stopped only writes its held key)
        break;                       // nothing in flight
      }
      // The leader's hole is two levels down or more: the follower starts.
      b_from = ir;
      bheld = h[ir];
      boff = zero[ir];
      bir = --ir;
      bi = 1;
      bool b_on = true;
      for (;;) {
        if (!step(ai, air, aheld)) break;
        if (!step(bi, bir, bheld)) {
          b_on = false;
          while (step(ai, air, aheld)) {
          }
          break;
        }
      }
      // The leader is done. When it stopped where the follower took its held key from, that key
      // is the leader's (smaller than the key the follower took, which moved up past it), and
      // the follower goes on, or on again from where it stopped, with it.
      h[ai] = aheld;
      zero[ai] = aoff;
      if (ai == b_from) {
        bheld = aheld;
        boff = aoff;
        b_on = true;
      }
      if (!b_on) {
        h[bi] = bheld;
        zero[bi] = boff;
        break;  // nothing in flight
      }
      ai = bi;  // the follower leads
      air = bir;
      aheld = bheld;
      aoff = boff;
    }
  }
  // The step that leaves one position puts the held key at the root.
  if (ir == 2 && h[1] != 0) {
    ir = 1;
    h[1] = h[2];
    zero[1] = zero[2];
  }
  if (h[1] != 0) return 0;  // ir = 1 and a key other than 0 left: no zeros
  // Only zeros at positions 1 .. ir: they end rotated by one (see heapsort_zero_order), and a
  // single one stays.
  for (std::int64_t p = 2; p <= ir; ++p) index[p - 2] = zero[p] + first;
  index[ir - 1] = zero[1] + first;
  return static_cast<int>(ir);
}

}  // namespace zelk
