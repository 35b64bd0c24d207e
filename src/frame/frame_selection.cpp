/*
 * Turns a frame's header record into an accept or reject decision, with a fixed reason text for
 * each rejection. The first call parses the options into the members and into the hdrok summary;
 * later calls reuse the members and leave hdrok alone. Each call then updates the count of
 * consecutive open-shutter frames and runs the tests in order, the first failure ending the call.
 * Because that count carries over between calls, the verdict on a frame depends on the frames
 * tested before it.
 */
#include "frame/frame_selection.h"

#include <cmath>
#include <string>

#include "support/angles.h"
#include "support/keyword_scanner.h"
#include "support/messages.h"
#include "support/number_format.h"
#include "support/text.h"

namespace zelk {

namespace {

// Boxes used when an avoid option is given without four values; Venus has none.
constexpr std::array<std::array<double, 4>, FRM_OK__BODIES> DEFAULT_BOX = {{
    {-58.0, 58.0, -20.0, 20.0},
    {-42.0, 42.0, -6.5, 6.5},
    {0.0, 0.0, 0.0, 0.0},
}};
constexpr std::array<bool, FRM_OK__BODIES> HAS_DEFAULT_BOX = {true, true, false};

// First slot of each body's direction vector.
constexpr std::array<int, FRM_OK__BODIES> BODY_SLOT = {HDR_SUN, HDR_MOON, HDR_VENUS};
// The reject reasons of the body tests, in body order.
constexpr std::array<std::string_view, FRM_OK__BODIES> BODY_REJECT = {
    "sun too close", "moon too close", "venus too close"};

std::string_view body_name(int k) {  // k = 0..2, trimmed
  // Names sit in fields of five characters: k = 1 takes characters 5 to 9, "moon ", trimmed to
  // "moon".
  return trimmed(ZELK__HDROK_BODIES.substr(static_cast<std::size_t>(5 * k), 5));
}

std::string angle_text(double v) { return dbl2str(v, 2); }

int read_int_option(std::string_view cargs, std::string_view key) {
  // An absent option reads as 0, so it cannot be told from an explicit 0.
  return foreigni4arg(cargs, key, 0);
}

}  // namespace

void FrameSelection::read_settings(std::string_view cargs, bool shutter_open, HDROK& hdrok) {
  NPED_MIN = read_int_option(cargs, "nped_min");
  NDARK_MIN = read_int_option(cargs, "ndark_min");
  if (NPED_MIN < 0) NPED_MIN = 0;
  if (NDARK_MIN < 0) NDARK_MIN = 0;
  BDEFAULTTEST = (NPED_MIN == 0 && NDARK_MIN == 0);
  if (BDEFAULTTEST) {
    say("frm_ok", "I", "using", "default test for frame selection");
  } else {
    // Giving one minimum raises the other to at least 1: nped_min=5 alone requires 5 pedestal and
    // 1 dark current values.
    if (NPED_MIN < 1) NPED_MIN = 1;
    if (NDARK_MIN < 1) NDARK_MIN = 1;
    say("frm_ok", "I", "key",
        "user-defined test#minimum     pedestal count: " + int2str(NPED_MIN) +
            "#minimum dark current count: " + int2str(NDARK_MIN));
  }

  NSHUTTER_SKIP = read_int_option(cargs, "nshutter_open_skip");
  if (NSHUTTER_SKIP < 0) NSHUTTER_SKIP = 0;
  if (NSHUTTER_SKIP != 0) {
    say("frm_ok", "I", "key",
        "skipping " + int2str(NSHUTTER_SKIP) + " frames after shutter closes");
  }
  // A run that starts with the shutter open does not skip its first frames.
  if (shutter_open) NSHUTTER_COUNT = NSHUTTER_SKIP;

  for (int k = 0; k < FRM_OK__BODIES; ++k) {
    const std::string option = "avoid" + std::string(body_name(k));
    std::array<double, 4> box{};
    int n = 4;
    foreignr8argn(cargs, option, 0.0, n, box);
    if (n == 4) {
      BODYEXCL[k] = box;
    } else if (n != 0 || foreignargset(cargs, option)) {
      // Given, but not with four values: a bare switch or a wrong count.
      if (!HAS_DEFAULT_BOX[k]) say_stop("frm_ok", "E", "bad " + option, cargs);
      BODYEXCL[k] = DEFAULT_BOX[k];
    } else {
      BODYEXCL[k] = {0.0, 0.0, 0.0, 0.0};
    }
    const auto& b = BODYEXCL[k];
    // Four zeros mean no exclusion, so an explicit all-zero box switches off the test of that
    // body.
    BAVOIDBODY[k] = (b[0] != 0.0 || b[1] != 0.0 || b[2] != 0.0 || b[3] != 0.0);
    if (BAVOIDBODY[k]) {
      say("frm_ok", "I", option,
          "theta-x = [" + angle_text(b[0]) + "," + angle_text(b[1]) + "], theta-y = [" +
              angle_text(b[2]) + "," + angle_text(b[3]) + "] degrees");
    }
  }

  hdrok[0] = NPED_MIN;
  hdrok[1] = NDARK_MIN;
  hdrok[2] = NSHUTTER_SKIP;
  for (int k = 0; k < FRM_OK__BODIES; ++k) {
    // The index is zero-based: the Moon (k = 1) fills hdrok[7] to hdrok[10], slots 8 to 11.
    for (int i = 0; i < 4; ++i) hdrok[static_cast<std::size_t>(3 + 4 * k + i)] = BODYEXCL[k][i];
  }
}

bool FrameSelection::zelk_frm_ok(std::string_view cargs, std::string_view name, const HDR& hdr,
                                 HDROK& hdrok, int quiet) {
  const bool shutter_open = hdr.whole(HDR_SHUTTER) != 0;
  // Must come before the count is advanced, since read_settings may preset it: with a skip of 2
  // and an open shutter, the first frame makes it 3 and passes.
  if (BFIRST) {
    read_settings(cargs, shutter_open, hdrok);
    BFIRST = false;
  }

  // The shutter history advances for every frame, whatever the outcome below.
  NSHUTTER_COUNT = shutter_open ? NSHUTTER_COUNT + 1 : 0;

  LAST_REJECT = {};
  // LAST_REJECT keeps only a view, so reason must be a string literal; message may be a temporary.
  auto reject = [&](std::string_view reason, const std::string& message) {
    LAST_REJECT = reason;
    if (quiet <= 1) say("frm_ok", "W", name, message);
    return false;
  };

  for (int k = 0; k < FRM_OK__BODIES; ++k) {
    if (!BAVOIDBODY[k]) continue;
    const double x = hdr.slot(BODY_SLOT[k]);
    const double y = hdr.slot(BODY_SLOT[k] + 1);
    const double z = hdr.slot(BODY_SLOT[k] + 2);
    // atan2 keeps the sign of z, so a body behind the camera axis gets an angle beyond 90 degrees:
    // x = 1, z = -1 gives 135, outside the default Sun box, where x / z alone would give -45.
    const double tx = std::atan2(x, z) * RAD2DEG;
    const double ty = std::atan2(y, z) * RAD2DEG;
    const auto& b = BODYEXCL[k];
    // Both angles must lie strictly inside; a body exactly on an edge does not reject the frame.
    if (b[0] < tx && tx < b[1] && b[2] < ty && ty < b[3]) {
      return reject(BODY_REJECT[k], "skip; " + std::string(body_name(k)) + " too close; tx=" +
                                        angle_text(tx) + "; ty=" + angle_text(ty));
    }
  }
  if (hdr.whole(HDR_CRAZY) == 1) return reject("crazy frame", "crazy frame");
  if (hdr.whole(HDR_BAD_QUATERNION) == 1) return reject("bad quaternion", "bad quaternion");
  // Tested before the skip count, which is 0 for a closed shutter and would otherwise report it as
  // just opened.
  if (!shutter_open) return reject("shutter closed", "shutter closed");
  // With a skip of 2, the first two open frames count 1 and 2 and are rejected; the third is the
  // first to pass.
  if (NSHUTTER_COUNT <= NSHUTTER_SKIP) {
    return reject("shutter just opened", "skip because shutter just closed");
  }
  if (hdr.whole(HDR_PEDDARK_AVAILABLE) == 0) {
    return reject("no pedestal and dark current", "no pedestal and dark current available");
  }
  if (BDEFAULTTEST) {
    if (hdr.whole(HDR_PEDDARK_GOOD) == 1) return true;
    return reject("bad pedestal or dark current", "bad pedestal and/or dark current");
  }
  const long long nped = hdr.whole(HDR_N_PEDEST);
  const long long ndark = hdr.whole(HDR_N_DARK_C);
  // Both minima are inclusive, and both must be met.
  if (nped >= NPED_MIN && ndark >= NDARK_MIN) return true;
  return reject("pedestal or dark count too low",
                "reject, nped=" + std::to_string(nped) + (nped < NPED_MIN ? "<" : ">") +
                    std::to_string(NPED_MIN) + ", ndark=" + std::to_string(ndark) +
                    (ndark < NDARK_MIN ? "<" : ">") + std::to_string(NDARK_MIN));
}

}  // namespace zelk
