// Small helpers shared by the parts of the synthetic database writer: the stop on bad input or a
// failed write, millisecond time arithmetic, header-value rounding, and text and FITS output.
// None of them is a rule of the map maker; they only keep the writer's files consistent.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fits/fits_file.h"
#include "time/time2.h"

namespace zelk::sim_detail {

inline constexpr std::string_view kRoutine = "zelk_sim";
inline constexpr std::int32_t kMsPerDay = 86400000;

// Reports ("zelk_sim" E status message), which stops the program.
[[noreturn]] void fail(std::string_view status, std::string_view message);

// The equatorial unit vector of (RA, Dec) [deg], and a dot product.
std::array<double, 3> unit_radec(double ra, double dec);
double dot(const std::array<double, 3>& a, const std::array<double, 3>& b);

// A time from a day count at 0 h plus milliseconds (any sign); b - a in milliseconds.
time2 at_ms(std::int32_t day, long long ms);
long long ms_between(const time2& a, const time2& b);

// A double as a header keyword carries it: 15 significant digits. The generator works with
// these values, so that it corrects with exactly the numbers the reader will find.
double header_value(double v);

// YYYY_DOY_hhmmss of a time; one number through a printf format.
std::string ctime(const time2& t);
std::string fmt(const char* format, double v);

// Writes a text file, stopping on failure.
void write_text(const std::filesystem::path& path, const std::string& text);

// Appends a single-precision nx x ny image to an open FITS file.
void write_float_image(FitsFile& f, const std::vector<float>& v, long nx, long ny);

// Records an environment variable for the printed export lines and sets it in this process,
// so that the readers used while writing find the files already written.
void set_env(std::vector<std::pair<std::string, std::string>>& env, const std::string& name,
             const std::string& value);

}  // namespace zelk::sim_detail
