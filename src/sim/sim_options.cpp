// The options of the synthetic database writer.
#include "sim/sim_options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "frame/frame_paths.h"
#include "sim/sim_sky.h"
#include "sim/sim_support.h"

namespace zelk {

using namespace sim_detail;

// Turns the command-line words into a SimOptions and supplies the usage text. The parser starts
// from the struct's defaults and takes the words in order, so a later word for a key replaces an
// earlier one. Numbers pass through two small readers, one built on the other, and a bad value
// ends in fail, which does not return. The usage text repeats defaults and limits that are set in
// SimOptions and in the parser, so a change to one must be carried to the other.
std::string sim_usage() {
  return "usage: zelk_sim OUT_DIR [options]\n"
         "   camera=2[,3..]     cameras 1-3 (default 2)\n"
         "   mode=2             readout mode 0-2 (default 2)\n"
         "   orbit=1030         first orbit with frames (orbits from 1001 on)\n"
         "   orbits=1           number of orbits\n"
         "   fraction=-0.2,1.2  orbital fractions covered (first and last orbit)\n"
         "   cadence=4          seconds between frames\n"
         "   seed=1             random seed\n"
         "   cosmic=1           mean cosmic-ray hits per frame\n"
         "   noise=1            noise added to the sky value (standard deviation)\n"
         "   blobs=8            point-like sources of the sky model (0-64)\n"
         "   sky=default|flat   sky model\n"
         "   drives=1           frame drives (1-16)\n"
         "   epoch=2004_200     day of the reference element set (YYYY_DOY)\n"
         "   format=fits|nic    frame files: gzip-compressed FITS (default) or legacy NIC\n"
         "                      (16-bit pixels; no pedestal or dark current in the header)\n";
}

SimOptions sim_parse_options(std::span<const std::string> args) {
  SimOptions o;
  // The whole text must be a number: "4s" stops at the "s", and infinities and NaN are refused.
  // Empty text needs its own test, because strtod leaves end on the terminator there, as after a
  // good number.
  auto number = [](const std::string& key, const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(v)) {
      fail(key, "bad value " + text);
    }
    return v;
  };
  // Reading through a double means "1e3" and "2.0" pass as 1000 and 2, while "2.5" fails. The
  // range test comes before the cast, which would be undefined for a value too large for long.
  auto integer = [&](const std::string& key, const std::string& text, long lo, long hi) {
    const double v = number(key, text);
    if (v != std::floor(v) || v < double(lo) || v > double(hi)) {
      fail(key, "value out of range: " + text);
    }
    return static_cast<long>(v);
  };
  // Empty parts are kept, so "2,,3" gives "2", "" and "3", and the empty one is then refused by
  // number.
  auto split = [](const std::string& text) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : text) {
      if (c == ',') {
        parts.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    parts.push_back(cur);
    return parts;
  };
  for (const std::string& raw : args) {
    std::string word = raw;
    // The double dash is tested first, since the single-dash branch would leave "-mode" from
    // "--mode".
    if (word.rfind("--", 0) == 0) {
      word = word.substr(2);
    } else if (word.rfind('-', 0) == 0) {
      word = word.substr(1);
    }
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos) {
      if (word == "help") {
        // zelk_sim_run has already pointed standard output at standard error, so the text appears
        // there.
        std::fputs(sim_usage().c_str(), stdout);
        std::exit(0);
      }
      // The dash is looked for in raw because word has lost it. A second word without "=" also
      // stops here.
      if (raw.rfind('-', 0) == 0 || !o.out_dir.empty()) fail(raw, "unknown option");
      o.out_dir = raw;
      continue;
    }
    const std::string key = word.substr(0, eq);
    const std::string value = word.substr(eq + 1);
    if (key == "camera") {
      // The default camera is dropped first, so camera=3 means camera 3 alone. Repeats are skipped
      // and the list sorted: 3,2,3 becomes 2,3.
      o.cameras.clear();
      for (const std::string& p : split(value)) {
        const int c = static_cast<int>(integer(key, p, 1, 3));
        if (std::find(o.cameras.begin(), o.cameras.end(), c) == o.cameras.end()) {
          o.cameras.push_back(c);
        }
      }
      std::sort(o.cameras.begin(), o.cameras.end());
    } else if (key == "mode") {
      o.mode = static_cast<int>(integer(key, value, 0, 2));
    } else if (key == "orbit") {
      // A fraction of -1 reaches one orbit back, so the lowest value, 1001, still begins no
      // earlier than orbit 1000, the first one listed.
      o.orbit = static_cast<int>(integer(key, value, SIM__FIRST_LISTED_ORBIT + 1, 999999));
    } else if (key == "orbits") {
      o.orbits = static_cast<int>(integer(key, value, 1, 1000));
    } else if (key == "fraction") {
      const std::vector<std::string> p = split(value);
      if (p.size() != 2) fail(key, "needs two values: " + value);
      o.frac_begin = number(key, p[0]);
      o.frac_end = number(key, p[1]);
      // The order is required even when the fractions belong to different orbits: 0.5,0.2 fails
      // with orbits=3 too. Equal values pass.
      if (o.frac_begin < -1.0 || o.frac_end > 2.0 || o.frac_begin > o.frac_end) {
        fail(key, "value out of range: " + value);
      }
    } else if (key == "cadence") {
      o.cadence = static_cast<int>(integer(key, value, 1, 86400));
    } else if (key == "seed") {
      o.seed = static_cast<std::uint64_t>(integer(key, value, 0, 2000000000L));
    } else if (key == "cosmic") {
      o.cosmic = number(key, value);
      // SimRng::poisson holds its mean at 50, so a larger rate would have no effect.
      if (o.cosmic < 0.0 || o.cosmic > 50.0) fail(key, "value out of range: " + value);
    } else if (key == "noise") {
      o.noise = number(key, value);
      if (o.noise < 0.0) fail(key, "value out of range: " + value);
    } else if (key == "blobs") {
      o.blobs = static_cast<int>(integer(key, value, 0, SIM__BLOBS));
    } else if (key == "sky") {
      if (value == "flat") {
        o.flat_sky = true;
      } else if (value == "default") {
        o.flat_sky = false;
      } else {
        fail(key, "unknown sky " + value);
      }
    } else if (key == "drives") {
      o.drives = static_cast<int>(integer(key, value, 1, FRM__DRIVES));
    } else if (key == "format") {
      if (value == "fits") {
        o.format = SimFrameFormat::fits;
      } else if (value == "nic") {
        o.format = SimFrameFormat::nic;
      } else {
        fail(key, "unknown frame format " + value);
      }
    } else if (key == "epoch") {
      // The size test must come first, as it makes value[4] valid. "2004_200" then splits into
      // 2004 and 200.
      if (value.size() != 8 || value[4] != '_') fail(key, "not YYYY_DOY: " + value);
      o.epoch_year = static_cast<int>(integer(key, value.substr(0, 4), 1990, 2049));
      o.epoch_doy = static_cast<int>(integer(key, value.substr(5), 1, 366));
    } else {
      fail(raw, "unknown option");
    }
  }
  // Tested after the loop because the folder may stand anywhere among the options.
  if (o.out_dir.empty()) fail("OUT_DIR", "missing; " + sim_usage().substr(0, 30));
  return o;
}

}  // namespace zelk
