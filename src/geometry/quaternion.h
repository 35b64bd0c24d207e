// Quaternions and rotation matrices of the attitude chain.
//
// A quaternion is four doubles (q1, q2, q3, q4) with the scalar part last; products are Hamilton
// products. M(q) is the matrix that expresses a vector in the frame turned by q (for q a turn by
// angle a about z it rotates vectors by -a). Quaternions are used as given, never normalised.
// Matrices are D[row][column], 0-based. Angles in degrees. All routines are plain arithmetic.
#pragma once

#include <array>

namespace zelk {

using quaternion = std::array<double, 4>;
using dcm = std::array<std::array<double, 3>, 3>;

// c = a x b (Hamilton product, scalar last). c may be the same object as a or b.
void quaternion_multiply(const quaternion& a, const quaternion& b, quaternion& c);

// c = (-a1, -a2, -a3, a4), the conjugate (the inverse of a unit quaternion). c may be a.
void quaternion_inverse(const quaternion& a, quaternion& c);

// The rotation matrix M(q) used by quaternion_rotate_xyz, for callers that turn many vectors.
void quaternion_dcm(const quaternion& q, dcm& m);

// Replaces (x, y, z), in place, by M(q) (x, y, z).
void quaternion_rotate_xyz(const quaternion& q, double& x, double& y, double& z);

// Replaces (x, y, z), in place, by m (x, y, z); with m from quaternion_dcm(q) the result is the
// same, bit for bit, as quaternion_rotate_xyz(q, ...).
void dcm_rotate_xyz(const dcm& m, double& x, double& y, double& z);

// D = Rz(p) Ry(q) Rz(r) [deg], with Rz(a) = [[cos a, -sin a, 0], [sin a, cos a, 0], [0, 0, 1]] and
// Ry(a) = [[cos a, 0, sin a], [0, 1, 0], [-sin a, 0, cos a]].
void rotate_euler2dcm(double p, double q, double r, dcm& d);

// The quaternion of a rotation matrix (trace branch when the trace is positive, else the branch
// of the largest diagonal element).
void rotate_dcm2quat(const dcm& d, quaternion& q);

}  // namespace zelk
