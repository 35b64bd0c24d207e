// Missing-value markers: reserved values that mark missing data in place.
//
// Every map, frame and table of the program uses one marker per type: single precision (bits
// 0xFEFFFFFF, -1.7014117e38), double precision (0xFFDFFFFFFFFFFFFF, -8.988465674311579e307) and
// 32-bit integer (-2147483648). The markers are constants and ordinary finite numbers, not NaN;
// a value is missing when it compares equal to the marker of its type. Code never writes a
// marker as a literal: it asks badr4() / badr8() / badi4() and tests with isbadr4() /
// isbadr8() / isbadi4(). Code that needs another value to mean missing for one call passes
// that value instead (gridfill's `bad`).
#pragma once

#include <bit>
#include <cstdint>

namespace zelk {

// The markers.
inline constexpr float BADR4 = std::bit_cast<float>(std::uint32_t{0xFEFFFFFFu});
inline constexpr double BADR8 = std::bit_cast<double>(std::uint64_t{0xFFDFFFFFFFFFFFFFull});
inline constexpr std::int32_t BADI4 = INT32_MIN;

// The float marker.
constexpr float badr4() { return BADR4; }
// The double marker.
constexpr double badr8() { return BADR8; }
// The integer marker.
constexpr std::int32_t badi4() { return BADI4; }

// True when x equals the marker of its type.
constexpr bool isbadr4(float x) { return x == BADR4; }
constexpr bool isbadr8(double x) { return x == BADR8; }
constexpr bool isbadi4(std::int32_t x) { return x == BADI4; }

}  // namespace zelk
