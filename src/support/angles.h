// Degree and radian conversion factors.
//
// Angles are in degrees unless a name says radians. DEG2RAD and RAD2DEG are the double nearest to
// pi/180 and to 180/pi (std::numbers::pi, equal to M_PI, divided once), so `a * DEG2RAD` gives the
// same bits as `a * (pi / 180.0)`. They are not exact inverses: `a / DEG2RAD` and `a * RAD2DEG`
// can differ in the last bit, as can `a * 180.0 / pi` (rounded twice); keep the form a result was
// made with.
#pragma once

#include <numbers>

namespace zelk {

inline constexpr double DEG2RAD = std::numbers::pi / 180.0;  // radians per degree
inline constexpr double RAD2DEG = 180.0 / std::numbers::pi;  // degrees per radian

}  // namespace zelk
