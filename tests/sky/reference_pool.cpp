/*
 * Collects votes per sky bin in numbered slots, combines the votes of slots to be emptied into map
 * arrays, and copies its state out for comparison with another pool. A frame runs flush, sort,
 * save and then fill for its votes. Flush overwrites NODE_SORT with an order by alive mark, so
 * sort must rebuild the name order before fill looks a name up again. All steps share the counters
 * of N_NODES, and entry 7 (V, votes per slot) fixes where each vote lies, so a change of it has to
 * move the stored votes.
 */
#include "reference_pool.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "support/missing_values.h"
#include "support/reference_heapsort.h"

namespace zelk::test {
namespace {

constexpr double PI = 3.14159265358979323846;

[[noreturn]] void stop(const std::string& text) { throw std::runtime_error(text); }

// Nearest integer, halves away from zero.
std::int32_t nearest(double x) { return static_cast<std::int32_t>(std::lround(x)); }

// Centre [deg] of the bin named `name` at level L.
void centre(std::int32_t L, std::int32_t name, double& ra, double& dec) {
  // There are 10 L bins per degree. At level 1, name 1 gives i = j = 1, so RA 0.05 and Dec (1 -
  // 600.5) / 10 = -59.95.
  const double f = 10.0 * L;
  const std::int32_t equ = 4320000 * L * L;
  if (name <= equ) {
    const std::int32_t i = (name - 1) % (3600 * L) + 1;
    const std::int32_t j = (name - 1) / (3600 * L) + 1;
    ra = (i - 0.5) / f;
    dec = (j - (1200.0 * L + 1.0) / 2.0) / f;
    return;
  }
  // Names above the equatorial range fill two square grids of 800 L by 800 L bins, north (p = 0)
  // and then south (p = 1). The pole lies at the middle of the grid, and the distance from it in
  // bins, divided by f, is the angle from the pole.
  const std::int32_t t = name - equ - 1;
  const std::int32_t p = t / (640000 * L * L);
  const std::int32_t r = t % (640000 * L * L);
  const std::int32_t i = r % (800 * L) + 1;
  const std::int32_t j = r / (800 * L) + 1;
  const double dx = i - (800.0 * L + 1.0) / 2.0;
  const double dy = j - (800.0 * L + 1.0) / 2.0;
  // atan2 gives -180 to 180 degrees; adding 360 before the fmod brings the result into 0 up to but
  // not including 360.
  ra = std::fmod(std::atan2(dy, dx) * (180.0 / PI) + 360.0, 360.0);
  dec = (1 - 2 * p) * (90.0 - std::sqrt(dx * dx + dy * dy) / f);
}

// The level-1 map bin holding the centre of the level-L bin `name`.
std::int32_t level1_bin(std::int32_t L, std::int32_t name) {
  const std::int32_t equ = 4320000 * L * L;
  if (name <= equ) {
    const std::int32_t i = (name - 1) % (3600 * L) + 1;
    const std::int32_t j = (name - 1) / (3600 * L) + 1;
    // Scales the bin's centre, not its index, so L neighbours fall into one level-1 column: at L =
    // 2, i = 1 and 2 give 0.75 and 1.25, both 1, and i = 3 gives 1.75, so 2. Names 1, 2, 7201 and
    // 7202 thus share bin 1.
    const std::int32_t I = nearest((i - 0.5) / L + 0.5);
    const std::int32_t J = nearest((j - (1200.0 * L + 1.0) / 2.0) / L + 600.5);
    return (J - 1) * 3600 + I;
  }
  const std::int32_t t = name - equ - 1;
  const std::int32_t p = t / (640000 * L * L);
  const std::int32_t r = t % (640000 * L * L);
  const std::int32_t i = r % (800 * L) + 1;
  const std::int32_t j = r / (800 * L) + 1;
  const std::int32_t I = nearest((i - (800.0 * L + 1.0) / 2.0) / L + 400.5);
  const std::int32_t J = nearest((j - (800.0 * L + 1.0) / 2.0) / L + 400.5);
  return 4320000 + p * 640000 + (J - 1) * 800 + I;
}

template <typename T>
std::string differ(const char* what, std::size_t at, T a, T b) {
  std::ostringstream s;
  // 17 significant digits tell apart any two different doubles, so a difference in the last bit
  // shows in the text.
  s.precision(17);
  s << what << " " << at + 1 << ": " << a << " against " << b;
  return s.str();
}

}  // namespace

std::string first_difference(const PoolTables& a, const PoolTables& b) {
  for (std::size_t e = 0; e < a.counters.size(); ++e) {
    if (a.counters[e] != b.counters[e]) return differ("counter", e, a.counters[e], b.counters[e]);
  }
  for (std::size_t e = 0; e < a.old_counters.size(); ++e) {
    if (a.old_counters[e] != b.old_counters[e]) {
      return differ("old counter", e, a.old_counters[e], b.old_counters[e]);
    }
  }
  if (a.names.size() != b.names.size() || a.sort_order.size() != b.sort_order.size()) {
    return "table sizes differ";
  }
  // Counts are compared before votes: in tables made by tables(), equal counts mean equally long
  // vote lists, which keeps the index into b.votes[k] in range.
  for (std::size_t k = 0; k < a.names.size(); ++k) {
    if (a.names[k] != b.names[k]) return differ("slot name", k, a.names[k], b.names[k]);
    if (a.counts[k] != b.counts[k]) return differ("slot count", k, a.counts[k], b.counts[k]);
    if (a.alive[k] != b.alive[k]) return differ("slot alive mark", k, a.alive[k], b.alive[k]);
    if (std::bit_cast<std::uint64_t>(a.ra[k]) != std::bit_cast<std::uint64_t>(b.ra[k])) {
      return differ("slot RA", k, a.ra[k], b.ra[k]);
    }
    if (std::bit_cast<std::uint64_t>(a.dec[k]) != std::bit_cast<std::uint64_t>(b.dec[k])) {
      return differ("slot Dec", k, a.dec[k], b.dec[k]);
    }
    for (std::size_t v = 0; v < a.votes[k].size(); ++v) {
      const PoolVote& x = a.votes[k][v];
      const PoolVote& y = b.votes[k][v];
      if (!(x == y)) {
        std::ostringstream s;
        s << "slot " << k + 1 << " vote " << v + 1 << ": " << x.value << "/" << x.pos << "/"
          << int(x.flag) << " against " << y.value << "/" << y.pos << "/" << int(y.flag);
        return s.str();
      }
    }
  }
  for (std::size_t p = 0; p < a.sort_order.size(); ++p) {
    if (a.sort_order[p] != b.sort_order[p]) {
      return differ("sort position", p, a.sort_order[p], b.sort_order[p]);
    }
  }
  return "";
}

void ReferencePool::reach_slot(std::int32_t k) {
  if (k > NODES) stop("QORM__NODES is too small");
  if (std::int32_t(NODE_NAME.size()) > k) return;
  // One element more than k, since element 0 is unused.
  const std::size_t n = std::size_t(k) + 1;
  NODE_NAME.resize(n, 0);
  NODE_CNT.resize(n, 0);
  NODE_ALIVE.resize(n, 0);
  NODE_SORT.resize(n, 0);
  NODE_RA.resize(n, 0.0);
  NODE_DEC.resize(n, 0.0);
}

void ReferencePool::reach_vote(std::int64_t e) {
  if (e > VOTES) stop("vote store overrun");
  if (std::int64_t(NODE_VALUE.size()) >= e) return;
  NODE_VALUE.resize(std::size_t(e), 0.0f);
  NODE_FLAG.resize(std::size_t(e), 0);
  NODE_POS.resize(std::size_t(e), 0);
}

// Positions 1 to entry 5 list the empty slots and the rest, up to entry 4, the named ones by
// rising name, so the search starts after the empties. A slot filled since the last sort is not
// found, and a second vote for its bin then makes a second node of the same name.
std::int32_t ReferencePool::lookup(std::int32_t name) const {
  const std::int32_t s = N_NODES[3];
  if (s == 0) return 0;
  const std::int32_t first = N_NODES[4] + 1;
  const std::int32_t last = s;
  const auto at = [this](std::int32_t p) { return NODE_NAME[NODE_SORT[p]]; };
  if (name == at(first)) return NODE_SORT[first];
  if (name < at(first)) return 0;
  if (first != last) {
    if (name == at(last)) return NODE_SORT[last];
    if (name > at(last)) return 0;
  }
  std::int32_t lo = first;
  std::int32_t hi = last;
  // Both ends have been ruled out, so at(lo) < name < at(hi) holds throughout and the name is
  // absent once lo and hi are neighbours. Of two slots with the same name, the one the halving
  // meets first is returned.
  while (hi - lo >= 2) {
    const std::int32_t mid = (lo + hi) / 2;
    if (at(mid) == name) return NODE_SORT[mid];
    if (at(mid) > name) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return 0;
}

// Counter entries used here: 1 highest slot in use, 2 nodes, 3 stored votes, 5 empty slots listed
// by the last sort, 6 how many of those are taken again, 7 and 8 the layout V and M.
void ReferencePool::fill(std::int32_t L, const std::int32_t* names, std::int32_t n,
                         std::int32_t POS, float VALUE, std::int8_t FLAG) {
  N_FRAME_VOTES += n;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t name = names[i];
    // Name 0 marks an empty slot, so a bin name has to be at least 1.
    if (name < 1) stop("zelk_qorm_fill, dang");
    std::int32_t k = lookup(name);
    if (k == 0) {
      // Empty slots are taken again in the order the sort listed them; a fresh slot is added at
      // the end only when none is left.
      if (nn(6) < nn(5)) {
        k = NODE_SORT[nn(6) + 1];
        nn(6) += 1;
        if (NODE_NAME[k] != 0) stop("node not empty, node_name");
      } else {
        k = nn(1) + 1;
        if (k > NODES) stop("QORM__NODES is too small");
        if (nn(8) == 0) {
          nn(7) = FIRST_V;
          nn(8) = FIRST_M;
        }
        // Runs before entry 1 counts the new slot, so size looks only at slots that already hold a
        // name or were emptied.
        if (k > nn(8)) size(1);
        reach_slot(k);
        nn(1) = k;
      }
      nn(2) += 1;
      NODE_CNT[k] = 0;
      NODE_NAME[k] = name;
      centre(L, name, NODE_RA[k], NODE_DEC[k]);
    }
    if (NODE_NAME[k] != name) stop("node_name problem");
    NODE_ALIVE[k] = 1;
    if (NODE_CNT[k] + 1 > nn(7)) size(0);
    nn(3) += 1;
    NODE_CNT[k] += 1;
    // Computed after a possible size(0), which changes V. With V = 100, the fourth vote of slot 3
    // is entry 2 * 100 + 4 = 204, stored at element 203.
    const std::int64_t e = std::int64_t(k - 1) * nn(7) + NODE_CNT[k];
    reach_vote(e);
    NODE_VALUE[std::size_t(e - 1)] = VALUE;
    NODE_FLAG[std::size_t(e - 1)] = FLAG;
    NODE_POS[std::size_t(e - 1)] = POS;
  }
}

void ReferencePool::sort() {
  const std::int32_t N = nn(1);
  std::int32_t e = 0;
  if (N > 0) {
    const std::vector<std::int32_t> names(NODE_NAME.begin() + 1, NODE_NAME.begin() + 1 + N);
    const std::vector<std::int32_t> order = reference_index_sort(names);
    // The index sort counts from 0, slots from 1.
    for (std::int32_t p = 1; p <= N; ++p) NODE_SORT[p] = order[std::size_t(p - 1)] + 1;
    std::int32_t i = 1;
    while (i <= N && NODE_NAME[NODE_SORT[i]] == 0) ++i;
    // Flush cuts empty slots off the end of the range, so after it a range that is not zero holds
    // at least one named slot.
    if (i > N) stop("bottom problem");
    e = i - 1;
    // Empty slots are marked 1 and named ones 0; fill sets 1 again on a vote. In the next flush
    // the nodes without a vote therefore sort to the front, and the empties stay behind with the
    // voted ones.
    for (std::int32_t p = 1; p <= e; ++p) NODE_ALIVE[NODE_SORT[p]] = 1;
    for (std::int32_t p = i; p <= N; ++p) NODE_ALIVE[NODE_SORT[p]] = 0;
  }
  nn(6) = 0;
  nn(5) = e;
  nn(4) = N;
}

void ReferencePool::save() {
  // Flush takes this copy too, but before it removes nodes; a save after the sort replaces it with
  // the counters as they stand then.
  N_OLD_NODES = N_NODES;
  N_FRAME_VOTES = 0;
}

void ReferencePool::flush(MapArrays& map, std::int32_t ITYPE, bool BKEEPGLITCH,
                          std::int32_t ISILENT, std::int32_t LEVEL, std::int32_t ICAM,
                          std::int32_t MODE, const double QQ_EQU2CAM[4], float R,
                          NodeRadius radius) {
  const bool all = isbadr4(R);
  const std::int32_t used = nn(1);
  std::int32_t c = 0;
  for (std::int32_t k = 1; k <= used; ++k) c = std::max(c, NODE_CNT[k]);
  nn(9) = std::max(nn(9), used);
  nn(10) = std::max(nn(10), c);
  // Cannot overflow: c is at most V and used at most M, so the product stays within VOTES.
  nn(11) = std::max(nn(11), c * used);
  if (used == 0) return;
  N_OLD_NODES = N_NODES;
  {
    const std::vector<std::int32_t> marks(NODE_ALIVE.begin() + 1, NODE_ALIVE.begin() + 1 + used);
    // The order among equal marks is whatever the heapsort leaves. It sets the order in which
    // values are added to the float sums of the map, so another sort could change their last bits.
    const std::vector<std::int32_t> order = reference_index_sort(marks);
    for (std::int32_t p = 1; p <= used; ++p) NODE_SORT[p] = order[std::size_t(p - 1)] + 1;
  }
  for (std::int32_t i = 1; i <= used; ++i) {
    const std::int32_t k = NODE_SORT[i];
    // The first marked slot ends a partial flush, as only marked ones follow. When everything is
    // flushed the loop goes on, and empties are passed over by their name 0.
    if (NODE_ALIVE[k] != 0 && !all) break;
    if (NODE_NAME[k] == 0) continue;
    if (!all) {
      const double ra = NODE_RA[k] * (PI / 180.0);
      const double dec = NODE_DEC[k] * (PI / 180.0);
      const double r = radius(QQ_EQU2CAM, ICAM, MODE, std::cos(dec) * std::cos(ra),
                              std::cos(dec) * std::sin(ra), std::sin(dec));
      if (!isbadr8(r) && r <= R) continue;
    }
    const std::int32_t cnt = NODE_CNT[k];
    if (cnt == 0) stop("qorm_flush: node with no votes");
    const std::size_t base = std::size_t(std::int64_t(k - 1) * nn(7));
    float value = 0.0f;
    float fraction = 0.0f;
    const std::int32_t n =
        zelk_qorm_combine(ITYPE, BKEEPGLITCH, ISILENT, cnt, &NODE_VALUE[base], &NODE_FLAG[base],
                          &NODE_POS[base], value, fraction, map.BADPIX.data());
    // A node value that is the missing marker (types 2 to 5 without a value) adds nothing.
    if (n > 0 && !isbadr4(value)) {
      const std::int32_t bin = level1_bin(LEVEL, NODE_NAME[k]);
      if (bin < 1 || bin > QORM__MAP_BINS) stop("qorm_node2sky: bad bin");
      // IMG counts the nodes added to a bin and XMG sums their values.
      map.IMG[std::size_t(bin - 1)] += 1.0f;
      map.XMG[std::size_t(bin - 1)] += value;
    }
    // Half-degree cells: RA 0.05 gives 0.6, so column 1, and RA 0.55 gives 1.6, so column 2. Dec
    // 90 would round from 360.5 to 361, hence the limit of 360.
    const std::int32_t ix = nearest(2.0 * NODE_RA[k] + 0.5);
    const std::int32_t iy = std::min(nearest(2.0 * NODE_DEC[k] + 180.5), 360);
    if (ix < 1 || ix > 720 || iy < 1 || iy > 360) stop("qorm_flush: bad low res bin, darn");
    map.lowres(ix, iy, 5) += fraction;
    map.lowres(ix, iy, 12) += 1.0f;
    // With 8 votes and n = 6 this adds 0.25.
    map.lowres(ix, iy, 6) += float(cnt - n) / float(cnt);
    nn(3) -= cnt;
    nn(2) -= 1;
    NODE_NAME[k] = 0;
    NODE_CNT[k] = 0;
    NODE_RA[k] = badr8();
    NODE_DEC[k] = badr8();
  }
  // Only the empty slots at the end leave the range; those between named slots stay and are listed
  // for reuse by the next sort.
  std::int32_t N = used;
  while (N > 0 && NODE_NAME[N] == 0) --N;
  nn(1) = N;
}

void ReferencePool::print_nodes() {
  // Entry 8 at 0 makes the next fresh slot start from FIRST_V and FIRST_M. Vote positions depend
  // on entry 7, so no slot may still hold votes here.
  for (std::int32_t e = 7; e <= 11; ++e) nn(e) = 0;
}

void ReferencePool::size(std::int32_t kind) {
  const std::int32_t V = nn(7);
  const std::int32_t M = nn(8);
  const std::int32_t N = nn(1);
  std::int32_t V2 = 0;
  std::int32_t M2 = 0;
  if (kind == 0) {
    // From V = 100 with few slots this gives V2 = 150 and M2 = 220000000 / 150 = 1466666. VOTES /
    // N caps V2 so that the slots in use still fit.
    V2 = std::min(V + 50, VOTES / N);
    M2 = VOTES / V2;
    if (V2 == V) stop("vote increase failed");
    if (M2 < N) stop("qorm_size 1, oops");
    reach_vote(std::int64_t(N) * V2);
    // Votes move to higher elements, so the last slot and its last vote go first; in rising order
    // a moved vote would overwrite one not yet read.
    for (std::int32_t k = N; k >= 1; --k) {
      for (std::int32_t j = NODE_CNT[k]; j >= 1; --j) {
        const std::size_t from = std::size_t(std::int64_t(k - 1) * V + j - 1);
        const std::size_t to = std::size_t(std::int64_t(k - 1) * V2 + j - 1);
        NODE_VALUE[to] = NODE_VALUE[from];
        NODE_FLAG[to] = NODE_FLAG[from];
        NODE_POS[to] = NODE_POS[from];
      }
    }
  } else {
    std::int32_t c = 0;
    for (std::int32_t k = 1; k <= N; ++k) c = std::max(c, NODE_CNT[k]);
    if (c == 0) stop("node increase without votes");
    // From M = 2200000, with at most 99 votes in any slot, M3 is 2200500, V2 is 99 and M2 is
    // 2222222. A slot with 100 votes holds M3 at 2200000, M2 equals M and the run stops.
    const std::int32_t M3 = std::min({M + 500, VOTES / c, NODES});
    V2 = VOTES / M3;
    M2 = VOTES / V2;
    if (M2 == M) stop("node increase failed");
    if (V2 < c) stop("qorm_size 2, oops");
    // With a smaller V votes move to lower elements, so rising order reads each one before its
    // place is written.
    for (std::int32_t k = 1; k <= N; ++k) {
      for (std::int32_t j = 1; j <= NODE_CNT[k]; ++j) {
        const std::size_t from = std::size_t(std::int64_t(k - 1) * V + j - 1);
        const std::size_t to = std::size_t(std::int64_t(k - 1) * V2 + j - 1);
        NODE_VALUE[to] = NODE_VALUE[from];
        NODE_FLAG[to] = NODE_FLAG[from];
        NODE_POS[to] = NODE_POS[from];
      }
    }
  }
  nn(7) = V2;
  nn(8) = M2;
}

PoolTables ReferencePool::tables() const {
  PoolTables t;
  const std::int32_t n = N_NODES[0];
  t.names.assign(NODE_NAME.begin() + 1, NODE_NAME.begin() + 1 + n);
  t.counts.assign(NODE_CNT.begin() + 1, NODE_CNT.begin() + 1 + n);
  t.alive.assign(NODE_ALIVE.begin() + 1, NODE_ALIVE.begin() + 1 + n);
  t.ra.assign(NODE_RA.begin() + 1, NODE_RA.begin() + 1 + n);
  t.dec.assign(NODE_DEC.begin() + 1, NODE_DEC.begin() + 1 + n);
  t.votes.resize(std::size_t(n));
  for (std::int32_t k = 1; k <= n; ++k) {
    for (std::int32_t j = 1; j <= NODE_CNT[k]; ++j) {
      const std::size_t e = std::size_t(std::int64_t(k - 1) * N_NODES[6] + j - 1);
      t.votes[std::size_t(k - 1)].push_back(PoolVote{NODE_VALUE[e], NODE_POS[e], NODE_FLAG[e]});
    }
  }
  // Covers the positions of the last sort (entry 4), which can be fewer than the slots in use once
  // fill has added fresh ones.
  t.sort_order.assign(NODE_SORT.begin() + 1, NODE_SORT.begin() + 1 + N_NODES[3]);
  t.counters = N_NODES;
  t.old_counters = N_OLD_NODES;
  return t;
}

}  // namespace zelk::test
