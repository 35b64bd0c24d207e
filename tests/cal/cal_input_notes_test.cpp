// The calibration patterns a run reads are noted as its inputs, in both forms, once each.
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "cal/calibration_patterns.h"
#include "cal_fixture.h"
#include "os/input_files.h"

namespace zelk::test {
namespace {

using CalInputNotes = CalTest;

TEST_F(CalInputNotes, BothFormsAreNotedOnceAfterTheirOpen) {
  clear_input_files();
  const std::string fits = cal_path(1, "2004_100_000000");
  write_cal(fits, CalFile{});
  // A text pattern of mode 2: five header lines, 20 values of 9 columns a line, the dark value.
  const std::string text = root_ + "/pattern.txt";
  std::FILE* f = std::fopen(text.c_str(), "w");
  ASSERT_NE(f, nullptr);
  for (int k = 0; k < 5; ++k) std::fprintf(f, "header line %d\n", k + 1);
  for (int j = 0; j < cal_ny(2); ++j) {
    for (int i = 0; i < cal_nx(2); ++i) {
      std::fprintf(f, "%9.3f", 1.0);
      if (i % 20 == 19 || i == cal_nx(2) - 1) std::fprintf(f, "\n");
    }
  }
  std::fprintf(f, "%10.4f\n", 2.5);
  std::fclose(f);

  std::vector<float> p(1272 * 256);
  float dark = 0.0f;
  int nx = 0, ny = 0;
  zelk_cal_read(cal_, fits, 0, 0, dark, nx, ny, p);
  zelk_cal_read_text(text, 2, p, dark);
  zelk_cal_read(cal_, fits, 1, 1, dark, nx, ny, p);  // the same file again

  const std::vector<InputFileNote>& notes = input_files();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].kind, "calibration pattern");
  EXPECT_EQ(notes[0].path, fits);
  EXPECT_EQ(notes[1].kind, "calibration pattern");
  EXPECT_EQ(notes[1].path, text);
  clear_input_files();
}

}  // namespace
}  // namespace zelk::test
