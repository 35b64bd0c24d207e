/*
 * Offers the processor to other threads on every 256th step().
 */
#include "support/spin_wait.h"

#include <thread>

namespace zelk {

void SpinWait::yield() { std::this_thread::yield(); }

}  // namespace zelk
