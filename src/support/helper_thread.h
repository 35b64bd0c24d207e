// One helper thread that runs a job beside the calling thread: start(job, arg) hands it the job,
// wait() returns when the job is done. Used where a run splits independent work between two
// cores; the caller keeps every write whose order matters on its own thread. The thread is made
// on first use and lives until the object is destroyed; nothing is allocated per job.
//
// The number of threads of a run comes from the environment variable ZELK_THREADS (see
// zelk_threads()); with one thread no helper is made and the callers run everything in order.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zelk {

// Threads the run may use: ZELK_THREADS when it is a whole number 1 or more (values above 2 give
// 2: the work splits in two), otherwise 2, or 1 on a machine with one core. An unreadable value
// is reported once with severity W and the default is used.
int zelk_threads();

class HelperThread {
 public:
  using Job = void (*)(void* arg);
  HelperThread() = default;
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;
  ~HelperThread();

  // Runs job(arg) on the helper; the previous job must have been waited for.
  void start(Job job, void* arg);
  // Returns when the job handed over by start() is done (at once when there is none).
  void wait();

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  Job job_ = nullptr;
  void* arg_ = nullptr;
  bool busy_ = false;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace zelk
