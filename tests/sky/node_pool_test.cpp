#include "sky/node_pool.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sky/node_flush.h"
#include "sky_test_util.h"
#include "support/reference_heapsort.h"
#include "support/messages.h"
#include "support/missing_values.h"
#include "support/spin_wait.h"

namespace zelk {
namespace {

using test::equ_name;
using test::square_pixel;

// A level-1 pixel that covers exactly the bin of column i, row j of the equatorial map.
test::Pixel one_bin(std::int32_t i, std::int32_t j) {
  return square_pixel((i - 0.5) / 10.0, (j - 600.5) / 10.0, 0.04);
}

void vote(NodePool& pool, const test::Pixel& p, std::int32_t pos, float value,
          std::int8_t flag = 0, std::int32_t silent = 1) {
  zelk_qorm_fill(pool, {silent, 1}, p.X.data(), p.Y.data(), NodeVote{value, pos, flag});
}

// Slots holding the name, in slot order.
std::vector<std::int32_t> slots_named(const NodePool& pool, std::int32_t name) {
  std::vector<std::int32_t> out;
  for (std::int32_t k = 1; k <= pool.counters()[NN_SLOTS]; ++k) {
    if (pool.names()[k] == name) out.push_back(k);
  }
  return out;
}

class NodePoolTest : public testing::Test {
 protected:
  std::unique_ptr<NodePool> pool = std::make_unique<NodePool>();
  // Messages of the test, captured for its whole life (released on every path).
  SayCapture capture_;
  std::string& out = capture_.text;
};

TEST_F(NodePoolTest, FirstFillMakesTheLayoutAndReportsItOnce) {
  EXPECT_EQ(pool->counters()[NN_V], 0);
  vote(*pool, one_bin(101, 601), 7, 3.5f, 0, 0);
  vote(*pool, one_bin(102, 601), 8, 4.5f, 0, 0);
  EXPECT_EQ(pool->counters()[NN_V], 100);
  EXPECT_EQ(pool->counters()[NN_M], 2200000);
  EXPECT_EQ(out, "%qorm_fill-I-pool, map 100x2200000=220000000/220000000=100.00%\n");
  EXPECT_EQ(pool->counters()[NN_SLOTS], 2);
  EXPECT_EQ(pool->counters()[NN_NODES], 2);
  EXPECT_EQ(pool->counters()[NN_VOTES], 2);
  EXPECT_EQ(pool->names()[1], equ_name(1, 101, 601));
  EXPECT_DOUBLE_EQ(pool->ra()[1], 10.05);
  EXPECT_DOUBLE_EQ(pool->dec()[1], 0.05);
  EXPECT_EQ(pool->votes()[pool->vote_base(2)].VALUE, 4.5f);
  EXPECT_EQ(pool->votes()[pool->vote_base(2)].POS(), 8);
}

TEST_F(NodePoolTest, DuplicateNamesFromOneFrameAndLookupAfterSort) {
  const auto p = one_bin(101, 601);
  const std::int32_t name = equ_name(1, 101, 601);
  // Two pixels of one frame, no sort between them: two nodes of the same name.
  vote(*pool, p, 1, 10.0f);
  vote(*pool, p, 2, 20.0f);
  EXPECT_EQ(slots_named(*pool, name), (std::vector<std::int32_t>{1, 2}));
  zelk_qorm_sort(*pool, 1);
  zelk_qorm_save(*pool);
  // After the sort a lookup finds one of them and no third node is made.
  const std::int32_t k = zelk_qorm_find(*pool, name);
  EXPECT_TRUE(k == 1 || k == 2);
  vote(*pool, p, 3, 30.0f);
  EXPECT_EQ(pool->counters()[NN_SLOTS], 2);
  EXPECT_EQ(pool->counts()[k], 2);
  EXPECT_EQ(pool->counts()[3 - k], 1);
  EXPECT_EQ(pool->alive()[k], 1);
  EXPECT_EQ(pool->alive()[3 - k], 0);
  EXPECT_EQ(pool->frame_votes(), 1);
  // Names absent from the index, below, between and above the present ones.
  EXPECT_EQ(zelk_qorm_find(*pool, name - 1), 0);
  EXPECT_EQ(zelk_qorm_find(*pool, name + 1), 0);
}

TEST_F(NodePoolTest, LookupAgreesWithAPlainSearchOverManyNodes) {
  // Nodes on every third bin of a strip; lookups in a random-ish order, present and absent.
  for (std::int32_t i = 1; i <= 3000; i += 3) vote(*pool, one_bin(i, 700), i, 1.0f);
  zelk_qorm_sort(*pool, 1);
  std::uint32_t x = 12345;
  for (int t = 0; t < 5000; ++t) {
    x = x * 1103515245u + 12345u;
    const std::int32_t i = 1 + static_cast<std::int32_t>((x >> 8) % 3100);
    const std::int32_t name = equ_name(1, i, 700);
    const std::int32_t k = zelk_qorm_find(*pool, name);
    if ((i - 1) % 3 == 0 && i <= 3000) {
      ASSERT_NE(k, 0) << i;
      EXPECT_EQ(pool->names()[k], name);
    } else {
      EXPECT_EQ(k, 0) << i;
    }
  }
}

// The 101st vote of a node grows the layout and every vote keeps its place: with the votes stored
// as they come, and handed to a helper thread that stores them (which holds the last ones back
// until the layout change asks for them).
TEST_F(NodePoolTest, HundredAndFirstVoteGrowsTheLayoutKeepingEveryVote) {
  for (const bool handed : {false, true}) {
    SCOPED_TRACE(handed ? "votes handed to a helper" : "votes stored at once");
    pool = std::make_unique<NodePool>();
    out.clear();
    std::thread helper;
    if (handed) {
      pool->vote_writes().open();
      helper = std::thread([p = pool.get()] {
        for (SpinWait spin; !p->vote_writes().finished();) {
          if (!zelk_qorm_store_handed_votes(*p)) spin.step();
        }
      });
    }
    const auto a = one_bin(101, 601);
    const auto b = one_bin(500, 900);
    vote(*pool, a, 1, 0.0f, 0);
    vote(*pool, b, 5000, -1.0f, 1);
    zelk_qorm_sort(*pool, 1);
    for (int j = 2; j <= 100; ++j) vote(*pool, a, j, float(j - 1), std::int8_t(j % 4));
    vote(*pool, b, 5001, -2.0f, 2);
    EXPECT_EQ(pool->counters()[NN_V], 100);
    vote(*pool, a, 101, 100.0f, 1, 0);  // the 101st vote of node a
    if (handed) {
      pool->vote_writes().close();
      helper.join();
      pool->vote_writes().stop();
    }
    EXPECT_EQ(pool->counters()[NN_V], 150);
    EXPECT_EQ(pool->counters()[NN_M], 1466666);
    EXPECT_NE(out.find("%qorm_siz-I-v x n, ."), std::string::npos) << out;
    EXPECT_NE(out.find("-qorm_siz-I-v x n, !!!!!!!!!!!!!!! , increasing votes"), std::string::npos);
    EXPECT_NE(out.find("-qorm_siz-I-v x n, 100*2200000=220000000=100%->150*1466666=219999900="),
              std::string::npos)
        << out;
    ASSERT_EQ(pool->counts()[1], 101);
    for (int j = 1; j <= 101; ++j) {
      const std::int64_t at = pool->vote_base(1) + j - 1;
      EXPECT_EQ(pool->votes()[at].VALUE, float(j - 1));
      EXPECT_EQ(pool->votes()[at].POS(), j);
      EXPECT_EQ(pool->votes()[at].FLAG(), j == 101 ? 1 : (j == 1 ? 0 : j % 4));
    }
    ASSERT_EQ(pool->counts()[2], 2);
    EXPECT_EQ(pool->vote_base(2), 150);
    EXPECT_EQ(pool->votes()[150].VALUE, -1.0f);
    EXPECT_EQ(pool->votes()[151].POS(), 5001);
    EXPECT_EQ(pool->votes()[151].FLAG(), 2);
    EXPECT_EQ(pool->counters()[NN_VOTES], 103);
  }
}

// A pool state with 2,200,000 slots in use whose fullest node holds `fullest` votes.
void fill_slots(NodePool& pool, std::int32_t fullest) {
  pool.test_set_counter(NN_SLOTS, 2200000);
  pool.test_set_counter(NN_V, 100);
  pool.test_set_counter(NN_M, 2200000);
  pool.test_set_count(1234567, fullest);
}

TEST_F(NodePoolTest, NodeIncreaseWhenNoNodeIsFull) {
  fill_slots(*pool, 99);
  pool->test_set_vote(pool->vote_base(1234567) + 98, NodeVote{42.0f, 0, 0});
  zelk_qorm_size(*pool, 1, 1);
  EXPECT_EQ(pool->counters()[NN_V], 99);
  EXPECT_EQ(pool->counters()[NN_M], 2222222);
  EXPECT_EQ(pool->votes()[pool->vote_base(1234567) + 98].VALUE, 42.0f);
}

TEST(NodePoolDeath, NodeIncreaseFailsWhenANodeIsFull) {
  auto pool = std::make_unique<NodePool>();
  fill_slots(*pool, 100);
  EXPECT_EQ(say_format("qorm_siz", "E", "pool",
                       "v x n=100x2200000=220000000; node increase failed#QORM__VOTES=220000000 "
                       "or QORM__NODES=2500000 is too small"),
            "%qorm_siz-E-pool, v x n=100x2200000=220000000; node increase failed\n"
            "-qorm_siz-E-pool, QORM__VOTES=220000000 or QORM__NODES=2500000 is too small\n");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        zelk_qorm_size(*pool, 1, 1);
      },
      testing::ExitedWithCode(2),
      "%qorm_siz-E-pool, v x n=100x2200000=220000000; node increase failed\n"
      "-qorm_siz-E-pool, QORM__VOTES=220000000 or QORM__NODES=2500000 is too small\n");
}

TEST(NodePoolDeath, CapacityMessages) {
  struct Case {
    const char* what;
    std::int32_t slots, v, m;  // pool state before the step
    bool fill;                 // a new node by zelk_qorm_fill, else zelk_qorm_size kind 0
    const char* message;
  };
  const Case cases[] = {
      {"101st vote with 2,200,000 slots in use: no room for more votes", 2200000, 100, 2200000,
       false,
       "%qorm_siz-E-pool, v x n=100x2200000=220000000; vote increase failed\n"
       "-qorm_siz-E-pool, QORM__VOTES=220000000 is too small\n"},
      {"a fresh slot beyond QORM__NODES", QORM__NODES, 88, QORM__NODES, true,
       "%qorm_fill-E-QORM__NODES=2500000, is too small\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto pool = std::make_unique<NodePool>();
    pool->test_set_counter(NN_SLOTS, c.slots);
    pool->test_set_counter(NN_NODES, c.slots);
    pool->test_set_counter(NN_V, c.v);
    pool->test_set_counter(NN_M, c.m);
    pool->test_set_name(1, 1);
    pool->test_set_count(1, c.v);
    EXPECT_EXIT(
        {
          dup2(2, 1);
          if (c.fill) {
            vote(*pool, one_bin(101, 601), 1, 1.0f);
          } else {
            zelk_qorm_size(*pool, 1, 0);
          }
        },
        testing::ExitedWithCode(2), c.message);
  }
}

TEST_F(NodePoolTest, FlushedSlotsAreReusedInIndexOrderBeforeFreshSlots) {
  // Slots 1, 2, 3 at RA 10.05, 12.05, 30.05; the first two leave the field of view.
  vote(*pool, one_bin(101, 601), 1, 5.0f);
  vote(*pool, one_bin(121, 601), 2, 6.0f);
  vote(*pool, one_bin(301, 601), 3, 7.0f);
  zelk_qorm_sort(*pool, 1);
  auto map = std::make_unique<MapArrays>();
  const double q[4] = {0, 0, 0, 1};
  NodeRadius far_below_ra20 = [](const double*, std::int32_t, std::int32_t, double x, double y,
                                 double) -> double { return std::atan2(y, x) * 180.0 / M_PI < 20.0 ? 100.0 : 0.0; };
  zelk_qorm_flush(*pool, *map, {0, false, 1, 1, 2, 2}, {q, 25.0f, far_below_ra20});
  EXPECT_EQ(pool->counters()[NN_SLOTS], 3);
  EXPECT_EQ(pool->counters()[NN_NODES], 1);
  EXPECT_EQ(pool->names()[1], 0);
  EXPECT_TRUE(isbadr8(pool->ra()[1]));
  out.clear();
  zelk_qorm_sort(*pool, 0);
  EXPECT_EQ(out, "%qorm_sort-I-2, empty pool slots\n");
  const std::int32_t first = pool->sort_order()[1];
  const std::int32_t second = pool->sort_order()[2];
  EXPECT_EQ(first + second, 3);
  vote(*pool, one_bin(501, 601), 4, 1.0f);
  vote(*pool, one_bin(502, 601), 5, 1.0f);
  vote(*pool, one_bin(503, 601), 6, 1.0f);
  EXPECT_EQ(pool->names()[first], equ_name(1, 501, 601));
  EXPECT_EQ(pool->names()[second], equ_name(1, 502, 601));
  EXPECT_EQ(pool->names()[4], equ_name(1, 503, 601));
  EXPECT_EQ(pool->counters()[NN_REUSED], 2);
  EXPECT_EQ(pool->counters()[NN_SLOTS], 4);
}

TEST_F(NodePoolTest, SortOfAnEmptyPoolAndTheMapSummary) {
  zelk_qorm_sort(*pool, 0);
  EXPECT_EQ(out, "%qorm_sort-I-0, empty pool slots\n");
  EXPECT_EQ(pool->counters()[NN_SORTED], 0);
  EXPECT_EQ(pool->counters()[NN_EMPTY], 0);
  EXPECT_EQ(pool->counters()[NN_REUSED], 0);
  // A whole map: votes, the end-of-map flush, sort and summary; the next map starts afresh.
  vote(*pool, one_bin(101, 601), 1, 5.0f);
  vote(*pool, one_bin(102, 601), 2, 6.0f);
  auto map = std::make_unique<MapArrays>();
  const double q[4] = {0, 0, 0, 1};
  zelk_qorm_flush(*pool, *map, {0, false, 1, 1, 2, 2}, {q, badr4()});
  zelk_qorm_sort(*pool, 1);
  EXPECT_EQ(pool->counters()[NN_SLOTS], 0);
  EXPECT_EQ(pool->counters()[NN_NODES], 0);
  EXPECT_EQ(pool->counters()[NN_VOTES], 0);
  out.clear();
  zelk_qorm_print_nodes(*pool);
  EXPECT_EQ(out, "%nodes-I-used, n=2=8.00E-5%; 1 v/n; v=2=9.09E-7%\n");
  for (int i = NN_V; i <= NN_MAX_PRODUCT; ++i) EXPECT_EQ(pool->counters()[i], 0);
}

TEST_F(NodePoolTest, FrameProgressLines) {
  vote(*pool, one_bin(101, 601), 1, 5.0f);
  zelk_qorm_sort(*pool, 1);
  zelk_qorm_save(*pool);
  vote(*pool, one_bin(101, 601), 2, 5.0f);
  vote(*pool, one_bin(102, 601), 3, 5.0f);
  out.clear();
  zelk_qorm_print(*pool);  // without the program's clock hook the time shows as its format
  EXPECT_EQ(out,
            "%qorm-I-hh:mm:ss, 2 votes (0 in empty slots)\n"
            "%qorm-I-hh:mm:ss, 1/1+1=2/2,1+2=3\n");
}

// Resident memory of this process [kB], from /proc/self/status (0 when unavailable).
long vm_rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

TEST_F(NodePoolTest, ASmallRunStaysSmallInResidentMemory) {
  // The pool and the map arrays reserve about 2.3 GB; a map of a few nodes touches a few pages of
  // it (huge pages of the vote store included), so resident memory grows by a few MB at most.
  const long before = vm_rss_kb();
  if (before == 0) GTEST_SKIP() << "no /proc/self/status";
  auto fresh = std::make_unique<NodePool>();
  auto map = std::make_unique<MapArrays>();
  for (std::int32_t i = 1; i <= 20; ++i) vote(*fresh, one_bin(100 * i, 601), i, 5.0f);
  zelk_qorm_sort(*fresh, 1);
  for (std::int32_t i = 1; i <= 20; ++i) vote(*fresh, one_bin(100 * i, 601), 20 + i, 6.0f);
  const double q[4] = {0, 0, 0, 1};
  zelk_qorm_flush(*fresh, *map, {0, false, 1, 1, 2, 2}, {q, badr4()});
  zelk_qorm_sort(*fresh, 1);
  const long grown = vm_rss_kb() - before;
  EXPECT_LT(grown, 32 * 1024) << "resident memory grew by " << grown << " kB";
  EXPECT_EQ(fresh->counters()[NN_SLOTS], 0);
}

// A stored vote gives back its value, position and flags; a position the combination would
// refuse stays one it refuses.
TEST(NodeVoteRecord, KeepsValuePositionAndFlags) {
  struct Case {
    float value;
    std::int32_t pos;
    std::int8_t flag;
    std::int32_t pos_back;
  };
  const Case cases[] = {
      {1.5f, 1, 0, 1},
      {-0.0f, QORM__FRAME_PIXELS, 3, QORM__FRAME_PIXELS},
      {3.0e38f, 0, -128, 0},
      {-7.0f, 5001, 127, 5001},
      {2.0f, -1, 1, 0},
      {2.0f, std::int32_t(1) << 24, 2, 0},
      {2.0f, std::numeric_limits<std::int32_t>::min(), -1, 0},
  };
  for (const Case& c : cases) {
    const NodeVote v(c.value, c.pos, c.flag);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v.VALUE), std::bit_cast<std::uint32_t>(c.value));
    EXPECT_EQ(v.POS(), c.pos_back) << c.pos;
    EXPECT_EQ(v.FLAG(), c.flag) << c.pos;
  }
}

// The lookup against the plain bisection over the sorted names (positions first .. last), the rule
// that decides which of several equal names a vote finds: pools with empty slots, names present
// once, names repeated, names absent, spread narrow and wide (one bucket a name or many).
std::int32_t plain_bisection(const std::int32_t* sn, std::int32_t first, std::int32_t last,
                             std::int32_t name) {
  if (name == sn[first]) return first;
  if (name < sn[first]) return 0;
  if (first != last) {
    if (name == sn[last]) return last;
    if (name > sn[last]) return 0;
  }
  std::int32_t lo = first, hi = last;
  while (hi - lo >= 2) {
    const std::int32_t mid = (lo + hi) / 2;
    if (sn[mid] == name) return mid;
    (sn[mid] > name ? hi : lo) = mid;
  }
  return 0;
}

TEST(NodePoolLookup, FindsWhatThePlainBisectionFinds) {
  auto pool = std::make_unique<NodePool>();
  std::mt19937 rng(16);
  for (const std::int32_t spread : {40, 3000, 5000000, 140000000}) {
    for (const std::int32_t n : {1, 2, 7, 1000, 60000}) {
      std::uniform_int_distribution<std::int32_t> pick(1, spread);
      for (std::int32_t k = 1; k <= n; ++k) {
        const std::uint32_t r = rng() % 8;
        pool->test_set_name(k, r < 2 ? 0 : (r == 2 && k > 1 ? pool->names()[k - 1] : pick(rng)));
      }
      pool->test_set_name(n, pick(rng));
      pool->test_set_counter(NN_SLOTS, n);
      zelk_qorm_sort_index(*pool);
      const std::int32_t first = pool->counters()[NN_EMPTY] + 1;
      const std::int32_t last = pool->counters()[NN_SORTED];
      const std::int32_t* sn = pool->sort_names().data();
      std::int32_t hint = 0;
      for (std::int32_t t = 0; t < 3000; ++t) {
        // Names present (often), their neighbours and names beyond both ends.
        const std::int32_t at = first + std::int32_t(rng() % std::uint32_t(last - first + 1));
        const std::int32_t name = t % 3 == 0 ? sn[at] : (t % 3 == 1 ? sn[at] + 1 : pick(rng) - 2);
        ASSERT_EQ(zelk_qorm_find_position(*pool, name, hint), plain_bisection(sn, first, last, name))
            << "spread " << spread << " n " << n << " name " << name;
      }
    }
  }
}

// The sort's count of empty slots and the alive marks it sets, against what the sorted slots say
// (empty slots: the leading positions whose slot is named 0; mark 1 there, 0 after), and the order
// against the plain heapsort: empty slots, repeated names and, in pools no fill makes, negative
// names (which sort before the empty slots).
TEST(NodePoolSort, EmptyCountAndMarksFollowTheSortedSlots) {
  auto pool = std::make_unique<NodePool>();
  std::mt19937 rng(17);
  for (const bool negative : {false, true}) {
    for (const std::int32_t n : {1, 2, 9, 5000}) {
      for (int round = 0; round < 3; ++round) {
        std::vector<std::int32_t> names(static_cast<std::size_t>(n));
        for (std::int32_t k = 1; k <= n; ++k) {
          const std::uint32_t r = rng() % 8;
          std::int32_t name = r < 3 ? 0 : (r == 3 && k > 1 ? pool->names()[k - 1]
                                                          : 1 + std::int32_t(rng() % 900));
          if (negative && r == 4) name = -name;
          pool->test_set_name(k, name);
          pool->test_set_alive(k, std::int32_t(rng() % 2));
          names[std::size_t(k - 1)] = name;
        }
        if (round == 0) {  // maybe all empty
          names[std::size_t(n - 1)] = 0;
          pool->test_set_name(n, 0);
        }
        pool->test_set_counter(NN_SLOTS, n);
        bool named = false;
        for (const std::int32_t v : names) named = named || v != 0;
        if (!named) continue;  // the sort stops the run then ("bottom problem")
        const std::int32_t e = zelk_qorm_sort_index(*pool);
        const std::vector<std::int32_t> expect = reference_index_sort(names);
        std::int32_t lead = 0;
        while (lead < n && pool->names()[pool->sort_order()[lead + 1]] == 0) ++lead;
        for (std::int32_t p = 1; p <= n; ++p) {
          ASSERT_EQ(pool->sort_order()[p], expect[std::size_t(p - 1)] + 1)
              << "n " << n << " p " << p;
          ASSERT_EQ(pool->alive()[pool->sort_order()[p]], p <= lead ? 1 : 0) << "n " << n;
        }
        EXPECT_EQ(e, lead) << "n " << n << (negative ? " with negative names" : "");
        EXPECT_EQ(pool->counters()[NN_EMPTY], lead);
      }
    }
  }
}

// The name index worked out from the changes since the last sort, against the one the sort builds
// from its sorted slots: frames that flush nodes and make new ones (in empty slots and fresh ones),
// with names all different (the changes must give the sort's index: names, slots, empty count,
// buckets) and with a name held twice or a flushed slot the last sort did not hold (they must
// decline), over several frames in a row.
TEST(NodePoolSort, IndexFromTheChangesIsTheSortsIndex) {
  auto pool = std::make_unique<NodePool>();
  std::mt19937 rng(18);
  enum Twice { none, new_and_kept, two_new, left_from_before, gone_and_new, gone_absent };
  for (const Twice twice : {none, new_and_kept, two_new, left_from_before, gone_and_new,
                            gone_absent}) {
    for (const std::int32_t spread : {3000, 140000000}) {
      NodePool& p = *pool;
      std::int32_t n = 600;
      std::vector<std::int32_t> used;  // names of the slots, kept distinct unless the case says
      std::uniform_int_distribution<std::int32_t> pick(1, spread);
      auto fresh = [&] {
        for (;;) {
          const std::int32_t name = pick(rng);
          bool taken = false;
          for (std::int32_t k = 1; k <= n && !taken; ++k) taken = p.names()[k] == name;
          if (!taken) return name;
        }
      };
      for (std::int32_t k = 1; k <= n; ++k) p.test_set_name(k, 0);
      for (std::int32_t k = 1; k <= n; ++k) p.test_set_name(k, rng() % 3 == 0 ? 0 : fresh());
      p.test_set_name(n, fresh());
      if (twice == left_from_before) p.test_set_name(5, p.names()[n]);
      p.test_set_counter(NN_SLOTS, n);
      zelk_qorm_sort_index(p);
      for (int frame = 0; frame < 4; ++frame) {
        std::vector<std::int32_t> gone;                 // their names
        std::vector<std::uint8_t> gone_slot(2000, 0);  // 1 for their slots
        for (std::int32_t k = 1; k <= n; ++k) {
          if (p.names()[k] != 0 && rng() % 5 == 0 && k != 5) {
            gone.push_back(p.names()[k]);
            gone_slot[std::size_t(k)] = 1;
            p.test_set_name(k, 0);
          }
        }
        const std::int32_t last_gone = gone.empty() ? 0 : gone.back();
        // New nodes: empty slots first, then fresh slots at the end.
        const std::int32_t made = 1 + std::int32_t(rng() % 40);
        std::int32_t k = 1;
        for (std::int32_t i = 0; i < made; ++i) {
          while (k <= n && p.names()[k] != 0) ++k;
          if (k > n) n = k;
          std::int32_t name = fresh();
          if (i == made - 1 && frame == 1) {
            if (twice == new_and_kept) {
              name = 0;
              for (std::int32_t s = 1; s <= n && name == 0; ++s) {
                if (p.names()[s] != 0 && s < k) name = p.names()[s];
              }
            }
            if (twice == two_new && made > 1) name = std::int32_t(p.made_nodes().back() >> 32);
            if (twice == gone_and_new && last_gone != 0) name = last_gone;
          }
          p.test_set_name(k, name);
          p.test_add_made_node(name, k);
        }
        if (twice == gone_absent && frame == 1) {
          // A slot flagged as flushed that the last sort did not hold (one made this frame).
          gone.push_back(p.names()[k]);
          gone_slot[std::size_t(k)] = 1;
        }
        while (n > 0 && p.names()[n] == 0) --n;
        p.test_set_counter(NN_SLOTS, n);
        const bool distinct = [&] {
          std::vector<std::int32_t> names;
          for (std::int32_t s = 1; s <= n; ++s) {
            if (p.names()[s] != 0) names.push_back(p.names()[s]);
          }
          std::sort(names.begin(), names.end());
          return std::adjacent_find(names.begin(), names.end()) == names.end();
        }();
        bool repeated_before = false;
        for (std::int32_t s = p.counters()[NN_EMPTY] + 2; s <= p.counters()[NN_SORTED]; ++s) {
          repeated_before = repeated_before || p.sort_names()[s] == p.sort_names()[s - 1];
        }
        const std::int32_t e = zelk_qorm_index_from_changes(p, gone_slot.data(),
                                                            std::int32_t(gone.size()), n);
        const std::vector<std::int32_t> names(p.sort_names().data(), p.sort_names().data() + n + 1);
        const std::vector<std::int32_t> slots(p.sort_slots().data(), p.sort_slots().data() + n + 1);
        const std::vector<std::int32_t> buckets(p.name_buckets().data(),
                                                p.name_buckets().data() + p.bucket_total() + 1);
        const std::int32_t base = p.bucket_base_name(), shift = p.bucket_shift_bits();
        const std::int32_t count = p.bucket_total();
        const bool expect_index =
            distinct && !repeated_before && !(twice == gone_absent && frame == 1);
        const std::string where = "case " + std::to_string(twice) + " spread " +
                                  std::to_string(spread) + " frame " + std::to_string(frame);
        ASSERT_EQ(e >= 0, expect_index) << where;
        const std::int32_t sorted_e = zelk_qorm_sort_index(p);
        if (e < 0) continue;
        ASSERT_EQ(e, sorted_e) << where;
        for (std::int32_t s = e + 1; s <= n; ++s) {
          ASSERT_EQ(names[s], p.sort_names()[s]) << where;
          ASSERT_EQ(slots[s], p.sort_order()[s]) << where;
          ASSERT_EQ(p.sort_slots()[s], p.sort_order()[s]) << where;
        }
        EXPECT_EQ(base, p.bucket_base_name()) << where;
        EXPECT_EQ(shift, p.bucket_shift_bits()) << where;
        ASSERT_EQ(count, p.bucket_total()) << where;
        for (std::int32_t b = 0; b <= count; ++b) {
          ASSERT_EQ(buckets[b], p.name_buckets()[b]) << where;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelk
