// Predicted attitude: a camera's attitude quaternion at a time, from the spacecraft ephemeris.
//
// The spacecraft frame has its z axis towards the Earth's centre and its other axes fixed
// relative to nadir and the direction of flight; camera attitudes follow from it by the camera's
// alignment QCAM and the axis permutation QORQA. Quaternions as in geometry/quaternion.h.
#pragma once

#include "ephem/element_file.h"
#include "geometry/quaternion.h"
#include "time/time2.h"

namespace zelk {

// Attitude at `t` from the run's ephemeris (tests use a fresh one). iflag <= 0: the spacecraft
// frame; 1: camera `icam` (1..3); 2: the inverse of the camera attitude. Stops the run with
// "Time2zelk_quaternion: no tlm?" when the ephemeris has no element set; a camera other than
// 1..3 (with iflag > 0) stops it as well.
void time2zelk_quaternion(ElementFile& ephemeris, const time2& t, int icam, int iflag,
                          quaternion& q);

// The spacecraft frame for position p and velocity v (any common units): the attitude of
// steps 2 to 4 above.
void spacecraft_quaternion(const std::array<double, 3>& p, const std::array<double, 3>& v,
                           quaternion& q);

}  // namespace zelk
