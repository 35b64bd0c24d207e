/*
 * Decides once per process whether a run uses one or two threads, and runs jobs one at a time on a
 * worker. Calls go start(), then wait(), from one owning thread; the job and the flags pass
 * between the two threads under mutex_.
 */
#include "support/helper_thread.h"

#include <cstdlib>
#include <string>

#include "support/messages.h"

namespace zelk {

int zelk_threads() {
  static const int threads = [] {
    const int fallback = std::thread::hardware_concurrency() == 1 ? 1 : 2;
    const char* text = std::getenv("ZELK_THREADS");
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // "3x" leaves end at the x and "0" is below 1, so both fall back; a number too large for long
    // is clamped by strtol and still gives 2.
    if (*end != '\0' || v < 1) {
      say("qorm", "W", "ZELK_THREADS", std::string("\"") + text +
                                           "\" is not a thread count; using " +
                                           std::to_string(fallback));
      return fallback;
    }
    return v >= 2 ? 2 : 1;
  }();
  return threads;
}

HelperThread::~HelperThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void HelperThread::start(Job job, void* arg) {
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = job;
    arg_ = arg;
    busy_ = true;
  }
  wake_.notify_one();
}

void HelperThread::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return !busy_; });
}

void HelperThread::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || job_ != nullptr; });
    if (job_ == nullptr) return;  // quit with nothing left to do
    const Job job = job_;
    void* arg = arg_;
    // Marks the job as taken; busy_ stays true until it has run, so wait() cannot return in
    // between.
    job_ = nullptr;
    lock.unlock();
    job(arg);
    lock.lock();
    busy_ = false;
    done_.notify_all();
  }
}

}  // namespace zelk
