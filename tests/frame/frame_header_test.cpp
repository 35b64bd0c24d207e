/*
 * Checks how an HDR record keeps a flag word, texts and a time in its numeric slots. In
 * zelk_hdr_flag, ids 0 and 2 spread the word over slots and ids 1 and 3 collect it again, with 2
 * and 3 limited to bits 0 to 6. For texts, a negative id stores and the matching positive id
 * reads.
 */
#include "frame/frame_header.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(FrameHeader, FlagWordSpreadsOverItsSlotsAndBack) {
  HDR hdr;
  hdr.v.fill(7.0);
  // Bits 12, 17 and 0 belong to slots 10, 40 and 50; the other flag slots must change from 7 to 0.
  std::int32_t flags = (1 << 12) + (1 << 17) + 1;
  zelk_hdr_flag(0, flags, hdr);
  for (int k = 0; k < HDR__FLAGS; ++k) {
    int s = HDR_FLAG_SLOT[k];
    SCOPED_TRACE(s);
    EXPECT_EQ(hdr.slot(s), (s == 10 || s == 40 || s == 50) ? 1.0 : 0.0);
  }
  EXPECT_EQ(hdr.slot(1), 7.0);  // non-flag slots untouched
  std::int32_t back = -1;
  zelk_hdr_flag(1, back, hdr);
  EXPECT_EQ(back, flags);

  // Every bit that has a slot survives the round trip; bits 7-9 and 20+ have none.
  std::int32_t all = -1;
  zelk_hdr_flag(0, all, hdr);
  zelk_hdr_flag(1, back, hdr);
  // Bits 0 to 6 give 0x7F and bits 10 to 19 give 0xFFC00, together 0xFFC7F.
  EXPECT_EQ(back, 0x000FFC7F);
}

TEST(FrameHeader, FlagSlotsAreRoundedAndPartialIdsTouchBitsZeroToSix) {
  HDR hdr;
  hdr.slot(55) = 0.6;   // bit 5
  hdr.slot(50) = 0.4;   // rounds to 0
  hdr.slot(10) = 1.0;   // bit 12: outside the partial set
  std::int32_t flags = 0;
  zelk_hdr_flag(1, flags, hdr);
  EXPECT_EQ(flags, (1 << 5) + (1 << 12));
  // flags still holds bit 12 from the call before, so this also shows that the word is replaced,
  // not added to.
  zelk_hdr_flag(3, flags, hdr);
  EXPECT_EQ(flags, 1 << 5);

  std::int32_t word = 0x7F | (1 << 12);
  HDR fresh;
  zelk_hdr_flag(2, word, fresh);
  for (int s = 50; s <= 56; ++s) EXPECT_EQ(fresh.slot(s), 1.0) << s;
  EXPECT_EQ(fresh.slot(10), 0.0);
}

TEST(FrameHeader, TextsAreCutPaddedAndKeptApart) {
  HDR hdr;
  zelk_hdr_set_str(-73, hdr, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");  // 30 characters
  // The text is kept to 24 characters; the length of the output string then decides whether it is
  // padded or cut.
  std::string out(40, '?');
  zelk_hdr_str(73, hdr, out);
  EXPECT_EQ(out, std::string("ABCDEFGHIJKLMNOPQRSTUVWX") + std::string(16, ' '));
  std::string short_out(5, '?');
  zelk_hdr_str(73, hdr, short_out);
  EXPECT_EQ(short_out, "ABCDE");

  zelk_hdr_set_str(-76, hdr, "orb");
  EXPECT_EQ(zelk_hdr_get_str(76, hdr), "orb" + std::string(21, ' '));
  EXPECT_EQ(zelk_hdr_get_str(73, hdr).substr(0, 3), "ABC");

  zelk_hdr_set_str(-81, hdr, "l1a_file");
  zelk_hdr_set_str(-80, hdr, std::string(70, 't'));
  EXPECT_EQ(zelk_hdr_get_str(80, hdr), std::string(60, 't'));
  EXPECT_EQ(zelk_hdr_get_str(81, hdr), "l1a_file" + std::string(52, ' '));
  zelk_hdr_set_str(-81, hdr, "x");
  EXPECT_EQ(zelk_hdr_get_str(80, hdr), std::string(60, 't'));

  // Other ids do nothing.
  HDR before = hdr;
  std::string junk = "junk";
  zelk_hdr_str(74, hdr, junk);
  zelk_hdr_str(-79, hdr, junk);
  // Bytes are compared because text in a slot may form a NaN, which is unequal even to itself.
  EXPECT_EQ(std::memcmp(before.v.data(), hdr.v.data(), sizeof(hdr.v)), 0);
  EXPECT_EQ(junk, "junk");
  EXPECT_EQ(hdr.slot(79), 0.0);
  EXPECT_EQ(hdr.slot(95), 0.0);
}

TEST(FrameHeader, TextBytesSurviveRecordCopy) {
  // Eight 0xFF bytes form a NaN pattern: a copy must keep them bit for bit.
  HDR hdr;
  std::string text(24, '\xFF');
  zelk_hdr_set_str(-73, hdr, text);
  HDR copy = hdr;
  EXPECT_EQ(zelk_hdr_get_str(73, copy), text);
}

TEST(FrameHeader, TimeIsRoundedHalvesAwayFromZero) {
  HDR hdr;
  hdr.slot(12) = 1234;
  hdr.slot(13) = 5000.4;
  time2 t;
  zelk_hdr_time(hdr, t);
  EXPECT_EQ(t, (time2{1234, 5000}));
  // Rounding halves to even would give 5000 and -2 here instead of 5001 and -3.
  hdr.slot(13) = 5000.5;
  hdr.slot(12) = -2.5;
  EXPECT_EQ(zelk_hdr_time(hdr), (time2{-3, 5001}));
}

}  // namespace
}  // namespace zelk
