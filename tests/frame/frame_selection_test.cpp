/*
 * Feeds header records to FrameSelection and checks which frames it accepts, the reason it reports
 * and the settings it hands back. A selector reads its keyword text on the first call and keeps
 * those settings, and it also carries a shutter count from frame to frame. The order of calls
 * within a test therefore matters, and a case that needs other settings starts with a new
 * selector. Headers come from good_frame, with single slots changed or a body placed by
 * point_body, and the verdict is compared together with the captured messages.
 */
#include "frame/frame_selection.h"

#include <cmath>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "support/messages.h"

namespace zelk {
namespace {

// A frame that passes the default test: shutter open, pedestal and dark current available and
// good, the bodies straight behind the camera.
HDR good_frame() {
  HDR hdr;
  hdr.slot(HDR_SHUTTER) = 1;
  hdr.slot(HDR_PEDDARK_AVAILABLE) = 1;
  hdr.slot(HDR_PEDDARK_GOOD) = 1;
  for (int s : {HDR_SUN, HDR_MOON, HDR_VENUS}) hdr.slot(s + 2) = -1.0;
  return hdr;
}

// Points body direction slots at (tx, ty) degrees from the camera axis.
void point_body(HDR& hdr, int first_slot, double tx, double ty) {
  const double r = std::numbers::pi / 180.0;
  // The slots form a direction with third component 1, so the first two are the tangents of the
  // angles. For 10 degrees the first is about 0.176, and the selector reports tx=10 again.
  hdr.slot(first_slot) = std::tan(tx * r);
  hdr.slot(first_slot + 1) = std::tan(ty * r);
  hdr.slot(first_slot + 2) = 1.0;
}

// sel_ lives for the whole test, so successive calls to test() act as the successive frames of one
// run. out_ refers into capture_ and has to stay declared after it.
class FrameSelectionTest : public ::testing::Test {
 protected:
  // Tests one frame; returns the verdict and leaves the messages of the call in `out_`.
  bool test(std::string_view cargs, const HDR& hdr, int quiet = 0) {
    // Cleared first, so out_ holds the messages of this call alone, and an empty text means that
    // the call was silent.
    out_.clear();
    return sel_.zelk_frm_ok(cargs, "c1m0_2003_123_010203", hdr, hdrok_, quiet);
  }
  FrameSelection sel_;
  HDROK hdrok_{};
  // Messages of the test, captured for its whole life (released on every path).
  SayCapture capture_;
  std::string& out_ = capture_.text;
};

TEST_F(FrameSelectionTest, DefaultTestAcceptsAGoodFrameAndReportsTheSettings) {
  // With 99 beforehand, the zeros after the first call prove that the settings were written, and
  // the 99 left by the second call proves that they are written just once.
  hdrok_.fill(99.0);
  EXPECT_TRUE(test("", good_frame()));
  EXPECT_NE(out_.find("default test for frame selection"), std::string::npos) << out_;
  EXPECT_TRUE(sel_.default_test());
  for (double v : hdrok_) EXPECT_EQ(v, 0.0);
  for (int k = 1; k <= 3; ++k) EXPECT_FALSE(sel_.avoid_body(k));
  // Settings are read once: a later keyword text changes nothing.
  hdrok_.fill(99.0);
  EXPECT_TRUE(test("-nped_min=50", good_frame()));
  EXPECT_TRUE(out_.empty()) << out_;
  EXPECT_EQ(hdrok_[0], 99.0);
}

TEST_F(FrameSelectionTest, RejectionsAreReportedWithTheFirstFailingReason) {
  struct Case {
    const char* what;
    void (*change)(HDR&);
    const char* message;
  };
  // The second row sets two faults to show that the crazy flag is looked at before the quaternion.
  // The fractions show that a flag is not merely tested for being nonzero: 0.7 counts as set, but
  // a shutter value of 0.4 counts as closed.
  const Case cases[] = {
      {"crazy", [](HDR& h) { h.slot(HDR_CRAZY) = 1; }, "crazy frame"},
      {"crazy before bad quaternion",
       [](HDR& h) { h.slot(HDR_CRAZY) = 0.7; h.slot(HDR_BAD_QUATERNION) = 1; }, "crazy frame"},
      {"bad quaternion", [](HDR& h) { h.slot(HDR_BAD_QUATERNION) = 1; }, "bad quaternion"},
      {"shutter closed", [](HDR& h) { h.slot(HDR_SHUTTER) = 0.4; }, "shutter closed"},
      {"no pedestal", [](HDR& h) { h.slot(HDR_PEDDARK_AVAILABLE) = 0; },
       "no pedestal and dark current available"},
      {"bad pedestal", [](HDR& h) { h.slot(HDR_PEDDARK_GOOD) = 0; },
       "bad pedestal and/or dark current"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Assigning a new selector drops the settings and the shutter state of the previous case.
    FrameSelection fresh;
    sel_ = fresh;
    HDR hdr = good_frame();
    c.change(hdr);
    EXPECT_FALSE(test("", hdr));
    EXPECT_NE(out_.find("%frm_ok-W-c1m0_2003_123_010203"), std::string::npos) << out_;
    EXPECT_NE(out_.find(c.message), std::string::npos) << out_;
    // quiet above 1 keeps rejects silent.
    EXPECT_FALSE(test("", hdr, 2));
    EXPECT_TRUE(out_.empty()) << out_;
  }
}

TEST_F(FrameSelectionTest, UserDefinedTestRaisesTheOtherMinimumToOne) {
  HDR hdr = good_frame();
  hdr.slot(HDR_PEDDARK_GOOD) = 0;  // not looked at by the user-defined test
  hdr.slot(HDR_N_PEDEST) = 3;
  hdr.slot(HDR_N_DARK_C) = 12;
  // Only the pedestal minimum is given. That is enough to select the user-defined test, and the
  // dark-current minimum becomes 1 instead of 0. The frame fails on 3 pedestal values against 5,
  // although its 12 dark-current values suffice.
  EXPECT_FALSE(test("-nped_min=5", hdr));
  EXPECT_NE(out_.find("user-defined test"), std::string::npos) << out_;
  EXPECT_NE(out_.find("reject, nped=3<5, ndark=12>1"), std::string::npos) << out_;
  EXPECT_EQ(sel_.nped_min(), 5);
  EXPECT_EQ(sel_.ndark_min(), 1);
  EXPECT_EQ(hdrok_[0], 5.0);
  EXPECT_EQ(hdrok_[1], 1.0);

  // Exactly the minimum is enough. The empty text in the next calls changes nothing, as the minima
  // 5 and 1 from the first call still hold.
  hdr.slot(HDR_N_PEDEST) = 5;
  EXPECT_TRUE(test("", hdr));
  hdr.slot(HDR_N_DARK_C) = 0;
  EXPECT_FALSE(test("", hdr));
  // In the message ">" also stands for equal: 5>5 is the part that passed, 0<1 the part that
  // failed.
  EXPECT_NE(out_.find("reject, nped=5>5, ndark=0<1"), std::string::npos) << out_;
}

TEST_F(FrameSelectionTest, NegativeMinimaMeanTheDefaultTest) {
  // A minus sign both starts a keyword and marks a negative value, so this also checks that the
  // text is split correctly. The negative values act like 0.
  EXPECT_TRUE(test("-nped_min=-3-ndark_min=-1-nshutter_open_skip=-2", good_frame()));
  EXPECT_TRUE(sel_.default_test());
  EXPECT_EQ(sel_.nshutter_skip(), 0);
}

TEST_F(FrameSelectionTest, FramesRightAfterTheShutterOpensAreSkipped) {
  const char* keys = "-nshutter_open_skip=2";
  HDR open = good_frame();
  HDR closed = good_frame();
  closed.slot(HDR_SHUTTER) = 0;
  // A run that starts with the shutter open keeps its first frames.
  EXPECT_TRUE(test(keys, open));
  EXPECT_NE(out_.find("skipping 2 frames after shutter closes"), std::string::npos) << out_;
  EXPECT_EQ(hdrok_[2], 2.0);
  EXPECT_TRUE(test(keys, open));
  // The closed frame is rejected and starts the count anew. With a skip of 2 the next two open
  // frames are rejected as well, and the third is accepted.
  EXPECT_FALSE(test(keys, closed));
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(test(keys, open));
    EXPECT_NE(out_.find("skip because shutter just closed"), std::string::npos) << out_;
  }
  EXPECT_TRUE(test(keys, open));
}

TEST_F(FrameSelectionTest, RunStartingWithClosedShutterSkipsAfterOpening) {
  HDR closed = good_frame();
  closed.slot(HDR_SHUTTER) = 0;
  // Unlike a run that starts with the shutter open, this one must also skip its first open frame,
  // as the closed one came before it.
  EXPECT_FALSE(test("-nshutter_open_skip=1", closed));
  EXPECT_FALSE(test("", good_frame()));
  EXPECT_TRUE(test("", good_frame()));
}

TEST_F(FrameSelectionTest, SunBoxFromTheBareSwitchExcludesInsideOnlyStrictly) {
  const char* keys = "-avoidsun";
  HDR hdr = good_frame();
  point_body(hdr, HDR_SUN, 10.0, 5.0);
  EXPECT_FALSE(test(keys, hdr));
  EXPECT_NE(out_.find("theta-x = [-58,58], theta-y = [-20,20] degrees"), std::string::npos)
      << out_;
  EXPECT_NE(out_.find("skip; sun too close; tx=10; ty=5"), std::string::npos) << out_;
  // The returned settings hold the Sun box in elements 3 to 6, as lower and upper theta-x, then
  // lower and upper theta-y. The Moon box follows from element 7 and the Venus box from element
  // 11.
  EXPECT_EQ(hdrok_[3], -58.0);
  EXPECT_EQ(hdrok_[6], 20.0);
  EXPECT_EQ(hdrok_[7], 0.0);  // Moon box untouched
}

TEST_F(FrameSelectionTest, ABodyOnABoxEdgeIsNotExcluded) {
  HDR hdr = good_frame();
  // Set directly instead of through larger angles, because the edge test needs angles of exactly
  // 0, without rounding from the tangent.
  hdr.slot(HDR_SUN) = 0.0;
  hdr.slot(HDR_SUN + 1) = 0.0;
  hdr.slot(HDR_SUN + 2) = 1.0;  // tx = ty = 0 exactly
  struct Case {
    const char* keys;
    bool accepted;
  };
  // Each of the first four boxes has one edge at 0, so the body lies on a different side each time
  // and is accepted. In the last box 0 is strictly inside on both axes, and the frame is rejected.
  const Case cases[] = {
      {"-avoidsun=0,45,-1,1", true},  {"-avoidsun=-1,0,-1,1", true},
      {"-avoidsun=-1,1,0,1", true},   {"-avoidsun=-1,1,-1,0", true},
      {"-avoidsun=-1,1,-1,1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    FrameSelection fresh;
    sel_ = fresh;
    EXPECT_EQ(test(c.keys, hdr), c.accepted) << out_;
  }
}

TEST_F(FrameSelectionTest, ZeroBoxSwitchesExclusionOffAndMoonUsesItsDefault) {
  HDR hdr = good_frame();
  point_body(hdr, HDR_SUN, 1.0, 1.0);
  // Just inside the Moon's default box, which reaches to 42 and 6.5 degrees. The Sun at (1, 1)
  // would be reported if its box of zeros were still in use.
  point_body(hdr, HDR_MOON, 41.0, -6.0);
  EXPECT_FALSE(test("-avoidsun=0,0,0,0-avoidmoon", hdr));
  // Bodies are numbered from 1: the Sun is 1 and the Moon 2.
  EXPECT_FALSE(sel_.avoid_body(1));
  EXPECT_TRUE(sel_.avoid_body(2));
  EXPECT_NE(out_.find("skip; moon too close;"), std::string::npos) << out_;
  EXPECT_EQ(hdrok_[7], -42.0);
  EXPECT_EQ(hdrok_[10], 6.5);
}

TEST_F(FrameSelectionTest, AMoonOptionDoesNotSwitchOnTheSun) {
  // The Sun option shares the leading part "avoid" with the Moon option.
  HDR hdr = good_frame();
  point_body(hdr, HDR_SUN, 1.0, 1.0);
  EXPECT_TRUE(test("-avoidmoon=-42,42,-6.5,6.5", hdr));
  EXPECT_FALSE(sel_.avoid_body(1));
  EXPECT_EQ(hdrok_[8], 42.0);
  EXPECT_NE(out_.find("theta-x = [-42,42], theta-y = [-6.5,6.5] degrees"), std::string::npos)
      << out_;
}

TEST_F(FrameSelectionTest, BodyTestComesFirstButTheShutterCountStillResets) {
  const char* keys = "-avoidsun-nshutter_open_skip=1";
  HDR closed = good_frame();
  closed.slot(HDR_SHUTTER) = 0;
  // The frame is closed and also has the Sun in the box, so two reasons apply. Only the Sun is
  // reported, yet the count goes back to 0, and the next good frame is skipped as the first after
  // a closed shutter.
  point_body(closed, HDR_SUN, 0.0, 0.0);
  EXPECT_TRUE(test(keys, good_frame()));
  EXPECT_FALSE(test(keys, closed));
  EXPECT_NE(out_.find("sun too close"), std::string::npos) << out_;
  EXPECT_EQ(out_.find("shutter closed"), std::string::npos) << out_;
  EXPECT_EQ(sel_.nshutter_count(), 0);
  EXPECT_FALSE(test(keys, good_frame()));
  EXPECT_NE(out_.find("skip because shutter just closed"), std::string::npos) << out_;
}

TEST(FrameSelectionDeathTest, VenusNeedsFourValues) {
  for (const char* keys : {"-avoidvenus", "-avoidvenus=1,2"}) {
    SCOPED_TRACE(keys);
    // Venus has no default box, so the bare switch stops the run just as two values do. The empty
    // pattern matches any message, and only exit status 2 is checked. The selector is made inside
    // the statement because the settings are read on its first call.
    EXPECT_EXIT(
        {
          FrameSelection sel;
          HDROK hdrok{};
          HDR hdr;
          sel.zelk_frm_ok(keys, "x", hdr, hdrok, 0);
        },
        testing::ExitedWithCode(2), "");
  }
  // With four values Venus is excluded like the others.
  FrameSelection sel;
  HDROK hdrok{};
  SayCapture capture;
  const std::string& out = capture.text;
  HDR hdr = good_frame();
  point_body(hdr, HDR_VENUS, 2.0, 2.0);
  EXPECT_FALSE(sel.zelk_frm_ok("-avoidvenus=-5,5,-5,5", "x", hdr, hdrok, 0));
  EXPECT_NE(out.find("skip; venus too close; tx=2; ty=2"), std::string::npos) << out;
  EXPECT_EQ(hdrok[11], -5.0);
}

}  // namespace
}  // namespace zelk
