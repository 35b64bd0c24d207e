// Owns GoogleTest's capture of standard output for the lines some routines write there directly
// (echoed input lines, the logical-name table's overflow note) rather than through `say`. The
// capture ends when the object does, so a failing ASSERT between start and end cannot leave it
// running for the next test (GoogleTest allows one capture at a time). Messages written through
// `say` are captured with SayCapture instead.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace zelk::test {

class StdoutCapture {
 public:
  StdoutCapture() { testing::internal::CaptureStdout(); }
  ~StdoutCapture() {
    if (!taken_) testing::internal::GetCapturedStdout();
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Ends the capture and returns what was written; call at most once.
  std::string text() {
    taken_ = true;
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool taken_ = false;
};

}  // namespace zelk::test
