/*
 * Turns the votes of one node into a single value: sort them, find the centre vote, cut outliers
 * off either end, combine what is left. Everything after the sort works on one ascending array
 * with 1-based bounds il and iu, so the kept votes form one contiguous run and the rejected ones
 * are its two tails. The tails feed the rejected share and the per-pixel counts. A separate step
 * adds a node value to its map bin, as a count and a sum.
 */
#include "sky/vote_combination.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "sky/sky_bin.h"
#include "support/array_ops.h"
#include "support/heapsort.h"
#include "support/messages.h"
#include "support/missing_values.h"
#include "support/number_format.h"
#include "support/text.h"

namespace zelk {
namespace {

// Work arrays of one combination, in ascending order of value (positions 1 .. N at 0 .. N-1).
struct CombineWork {
  std::int32_t INDX[QORM__VOTES_PER_NODE_MAX];
  float VAL_SORT[QORM__VOTES_PER_NODE_MAX];
  std::int8_t FLAG_SORT[QORM__VOTES_PER_NODE_MAX];
  std::int32_t POS_SORT[QORM__VOTES_PER_NODE_MAX];
};

}  // namespace

// Without this check an unknown type would go unnoticed: zelk_qorm_combine leaves its value at the
// marker yet still counts the rejected pixels.
void zelk_qorm_check_type(std::int32_t ITYPE) {
  if (ITYPE < QORM__TYPE_MIN || ITYPE > QORM__TYPE_MAX) {
    say_stop("qorm_init", "E", "type " + int2str(ITYPE),
        "is not a combination type; use 0 to 5 (0 mean, 1 median)");
  }
}

std::int32_t zelk_qorm_combine(std::int32_t ITYPE, bool BKEEPGLITCH, std::int32_t ISILENT,
                               std::int32_t N, const float* VALUE, const std::int8_t* FLAG,
                               const std::int32_t* POS, float& value, float& fraction,
                               std::int32_t* BADPIX) {
  // The work arrays have this fixed length, so the test must come before they are filled.
  if (N > QORM__VOTES_PER_NODE_MAX) {
    say_stop("qorm_combine", "E",
        "QORM__VOTES_PER_NODE_MAX=" + std::string(trimmed(cint2str(QORM__VOTES_PER_NODE_MAX))),
        "is too small#must be at least " + std::string(trimmed(cint2str(N))));
  }
  const float bad = badr4();
  // Both outputs are set before the early return, so an empty node, or a type that finds no value,
  // leaves the marker behind.
  value = bad;
  fraction = 0.0f;
  if (N < 1) return 0;

  CombineWork w;
  // INDX holds 0-based offsets into the caller's arrays; one permutation orders all three, so
  // value, flag and pixel stay together.
  indexr4_short(VALUE, N, w.INDX);  // the heapsort's permutation (see heapsort.h)
  std::int32_t stars = 0;
  for (std::int32_t i = 0; i < N; ++i) {
    const std::int32_t k = w.INDX[i];
    w.VAL_SORT[i] = VALUE[k];
    w.FLAG_SORT[i] = FLAG[k];
    w.POS_SORT[i] = POS[k];
  }
  // At least half the votes must carry flag bit 1: 3 of 5, or 2 of 4.
  for (std::int32_t i = 0; i < N; ++i) stars += (FLAG[i] & 1) != 0;
  const bool near_star = stars > 0 && stars >= 0.5 * N;
  const float* vs = w.VAL_SORT - 1;  // 1-based view: vs[i] is VAL_SORT(i)
  const std::int8_t* fs = w.FLAG_SORT - 1;

  // The lower middle vote, but not below the second unless there is only one: N = 1, 3, 5 and 8
  // give m = 1, 2, 2 and 4.
  const std::int32_t m = std::min(std::max(N / 2, 2), N);
  float vm = vs[m];
  std::int32_t il = 1;
  std::int32_t iu = N;
  if (N < NVOTE_MIN) {
    vm = bad;
    iu = 0;
  } else if (!BKEEPGLITCH) {
    // With vm = 100 the limits are 50 and 150, with vm = 300 they are 240 and 375; near a star vm
    // = 100 gives the wider 10 and 330.
    const float thigh = near_star ? 3.3f * vm : std::max(vm + 50.0f, 1.25f * vm);
    const float tlow = near_star ? std::min(vm - 50.0f, 0.1f * vm) : std::min(vm - 50.0f, 0.8f * vm);
    // The highest vote is tested first, as it usually passes. Otherwise the scan goes down to the
    // first vote within the limit and stops at m at the latest.
    if (!(m >= N || vs[N] <= thigh)) {
      iu = m;
      for (std::int32_t i = N - 1; i > m; --i) {
        if (vs[i] <= thigh) {
          iu = i;
          break;
        }
      }
    }
    // A low vote is dropped only if it also carries flag bit 2. The scan ends at the first vote
    // that fails either test, so an unflagged low vote also keeps the flagged ones above it.
    if (!(m <= 1 || vs[1] >= tlow || (fs[1] & 2) == 0)) {
      il = 2;
      while (!(il == m || vs[il] >= tlow || (fs[il] & 2) == 0)) ++il;
    }
    // Both scans stop at m, so il <= m <= iu must hold here; the sums and loops below rely on it.
    if (iu < m) {
      std::printf(" m=%d iu=%d N=%d\n", m, iu, N);
      qorm_stop(near_star ? "qorm_combine, oops 1" : "qorm_combine, oops 3");
    }
    if (iu < il) {
      std::printf(" il=%d iu=%d N=%d\n", il, iu, N);
      qorm_stop(near_star ? "qorm_combine, oops 2" : "qorm_combine, oops 4");
    }
  }

  const std::int32_t nkeep = iu - il + 1;
  const float* kept = w.VAL_SORT + (il - 1);
  // After a rejection the centre is taken again from the kept run, without the floor of 2: 3 kept
  // votes give the first of them, while 3 votes with none rejected give the second.
  if (nkeep < N) {
    if (ISILENT <= 1 && il > 1) {
      const std::string text = int2str(il - 1) + "/" + int2str(N) + " really low votes";
      if (near_star) {
        say("qorm_combine", "W", "drop", text + " near star");
      } else {
        say("qorm_combine", "W", "dropped", text);
      }
    }
    // The median of the kept range without digitization correction: the kept votes are already
    // in ascending order, so it is the one at position max(nkeep div 2, 1).
    vm = nkeep > 0 ? kept[std::max(nkeep / 2, 1) - 1] : bad;
  }

  int used = 0;
  switch (ITYPE) {
    case 0:
      value = arrr4mean(nkeep, kept, used);
      break;
    case 1:
      value = vm;
      break;
    case 2: {
      const float mean = arrr4mean(nkeep, kept, used);
      // A zero centre value gives no ratio rather than an infinity in the map.
      value = (isbadr4(vm) || isbadr4(mean) || vm == 0.0f) ? bad : mean / vm;
      break;
    }
    case 3: {
      const float mean = arrr4mean(nkeep, kept, used);
      value = (isbadr4(vm) || isbadr4(mean)) ? bad : mean - vm;
      break;
    }
    case 4: {
      // The marker passed as centre is what makes arrr4stdev compute the mean itself and use
      // divisor n - 1.
      float ref = bad;  // about the mean of the kept votes, divisor n - 1
      value = arrr4stdev(1, nkeep, kept, ref, used);
      break;
    }
    case 5: {
      if (isbadr4(vm) || nkeep < 1) break;
      float ref = vm;  // about vm, divisor n
      const float rms = arrr4stdev(0, nkeep, kept, ref, used);
      // Every kept vote equal to vm: no scatter, no ratio.
      if (!isbadr4(rms) && rms != 0.0f) value = vm / rms;
      break;
    }
    default:
      break;  // rejected when the run starts (zelk_qorm_check_type)
  }

  // The share is of summed values, not of vote counts: votes 10, 20, 30 and 140 with the last
  // rejected give 140 / 200 = 0.7.
  const double total = arrr4total(N, w.VAL_SORT, used);
  if (total != 0.0) {
    const double low = arrr4total(il - 1, w.VAL_SORT, used);
    const double high = arrr4total(N - iu, w.VAL_SORT + iu, used);
    fraction = static_cast<float>((low + high) / total);
  }

  auto reject = [&](std::int32_t i) {
    // Pixel positions are 1-based and index BADPIX directly, hence the range check before the
    // write.
    const std::int32_t h = w.POS_SORT[i - 1];
    if (h < 1 || h > QORM__FRAME_PIXELS) qorm_stop("qorm_combine: bad pixel position");
    BADPIX[h - 1] += 1;
  };
  for (std::int32_t i = 1; i < il; ++i) reject(i);
  for (std::int32_t i = iu + 1; i <= N; ++i) reject(i);
  return nkeep;
}

void zelk_qorm_node2sky(std::int32_t LEVEL, std::int32_t name, float value, float* IMG,
                        float* XMG) {
  const std::int32_t bin = zelk_qorm_level1_bin(LEVEL, name);
  if (name < 1 || bin < 1 || bin > QORM__MAP_BINS) {
    std::printf(" name=%d level=%d bin=%d\n", name, LEVEL, bin);
    qorm_stop("qorm_node2sky: bad bin");
  }
  IMG[bin - 1] += 1.0f;
  XMG[bin - 1] += value;
}

}  // namespace zelk
