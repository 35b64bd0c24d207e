// MapSummary: what `zelk_tool info` says of a map file: the run from its primary header and, for
// each of the three sky maps (equatorial, north and south caps), its bins, the fraction of them
// that hold a value, the median and the LOOK__INFO_LOW / LOOK__INFO_HIGH percentiles of those
// values and the largest vote count.
//
// A bin holds a value when its count map holds more than 0 there and its value is finite and not
// the missing value (the HDU's BAD_DATA or the float marker). Percentiles are those of numpy's
// default (linear) method over the values as doubles in ascending order x[0] .. x[n-1]: with
// v = (n - 1) p / 100, i = floor(v) and g = v - i, x[i] + (x[i+1] - x[i]) g for g < 0.5 and
// x[i+1] - (x[i+1] - x[i]) (1 - g) otherwise (x[i] when i = n - 1); the median is x[n/2] for odd
// n and (x[n/2-1] + x[n/2]) / 2 for even n, as numpy.median gives. A map with no value has none.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "look/map_planes.h"
#include "support/json.h"

namespace zelk {

inline constexpr double LOOK__INFO_LOW = 1.0;    // [%]
inline constexpr double LOOK__INFO_HIGH = 99.0;  // [%]

struct SkyMapSummary {
  std::string name;  // "equatorial", "north", "south"
  int hdu = 0;       // of the values; the counts are 3 HDUs further
  long columns = 0, rows = 0;
  long long bins = 0, with_value = 0;
  double covered = 0.0;  // with_value / bins (0 for a map without bins)
  std::optional<double> median, low, high;  // low, high: the LOOK__INFO_LOW, _HIGH percentiles
  long max_count = 0;    // the largest value of its count map
};

struct MapSummary {
  MapRun run;
  std::vector<SkyMapSummary> maps;
};

// Reads the map file `path` and summarizes it into `out`. Returns "" or what is wrong with it.
std::string summarize_map(const std::string& path, MapSummary& out);

// The `percent` percentile of `sorted` (ascending, not empty) by the rule above.
double percentile_linear(const std::vector<double>& sorted, double percent);

// The summary as text, one labelled value a line ("camera 2", "equatorial_covered 0.4231"), and
// as one JSON object; `file` names the map.
std::string map_summary_text(const MapSummary& s, const std::string& file);
Json map_summary_json(const MapSummary& s, const std::string& file);

}  // namespace zelk
