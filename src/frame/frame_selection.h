// Frame selection: decides for each frame read, from its header record alone, whether it goes
// into the sky map (Sun, Moon and Venus exclusion boxes in degrees, unusable frames, bad
// attitude, closed shutter and the frames just after it opens, pedestal and dark current).
// Thresholds come from the keyword text on the first call and hold for the run. The shutter
// history runs from call to call, so every frame read must be tested, in time order.
#pragma once

#include <array>
#include <string_view>

#include "frame/frame_header.h"

namespace zelk {

// Selection summary for the sky map header: 1 nped_min, 2 ndark_min, 3 nshutter_open_skip,
// 4-7 Sun box, 8-11 Moon box, 12-15 Venus box (theta-x low, high, theta-y low, high [deg]).
inline constexpr int HDROK__SLOTS = 15;
using HDROK = std::array<double, HDROK__SLOTS>;

// Bodies, and the names of their options ("avoid" + the trimmed name).
inline constexpr int FRM_OK__BODIES = 3;
inline constexpr std::string_view ZELK__HDROK_BODIES = "sun  moon venus";

class FrameSelection {
 public:
  // Returns true when the frame is accepted.
  //   cargs: the keyword text of the command line (read on the first call only);
  //   name: the frame name without directory and extension (status of reject messages);
  //   hdrok: written on the first call only;
  //   quiet: reject messages are written only when quiet <= 1.
  // Stops the run ("frm_ok" E "bad avoidvenus") when avoidvenus is given without four values.
  bool zelk_frm_ok(std::string_view cargs, std::string_view name, const HDR& hdr, HDROK& hdrok,
                   int quiet);

  // Why the last call rejected its frame, a fixed short text per test: "sun too close",
  // "moon too close", "venus too close", "crazy frame", "bad quaternion", "shutter closed",
  // "shutter just opened", "no pedestal and dark current", "bad pedestal or dark current",
  // "pedestal or dark count too low". Empty before the first call and after an accepted frame.
  std::string_view last_reject_reason() const { return LAST_REJECT; }

  // The settings in force (valid after the first call).
  int nped_min() const { return NPED_MIN; }
  int ndark_min() const { return NDARK_MIN; }
  bool default_test() const { return BDEFAULTTEST; }
  int nshutter_skip() const { return NSHUTTER_SKIP; }
  int nshutter_count() const { return NSHUTTER_COUNT; }
  const std::array<double, 4>& body_box(int k) const { return BODYEXCL[k - 1]; }  // k = 1..3
  bool avoid_body(int k) const { return BAVOIDBODY[k - 1]; }

 private:
  void read_settings(std::string_view cargs, bool shutter_open, HDROK& hdrok);

  bool BFIRST = true;
  int NPED_MIN = 0;
  int NDARK_MIN = 0;
  bool BDEFAULTTEST = true;
  int NSHUTTER_SKIP = 0;
  int NSHUTTER_COUNT = 0;
  std::array<std::array<double, 4>, FRM_OK__BODIES> BODYEXCL{};
  std::array<bool, FRM_OK__BODIES> BAVOIDBODY{};
  std::string_view LAST_REJECT;  // points at a fixed text
};

}  // namespace zelk
