// Votes handed from the thread that fills the node pool to the helper thread, which stores them.
//
// Storing a vote is a write to a place in the vote store decided when the vote is handed over
// (its node's block and its count), and the places are all over hundreds of megabytes: the writes
// wait for memory. Every vote has its own place, so the places may be written in any order and by
// either thread; what must hold is that all of them are written before the store is read or laid
// out anew (a change of layout, the end of the frame). So the filling thread hands the writes to
// the helper through a ring of fixed size, writes a vote itself when the ring is full, and waits
// for the ring to empty before the layout changes; the frame ends with the helper's job.
//
// One producer (the filling thread) and one consumer (the helper). The consumer keeps the last
// WRITES_AHEAD handed-over votes back while more may follow, asking memory for their places
// first, unless the producer has closed the frame or waits for the ring to empty.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "support/spin_wait.h"

namespace zelk {

template <typename Vote>
class VoteWrites {
 public:
  static constexpr std::int64_t CAPACITY = std::int64_t{1} << 15;  // votes in the ring
  static constexpr std::int64_t WRITES_AHEAD = 48;  // places asked for before they are written

  VoteWrites() : ring_(new Entry[CAPACITY]) {}  // reserved untouched

  // Producer. Starts a frame whose votes the helper stores (its job drains the ring).
  void open() {
    pushed_.store(0, std::memory_order_relaxed);
    popped_.store(0, std::memory_order_relaxed);
    closed_.store(false, std::memory_order_relaxed);
    empty_asked_.store(false, std::memory_order_relaxed);
    popped_seen_ = 0;
    asked_ = 0;
    on_ = true;
  }
  // Producer: whether votes are handed over now.
  bool on() const { return on_; }
  // Producer: hands the vote for place `at` over; false when the ring is full (then the caller
  // writes it).
  bool push(std::int64_t at, const Vote& vote) {
    const std::int64_t p = pushed_.load(std::memory_order_relaxed);
    if (p - popped_seen_ >= CAPACITY) {
      popped_seen_ = popped_.load(std::memory_order_acquire);
      if (p - popped_seen_ >= CAPACITY) return false;
    }
    ring_[p & MASK] = Entry{at, vote};
    pushed_.store(p + 1, std::memory_order_release);
    return true;
  }
  // Producer: returns once every vote handed over is stored.
  void wait_empty() {
    empty_asked_.store(true, std::memory_order_release);
    for (SpinWait spin;
         popped_.load(std::memory_order_acquire) != pushed_.load(std::memory_order_relaxed);) {
      spin.step();
    }
    empty_asked_.store(false, std::memory_order_relaxed);
  }
  // Producer: no more votes this frame; the helper's job ends once it has stored them all.
  void close() { closed_.store(true, std::memory_order_release); }
  // Producer, after the helper's job has ended.
  void stop() { on_ = false; }

  // Consumer: stores the votes handed over so far with write(at, vote), asking for their places
  // first with ahead(at); keeps the last WRITES_AHEAD back unless the frame is closed or the
  // producer waits. Returns whether it stored any.
  template <typename Write, typename Ahead>
  bool drain(Write write, Ahead ahead) {
    const std::int64_t end = pushed_.load(std::memory_order_acquire);
    const bool all = closed_.load(std::memory_order_acquire) ||
                     empty_asked_.load(std::memory_order_acquire);
    std::int64_t i = popped_.load(std::memory_order_relaxed);
    const std::int64_t until = all ? end : end - WRITES_AHEAD;
    if (i >= until) return false;
    for (; i < until; ++i) {
      for (const std::int64_t to = std::min(end, i + WRITES_AHEAD); asked_ < to; ++asked_) {
        ahead(ring_[asked_ & MASK].at);
      }
      const Entry& e = ring_[i & MASK];
      write(e.at, e.vote);
      if ((i & 1023) == 1023) popped_.store(i + 1, std::memory_order_release);
    }
    popped_.store(until, std::memory_order_release);
    return true;
  }
  // Consumer: whether the frame is closed and every vote stored.
  bool finished() const {
    return closed_.load(std::memory_order_acquire) &&
           popped_.load(std::memory_order_relaxed) == pushed_.load(std::memory_order_acquire);
  }

 private:
  static constexpr std::int64_t MASK = CAPACITY - 1;
  struct Entry {
    std::int64_t at;
    Vote vote;
  };
  std::unique_ptr<Entry[]> ring_;
  bool on_ = false;
  std::int64_t popped_seen_ = 0;  // producer's copy of popped_
  alignas(64) std::atomic<std::int64_t> pushed_{0};
  alignas(64) std::atomic<std::int64_t> popped_{0};
  std::int64_t asked_ = 0;  // consumer: places asked for up to here
  alignas(64) std::atomic<bool> closed_{false};
  std::atomic<bool> empty_asked_{false};
};

}  // namespace zelk
