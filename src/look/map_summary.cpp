/*
 * Reduces a map file to a few statistics and prints them as text or JSON. summarize_map reads the
 * sky and count maps together, pairs them plane by plane and bin by bin, and sorts the values that
 * count as covered to get the median and percentiles. The two output functions only format the
 * resulting MapSummary and read no file. Statistics of a plane without values stay empty from
 * there to the output.
 */
#include "look/map_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zelk {
namespace {

// Nine significant digits: a float value exactly, the interpolated percentiles to 1e-9 (the
// JSON form holds every digit).
std::string number_text(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", x);
  return text;
}

}  // namespace

// For 10, 20, 30, 40, 50 and 99 percent, v = 3.96, so a = 40, b = 50, g = 0.96 and the result is
// 50 - 10 x 0.04 = 49.6. An empty vector is not allowed: n - 1 would wrap around.
double percentile_linear(const std::vector<double>& sorted, double percent) {
  const std::size_t n = sorted.size();
  const double v = double(n - 1) * (percent / 100.0);
  const double below = std::floor(v);
  // Both indices stop at the last element, so 100 percent, or a single value, gives a = b and
  // returns that element.
  const std::size_t i = std::min(std::size_t(below), n - 1);
  const std::size_t next = std::min(i + 1, n - 1);
  const double g = v - below;
  const double a = sorted[i], b = sorted[next];
  const double d = b - a;
  return g >= 0.5 ? b - d * (1.0 - g) : a + d * g;
}

std::string summarize_map(const std::string& path, MapSummary& out) {
  out = MapSummary{};
  // The order fixes the meaning below: maps[0] is the sky, maps[1] its counts.
  const MapRequest requests[] = {{QuicklookContent::sky, 0}, {QuicklookContent::counts, 0}};
  std::vector<MapPlanes> maps;
  const std::string failed = read_map_planes(path, requests, maps);
  if (!failed.empty()) return failed;
  out.run = maps[0].run;
  const char* names[3] = {"equatorial", "north", "south"};
  for (std::size_t k = 0; k < 3; ++k) {
    const MapPlane& sky = maps[0].planes[k];
    const MapPlane& counts = maps[1].planes[k];
    SkyMapSummary m;
    m.name = names[k];
    m.hdu = sky.hdu;
    m.columns = sky.nx;
    m.rows = sky.ny;
    m.bins = (long long)sky.nx * sky.ny;
    // The loop below uses one index for both planes, so their shapes must agree first. On this
    // return `out` can already hold the run and earlier planes.
    if (counts.nx != sky.nx || counts.ny != sky.ny) {
      return "HDU " + std::to_string(counts.hdu) + " is not the shape of HDU " +
             std::to_string(sky.hdu);
    }
    std::vector<double> values;
    for (std::size_t i = 0; i < sky.values.size(); ++i) {
      const float c = counts.values[i];
      // Non-finite counts must not reach lround. They are left out of the maximum, and a NaN also
      // fails the c > 0 test below.
      if (std::isfinite(c)) m.max_count = std::max(m.max_count, long(std::lround(c)));
      const float v = sky.values[i];
      if (c > 0.0f && std::isfinite(v) && !sky.missing(v)) values.push_back(v);
    }
    m.with_value = (long long)values.size();
    m.covered = m.bins == 0 ? 0.0 : double(m.with_value) / double(m.bins);
    if (!values.empty()) {
      std::sort(values.begin(), values.end());
      const std::size_t n = values.size();
      // With 5 values this is values[2]; with 4, the mean of values[1] and values[2].
      m.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
      m.low = percentile_linear(values, LOOK__INFO_LOW);
      m.high = percentile_linear(values, LOOK__INFO_HIGH);
    }
    out.maps.push_back(m);
  }
  return "";
}

std::string map_summary_text(const MapSummary& s, const std::string& file) {
  std::string text = "file " + file + "\n";
  auto whole = [&](const char* label, const std::optional<long>& v) {
    text += std::string(label) + " " + (v ? std::to_string(*v) : "none") + "\n";
  };
  auto words = [&](const char* label, const std::string& v) {
    text += std::string(label) + " " + (v.empty() ? "none" : v) + "\n";
  };
  whole("camera", s.run.camera);
  whole("mode", s.run.mode);
  whole("orbit", s.run.orbit);
  words("orbit_start", s.run.orbit_start);
  words("first_frame", s.run.first_frame);
  words("last_frame", s.run.last_frame);
  whole("frames_used", s.run.frames_used);
  whole("frames_listed", s.run.frames_listed);
  for (const SkyMapSummary& m : s.maps) {
    const std::string p = m.name + "_";
    text += p + "bins " + std::to_string(m.bins) + "\n";
    text += p + "covered " + number_text(m.covered) + "\n";
    auto value = [&](const char* label, const std::optional<double>& v) {
      text += p + label + " " + (v ? number_text(*v) : "none") + "\n";
    };
    value("median", m.median);
    // The labels "p1" and "p99" are fixed text here and in the JSON, so they must change together
    // with LOOK__INFO_LOW and LOOK__INFO_HIGH.
    value("p1", m.low);
    value("p99", m.high);
    text += p + "max_count " + std::to_string(m.max_count) + "\n";
  }
  return text;
}

// Keys are set even when a value is absent: a default Json then stands where the text form says
// "none".
Json map_summary_json(const MapSummary& s, const std::string& file) {
  auto whole = [](const std::optional<long>& v) { return v ? Json(*v) : Json(); };
  auto words = [](const std::string& v) { return v.empty() ? Json() : Json(v); };
  auto value = [](const std::optional<double>& v) { return v ? Json(*v) : Json(); };
  Json j = Json::object();
  j.set("file", file);
  j.set("camera", whole(s.run.camera));
  j.set("mode", whole(s.run.mode));
  j.set("orbit", whole(s.run.orbit));
  j.set("orbit_start", words(s.run.orbit_start));
  j.set("first_frame", words(s.run.first_frame));
  j.set("last_frame", words(s.run.last_frame));
  j.set("frames_used", whole(s.run.frames_used));
  j.set("frames_listed", whole(s.run.frames_listed));
  Json maps = Json::array();
  for (const SkyMapSummary& m : s.maps) {
    Json o = Json::object();
    o.set("name", m.name);
    o.set("hdu", m.hdu);
    o.set("columns", m.columns);
    o.set("rows", m.rows);
    o.set("bins", m.bins);
    o.set("bins_with_value", m.with_value);
    o.set("covered", m.covered);
    o.set("median", value(m.median));
    o.set("p1", value(m.low));
    o.set("p99", value(m.high));
    o.set("max_count", m.max_count);
    maps.push_back(std::move(o));
  }
  j.set("maps", std::move(maps));
  return j;
}

}  // namespace zelk
