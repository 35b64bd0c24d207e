// Missing-value markers: reserved values that mark missing data in place.
//
// Every map, frame and table of the program uses one marker per type: single precision
// (initially bits 0xFEFFFFFF, -1.7014117e38), double precision (initially 0xFFDFFFFFFFFFFFFF,
// -8.988465674311579e307) and 32-bit integer (always -2147483648). The markers are ordinary
// finite numbers, not NaN. The float and double markers are process-wide state (CURRENTBAD) and
// can be changed; a value is missing when it compares equal to the current marker. Code never
// writes a marker as a literal: it asks badr4() / badr8() / badi4() and tests with isbadr4() /
// isbadr8() / isbadi4().
#pragma once

#include <bit>
#include <cstdint>

namespace zelk {

// The markers in force at program start.
inline constexpr float BADR4_INITIAL = std::bit_cast<float>(std::uint32_t{0xFEFFFFFFu});
inline constexpr double BADR8_INITIAL =
    std::bit_cast<double>(std::uint64_t{0xFFDFFFFFFFFFFFFFull});
inline constexpr std::int32_t BADI4 = INT32_MIN;

// The current float and double markers, shared by the whole process. Changed only through
// badr4set() / badr8set().
struct CurrentBad {
  float r4 = BADR4_INITIAL;
  double r8 = BADR8_INITIAL;
};

namespace detail {
extern CurrentBad CURRENTBAD;
}  // namespace detail

// The current float marker.
inline float badr4() { return detail::CURRENTBAD.r4; }
// The current double marker.
inline double badr8() { return detail::CURRENTBAD.r8; }
// The integer marker (fixed).
constexpr std::int32_t badi4() { return BADI4; }

// Makes v the float (double) marker and returns the previous one. A caller that changes a marker
// restores it before it returns (Badr8Override does this on every path). Code that needs
// another value to mean missing for one call passes that value instead (gridfill's `bad`).
float badr4set(float v);
double badr8set(double v);

// True when x equals the current marker of its type.
inline bool isbadr4(float x) { return x == detail::CURRENTBAD.r4; }
inline bool isbadr8(double x) { return x == detail::CURRENTBAD.r8; }
constexpr bool isbadi4(std::int32_t x) { return x == BADI4; }

// Sets the double marker for the lifetime of the object and restores the previous one after.
class Badr8Override {
 public:
  explicit Badr8Override(double v) : previous_(badr8set(v)) {}
  ~Badr8Override() { badr8set(previous_); }
  Badr8Override(const Badr8Override&) = delete;
  Badr8Override& operator=(const Badr8Override&) = delete;

 private:
  double previous_;
};

}  // namespace zelk
