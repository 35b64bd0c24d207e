// Votes handed from one thread to another to be stored: every place is written with its vote
// whoever writes it, a full ring leaves the vote to the producer, waiting for an empty ring
// leaves nothing pending (the consumer otherwise holds the last ones back), and the consumer's
// job ends once the frame is closed and all is stored.
#include "sky/vote_writes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "support/spin_wait.h"

namespace zelk {
namespace {

using Writes = VoteWrites<std::int64_t>;

TEST(VoteWrites, EveryPlaceGetsItsVoteWhoeverWritesIt) {
  for (const std::int64_t n : {std::int64_t{1}, std::int64_t{47}, std::int64_t{5000},
                               Writes::CAPACITY + 1000, 3 * Writes::CAPACITY}) {
    SCOPED_TRACE(n);
    std::vector<std::int64_t> store(static_cast<std::size_t>(n), -1);
    auto writes = std::make_unique<Writes>();
    writes->open();
    // Places in a scattered order, each once; the vote is the place's own number times 3.
    const auto place = [n](std::int64_t i) { return (i * 7919) % n; };
    std::int64_t i = 0;
    std::int64_t by_producer = 0;
    // Before the consumer runs: the ring fills and then the producer stores the rest itself.
    for (; i < n && i < Writes::CAPACITY + 10; ++i) {
      if (!writes->push(place(i), place(i) * 3)) {
        store[static_cast<std::size_t>(place(i))] = place(i) * 3;
        ++by_producer;
      }
    }
    EXPECT_EQ(by_producer, std::max<std::int64_t>(0, std::min(n, Writes::CAPACITY + 10) -
                                                       Writes::CAPACITY));
    std::thread consumer([&] {
      for (SpinWait spin; !writes->finished();) {
        if (!writes->drain([&](std::int64_t at, std::int64_t v) { store[std::size_t(at)] = v; },
                           [](std::int64_t) {})) {
          spin.step();
        }
      }
    });
    for (; i < n; ++i) {
      if (!writes->push(place(i), place(i) * 3)) {
        store[static_cast<std::size_t>(place(i))] = place(i) * 3;
      }
      if (i == n / 2) {
        writes->wait_empty();  // everything handed over so far is stored now
        for (std::int64_t j = 0; j <= i; ++j) {
          ASSERT_EQ(store[std::size_t(place(j))], place(j) * 3) << "pending after the wait: " << j;
        }
      }
    }
    writes->close();
    consumer.join();
    writes->stop();
    EXPECT_FALSE(writes->on());
    for (std::int64_t k = 0; k < n; ++k) ASSERT_EQ(store[std::size_t(k)], k * 3) << k;
  }
}

}  // namespace
}  // namespace zelk
