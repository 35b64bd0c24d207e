// Helpers of the synthetic database writer.
#include "sim/sim_support.h"

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/angles.h"
#include "support/messages.h"
#include "time/time_text.h"

namespace zelk::sim_detail {

// Supplies the stop, vector, time, text and output helpers that the writer's parts share. Failures
// found here end in fail, so callers of write_text need not test a result.
void fail(std::string_view status, std::string_view message) {
  say_stop(kRoutine, "E", status, message);
}

std::array<double, 3> unit_radec(double ra, double dec) {
  return {std::cos(dec * DEG2RAD) * std::cos(ra * DEG2RAD),
          std::cos(dec * DEG2RAD) * std::sin(ra * DEG2RAD), std::sin(dec * DEG2RAD)};
}

double dot(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

time2 at_ms(std::int32_t day, long long ms) {
  // Division truncates toward zero, so a negative remainder borrows a day: day 10 with -1 ms
  // becomes day 9 at 86399999 ms.
  long long d = ms / kMsPerDay;
  long long r = ms % kMsPerDay;
  if (r < 0) {
    r += kMsPerDay;
    --d;
  }
  return time2{static_cast<std::int32_t>(day + d), static_cast<std::int32_t>(r)};
}

long long ms_between(const time2& a, const time2& b) {  // b - a
  // The day is widened first, because 25 days in milliseconds already exceed 32 bits.
  return (static_cast<long long>(b.day) - a.day) * kMsPerDay + (b.tod - a.tod);
}

double header_value(double v) {
  char buf[40];
  // Printing and reading back drops the digits beyond the fifteenth: 0.30000000000000004 becomes
  // 0.3.
  std::snprintf(buf, sizeof buf, "%.15G", v);
  return std::strtod(buf, nullptr);
}

std::string ctime(const time2& t) { return ctime2str("YYYY_DOY_hhmmss", t); }

std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // A failed open also leaves the stream bad, so this one test covers it.
  if (!out) fail(std::string("#") + path.string(), "could not write");
}

void write_float_image(FitsFile& f, const std::vector<float>& v, long nx, long ny) {
  f.create_image(FITS_FLOAT_IMG, {nx, ny});
  // The count comes from v, which must therefore hold nx * ny values.
  f.write_image(v.data(), static_cast<long long>(v.size()));
}

void set_env(std::vector<std::pair<std::string, std::string>>& env, const std::string& name,
             const std::string& value) {
  env.emplace_back(name, value);
  // The 1 replaces a value inherited from the shell.
  setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace zelk::sim_detail
