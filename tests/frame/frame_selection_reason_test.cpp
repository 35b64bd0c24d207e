// The reject reasons of the frame selection: one fixed short text per test, the message of the
// reject unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "frame/frame_selection.h"
#include "support/messages.h"

namespace zelk {
namespace {

// A frame that passes the default test, the bodies straight behind the camera.
HDR good_frame() {
  HDR hdr;
  hdr.slot(HDR_SHUTTER) = 1;
  hdr.slot(HDR_PEDDARK_AVAILABLE) = 1;
  hdr.slot(HDR_PEDDARK_GOOD) = 1;
  hdr.slot(HDR_N_PEDEST) = 10;
  hdr.slot(HDR_N_DARK_C) = 10;
  // The third component decides the side: -1 puts a body behind the camera, so it cannot be too
  // close until body_ahead overwrites all three components.
  for (int s : {HDR_SUN, HDR_MOON, HDR_VENUS}) hdr.slot(s + 2) = -1.0;
  return hdr;
}

// Points a body at (tx, ty) = (1, 1) degrees from the camera axis.
void body_ahead(HDR& hdr, int first_slot) {
  // Both ratios to the third component are tan(1 degree), about 0.01746, which gives the tx=1 and
  // ty=1 in the expected sun message. The vector is not of unit length.
  const double t = std::tan(std::numbers::pi / 180.0);
  hdr.slot(first_slot) = t;
  hdr.slot(first_slot + 1) = t;
  hdr.slot(first_slot + 2) = 1.0;
}

// Each case starts from good_frame and either spoils it through one change or sets a stricter
// option, so a rejection can be traced to that single cause.
TEST(FrameSelectionReason, EveryTestHasItsReason) {
  struct Case {
    const char* cargs;
    void (*change)(HDR&);
    const char* reason;
    const char* message;  // the reject message, as it always was
  };
  // The last row changes no slot: good_frame has 10 pedestal counts, below the 20 asked for, while
  // its 10 dark counts pass their limit of 1.
  const Case cases[] = {
      {"-avoidsun", [](HDR& h) { body_ahead(h, HDR_SUN); }, "sun too close",
       "skip; sun too close; tx=1; ty=1"},
      {"-avoidmoon", [](HDR& h) { body_ahead(h, HDR_MOON); }, "moon too close",
       "skip; moon too close"},
      {"-avoidvenus=-5,5,-5,5", [](HDR& h) { body_ahead(h, HDR_VENUS); }, "venus too close",
       "skip; venus too close"},
      {"", [](HDR& h) { h.slot(HDR_CRAZY) = 1; }, "crazy frame", "crazy frame"},
      {"", [](HDR& h) { h.slot(HDR_BAD_QUATERNION) = 1; }, "bad quaternion", "bad quaternion"},
      {"", [](HDR& h) { h.slot(HDR_SHUTTER) = 0; }, "shutter closed", "shutter closed"},
      {"", [](HDR& h) { h.slot(HDR_PEDDARK_AVAILABLE) = 0; }, "no pedestal and dark current",
       "no pedestal and dark current available"},
      {"", [](HDR& h) { h.slot(HDR_PEDDARK_GOOD) = 0; }, "bad pedestal or dark current",
       "bad pedestal and/or dark current"},
      {"-nped_min=20", [](HDR&) {}, "pedestal or dark count too low",
       "reject, nped=10<20, ndark=10>1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    FrameSelection sel;
    HDROK hdrok{};
    HDR hdr = good_frame();
    c.change(hdr);
    SayCapture capture;
    EXPECT_FALSE(sel.zelk_frm_ok(c.cargs, "c1m0_x", hdr, hdrok, 0));
    EXPECT_EQ(sel.last_reject_reason(), c.reason);
    // Only part of the text is looked up, so a message may go on after the expected words.
    EXPECT_NE(capture.text.find("%frm_ok-W-c1m0_x, " + std::string(c.message)),
              std::string::npos)
        << capture.text;
    // Quiet rejects keep their reason.
    FrameSelection quiet;
    // A new object starts with an empty reason, so the text must come from this quiet call and not
    // from the one above.
    EXPECT_FALSE(quiet.zelk_frm_ok(c.cargs, "c1m0_x", hdr, hdrok, 2));
    EXPECT_EQ(quiet.last_reject_reason(), c.reason);
  }
}

// One selection object sees all four frames, and their order matters. The closed frame f2 starts
// the skip count, f3 is the one open frame skipped for -nshutter_open_skip=1, and f4 passes and
// empties the reason again.
TEST(FrameSelectionReason, ShutterJustOpenedAndAcceptedFramesClearTheReason) {
  FrameSelection sel;
  HDROK hdrok{};
  SayCapture capture;
  EXPECT_EQ(sel.last_reject_reason(), "");
  HDR closed = good_frame();
  closed.slot(HDR_SHUTTER) = 0;
  const HDR open = good_frame();
  const char* cargs = "-nshutter_open_skip=1";
  EXPECT_TRUE(sel.zelk_frm_ok(cargs, "f1", open, hdrok, 0));  // the count starts at the skip
  EXPECT_EQ(sel.last_reject_reason(), "");                      // ... so it passes
  EXPECT_FALSE(sel.zelk_frm_ok(cargs, "f2", closed, hdrok, 0));
  EXPECT_EQ(sel.last_reject_reason(), "shutter closed");
  EXPECT_FALSE(sel.zelk_frm_ok(cargs, "f3", open, hdrok, 0));
  EXPECT_EQ(sel.last_reject_reason(), "shutter just opened");
  EXPECT_NE(capture.text.find("%frm_ok-W-f3, skip because shutter just closed"),
            std::string::npos)
      << capture.text;
  EXPECT_TRUE(sel.zelk_frm_ok(cargs, "f4", open, hdrok, 0));
  EXPECT_EQ(sel.last_reject_reason(), "");
}

}  // namespace
}  // namespace zelk
