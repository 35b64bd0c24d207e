/*
 * Stores the shared markers and swaps in new ones, handing back the old.
 */
#include "support/missing_values.h"

namespace zelk {

namespace detail {
// Constant-initialized, so dynamic initializers in other files already see valid markers.
constinit CurrentBad CURRENTBAD{};
}  // namespace detail

float badr4set(float v) {
  float previous = detail::CURRENTBAD.r4;
  detail::CURRENTBAD.r4 = v;
  return previous;
}

double badr8set(double v) {
  double previous = detail::CURRENTBAD.r8;
  detail::CURRENTBAD.r8 = v;
  return previous;
}

}  // namespace zelk
