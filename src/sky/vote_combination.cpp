#include "sky/vote_combination.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "geometry/camera_geometry.h"
#include "geometry/quaternion.h"
#include "support/array_ops.h"
#include "support/heapsort.h"
#include "support/messages.h"
#include "support/missing_values.h"
#include "support/number_format.h"
#include "support/text.h"

namespace zelk {
namespace {

constexpr double DEG2RAD = M_PI / 180.0;

inline std::int32_t nint(double x) { return static_cast<std::int32_t>(std::lround(x)); }

// Work arrays of one combination, in ascending order of value (positions 1 .. N at 0 .. N-1).
struct CombineWork {
  std::int32_t INDX[QORM__VOTES_PER_NODE_MAX];
  float VAL_SORT[QORM__VOTES_PER_NODE_MAX];
  std::int8_t FLAG_SORT[QORM__VOTES_PER_NODE_MAX];
  std::int32_t POS_SORT[QORM__VOTES_PER_NODE_MAX];
};

}  // namespace

double zelk_qorm_node_radius(const double QQ_EQU2CAM[4], std::int32_t ICAM, std::int32_t MODE,
                             double x, double y, double z) {
  const quaternion q{QQ_EQU2CAM[0], QQ_EQU2CAM[1], QQ_EQU2CAM[2], QQ_EQU2CAM[3]};
  quaternion_rotate_xyz(q, x, y, z);
  double r = 0.0, phi = 0.0, phi_c = 0.0, theta_c = 0.0;
  zelk_axis_cam(1, ICAM, MODE, r, phi, x, y, z, phi_c, theta_c);
  return r;
}

void zelk_qorm_check_type(std::int32_t ITYPE) {
  if (ITYPE < QORM__TYPE_MIN || ITYPE > QORM__TYPE_MAX) {
    say("qorm_init", "E", "type " + int2str(ITYPE),
        "is not a combination type; use 0 to 5 (0 mean, 1 median)");
  }
}

std::int32_t zelk_qorm_combine(std::int32_t ITYPE, bool BKEEPGLITCH, std::int32_t ISILENT,
                               std::int32_t N, const float* VALUE, const std::int8_t* FLAG,
                               const std::int32_t* POS, float& value, float& fraction,
                               std::int32_t* BADPIX) {
  if (N > QORM__VOTES_PER_NODE_MAX) {
    say("qorm_combine", "E",
        "QORM__VOTES_PER_NODE_MAX=" + std::string(trimmed(cint2str(QORM__VOTES_PER_NODE_MAX))),
        "is too small#must be at least " + std::string(trimmed(cint2str(N))));
  }
  const float bad = badr4();
  value = bad;
  fraction = 0.0f;
  if (N < 1) return 0;

  CombineWork w;
  indexr4(VALUE, N, w.INDX);
  std::int32_t stars = 0;
  for (std::int32_t i = 0; i < N; ++i) {
    const std::int32_t k = w.INDX[i];
    w.VAL_SORT[i] = VALUE[k];
    w.FLAG_SORT[i] = FLAG[k];
    w.POS_SORT[i] = POS[k];
  }
  for (std::int32_t i = 0; i < N; ++i) stars += (FLAG[i] & 1) != 0;
  const bool near_star = stars > 0 && stars >= 0.5 * N;
  const float* vs = w.VAL_SORT - 1;  // 1-based view: vs[i] is VAL_SORT(i)
  const std::int8_t* fs = w.FLAG_SORT - 1;

  const std::int32_t m = std::min(std::max(N / 2, 2), N);
  float vm = vs[m];
  std::int32_t il = 1;
  std::int32_t iu = N;
  if (N < NVOTE_MIN) {
    vm = bad;
    iu = 0;
  } else if (!BKEEPGLITCH) {
    const float thigh = near_star ? 3.3f * vm : std::max(vm + 50.0f, 1.25f * vm);
    const float tlow = near_star ? std::min(vm - 50.0f, 0.1f * vm) : std::min(vm - 50.0f, 0.8f * vm);
    if (!(m >= N || vs[N] <= thigh)) {
      iu = m;
      for (std::int32_t i = N - 1; i > m; --i) {
        if (vs[i] <= thigh) {
          iu = i;
          break;
        }
      }
    }
    if (!(m <= 1 || vs[1] >= tlow || (fs[1] & 2) == 0)) {
      il = 2;
      while (!(il == m || vs[il] >= tlow || (fs[il] & 2) == 0)) ++il;
    }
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

  const double total = arrr4total(N, w.VAL_SORT, used);
  if (total != 0.0) {
    const double low = arrr4total(il - 1, w.VAL_SORT, used);
    const double high = arrr4total(N - iu, w.VAL_SORT + iu, used);
    fraction = static_cast<float>((low + high) / total);
  }

  auto reject = [&](std::int32_t i) {
    const std::int32_t h = w.POS_SORT[i - 1];
    if (h < 1 || h > QORM__FRAME_PIXELS) qorm_stop("qorm_combine: bad pixel position");
    BADPIX[h - 1] += 1;
  };
  for (std::int32_t i = 1; i < il; ++i) reject(i);
  for (std::int32_t i = iu + 1; i <= N; ++i) reject(i);
  return nkeep;
}

std::int32_t zelk_qorm_level1_bin(std::int32_t L, std::int32_t name) {
  const std::int32_t equ = 4320000 * L * L;
  if (name <= equ) {
    const std::int32_t i = (name - 1) % (3600 * L) + 1;
    const std::int32_t j = (name - 1) / (3600 * L) + 1;
    const std::int32_t I = nint((i - 0.5) / L + 0.5);
    const std::int32_t J = nint((j - (1200.0 * L + 1.0) / 2.0) / L + 600.5);
    return (J - 1) * QORM__EQU_NX + I;
  }
  const std::int32_t t = name - equ - 1;
  const std::int32_t p = t / (640000 * L * L);
  const std::int32_t r = t % (640000 * L * L);
  const std::int32_t i = r % (800 * L) + 1;
  const std::int32_t j = r / (800 * L) + 1;
  const std::int32_t I = nint((i - (800.0 * L + 1.0) / 2.0) / L + 400.5);
  const std::int32_t J = nint((j - (800.0 * L + 1.0) / 2.0) / L + 400.5);
  return QORM__EQU_BINS + p * QORM__POLE_BINS + (J - 1) * QORM__POLE_N + I;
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

void zelk_qorm_flush(NodePool& pool, MapState& map, std::int32_t ITYPE, bool BKEEPGLITCH,
                     std::int32_t ISILENT, std::int32_t LEVEL, std::int32_t ICAM,
                     std::int32_t MODE, const double QQ_EQU2CAM[4], float R, NodeRadius radius) {
  auto& nn = pool.N_NODES;
  const std::int32_t used = nn[NN_SLOTS];
  nn[NN_MAX_SLOTS] = std::max(nn[NN_MAX_SLOTS], used);
  std::int32_t c = 0;
  for (std::int32_t k = 1; k <= used; ++k) c = std::max(c, pool.NODE_CNT[k]);
  nn[NN_MAX_COUNT] = std::max(nn[NN_MAX_COUNT], c);
  nn[NN_MAX_PRODUCT] = std::max(nn[NN_MAX_PRODUCT], c * used);
  if (used == 0) return;

  pool.N_OLD_NODES = nn;
  std::int32_t* sort = pool.NODE_SORT.data();
  indexi4(pool.NODE_ALIVE.data() + 1, used, sort + 1);
  for (std::int32_t i = 1; i <= used; ++i) sort[i] += 1;  // offsets to slot numbers
  const bool all = isbadr4(R);
  if (radius == nullptr) radius = zelk_qorm_node_radius;
  const double bad8 = badr8();
  for (std::int32_t i = 1; i <= used; ++i) {
    const std::int32_t k = sort[i];
    if (pool.NODE_ALIVE[k] != 0 && !all) break;
    const std::int32_t name = pool.NODE_NAME[k];
    if (name == 0) continue;
    const double ra = pool.NODE_RA[k];
    const double dec = pool.NODE_DEC[k];
    if (!all) {
      const double cd = std::cos(dec * DEG2RAD);
      const double r = radius(QQ_EQU2CAM, ICAM, MODE, cd * std::cos(ra * DEG2RAD),
                              cd * std::sin(ra * DEG2RAD), std::sin(dec * DEG2RAD));
      if (!isbadr8(r) && r <= R) continue;
    }
    const std::int32_t cnt = pool.NODE_CNT[k];
    if (cnt == 0) {
      std::printf(" %d %d %d %d %d %.17g %.17g\n", i, used, k, name, cnt, ra, dec);
      qorm_stop("qorm_flush: node with no votes");
    }
    float value = 0.0f;
    float fraction = 0.0f;
    const std::int64_t base = pool.vote_base(k);
    const std::int32_t n =
        zelk_qorm_combine(ITYPE, BKEEPGLITCH, ISILENT, cnt, &pool.NODE_VALUE[base],
                          &pool.NODE_FLAG[base], &pool.NODE_POS[base], value, fraction,
                          map.BADPIX.data());
    if (n > 0 && !isbadr4(value)) zelk_qorm_node2sky(LEVEL, name, value, map.IMG.data(), map.XMG.data());
    const std::int32_t ix = nint(2.0 * ra + 0.5);
    const std::int32_t iy = std::min(nint(2.0 * dec + 180.5), QORM__LOWRES_NY);
    if (ix < 1 || ix > QORM__LOWRES_NX || iy < 1 || iy > QORM__LOWRES_NY) {
      std::printf("RA=%.17g Dec=%.17g\n", ra, dec);
      qorm_stop("qorm_flush: bad low res bin, darn");
    }
    map.lowres(ix, iy, 5) += fraction;
    map.lowres(ix, iy, 12) += 1.0f;
    map.lowres(ix, iy, 6) += static_cast<float>(cnt - n) / static_cast<float>(cnt);
    nn[NN_VOTES] -= cnt;
    nn[NN_NODES] -= 1;
    pool.NODE_NAME[k] = 0;
    pool.NODE_CNT[k] = 0;
    pool.NODE_RA[k] = bad8;
    pool.NODE_DEC[k] = bad8;
  }
  std::int32_t n = used;
  while (n > 0 && pool.NODE_NAME[n] == 0) --n;
  if (ISILENT <= 0) {
    const auto& old = pool.N_OLD_NODES;
    say("qorm_flush", "I", "pool",
        int2str(old[NN_NODES] - nn[NN_NODES]) + "/" + int2str(old[NN_NODES]) + " nodes, " +
            int2str(old[NN_VOTES] - nn[NN_VOTES]) + "/" + int2str(old[NN_VOTES]) + " votes, " +
            int2str(used - n) + "@end");
  }
  nn[NN_SLOTS] = n;
}

}  // namespace zelk
