// The field-of-view pixels of a camera and readout mode: the pixels of the scanned columns
// (zelk_qorm_fov_columns) and all rows whose centres lie inside the camera's field, in
// frame order (row by row), with the camera-frame direction of the centre and the geometric
// factor. The map set-up builds its table from these; the synthetic database writer uses the
// same list, so that both agree on which pixels carry sky.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zelk {

// Column range [i1, i2] (binned frame columns) searched for the field-of-view table of readout
// mode `mode`: 20 / 2^mode + 1 .. 1264 / 2^mode in the binned modes (11..632, 6..316), 22..1263
// unbinned. Field pixels in the first or last column of the range (or in the first or last row)
// are ditched.
void zelk_qorm_fov_columns(std::int32_t mode, std::int32_t& i1, std::int32_t& i2);

struct FovPixel {
  std::int32_t i = 0, j = 0;  // column and row (1-based, binned pixels)
  std::int32_t h = 0;         // frame pixel index (j - 1) nx + i, nx = 1272 / nbin
  bool edge = false;          // on the first or last scanned column or row: ditched by the map
  double r = 0.0, phi = 0.0;  // CCD polar coordinates of the centre
  std::array<double, 3> u{};  // camera-frame unit vector of the centre
  double phi_c = 0.0, theta_c = 0.0;  // camera-frame angles [deg]
  // (1 - 0.0092 theta_c) rr / u_z, in single precision.
  float geometric = 0.0f;
};

// Every pixel of camera icam (1..3) in mode 0..2 inside the field with the given margins, edge
// pixels included (flagged).
std::vector<FovPixel> zelk_qorm_fov_pixels(std::int32_t icam, std::int32_t mode,
                                           const std::array<double, 4>& margins);

}  // namespace zelk
