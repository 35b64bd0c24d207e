// Waiting for another thread that is expected to be done within microseconds: the caller spins
// with the processor's pause hint and gives up its time slice only after a while (a yield is a
// system call; over a run's millions of short waits they add up to seconds of system time).
#pragma once

namespace zelk {

class SpinWait {
 public:
  // One step of a wait loop: `while (!ready()) spin.step();`
  void step() {
    if (++spins_ < SPINS_BEFORE_YIELD) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      return;
    }
    spins_ = 0;
    yield();
  }

 private:
  static constexpr int SPINS_BEFORE_YIELD = 256;
  static void yield();
  int spins_ = 0;
};

}  // namespace zelk
