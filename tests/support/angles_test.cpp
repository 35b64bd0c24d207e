// The maps are reproduced bit for bit, so the shared conversion factors must be the very doubles
// the conversions were written with: M_PI and the 21-digit literal of pi, divided once, and the
// simulator's 17-digit radians per degree. Checked when the test program is compiled.
#include "support/angles.h"

#include <cmath>

namespace zelk {
namespace {

static_assert(DEG2RAD == M_PI / 180.0);
static_assert(DEG2RAD == 3.14159265358979323846 / 180.0);
static_assert(DEG2RAD == 0.017453292519943295);
static_assert(RAD2DEG == 180.0 / M_PI);
static_assert(RAD2DEG == 180.0 / 3.14159265358979323846);

}  // namespace
}  // namespace zelk
