#include "os/ask.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "os_test_util.h"
#include "support/messages.h"

namespace zelk {
namespace {

using test::TempDir;

constexpr const char* FORTY = "dddddddddddddddddddddddddddddddddddddddd";

TEST(Ask, ModifiersAndLayout) {
  // Paddings from the layout rule: q prompt and d shown lengths; w = 58 - q when
  // 61 - d > q + (58 - q) / 2, else 61 - d - q; g = max(w / 2, 1); h = max(61 - d - q - g, 1).
  struct Case {
    const char* query;
    const char* deflt;
    int g;
    const char* prompt;
    int h;
    const char* shown;
  } cases[] = {
      {"name", "", 27, "name", 27, "   "},           // q 4, d 3, w 54
      {"name$u", "ab", 27, "name", 27, " AB"},       // upper-cased, padded to 3 on the left
      {"file $EXIT=q", "x", 22, "file (Q=Exit)", 23, "  x"},  // q 13, w 45
      {"p", FORTY, 10, "p", 10, FORTY},  // q 1, d 40: w = 20
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.query);
    AskPrompt a;
    iaskchar(k.query, k.deflt, a);
    std::string shown = k.shown;
    EXPECT_EQ(ask_prompt_line(a), " " + std::string(k.g, ' ') + k.prompt + std::string(k.h, ' ') +
                                      "< " + shown + " >");
  }
  AskPrompt a;
  iaskchar("q$U$PARSE$DIR$FILE$EXIT=x", "", a);
  EXPECT_TRUE(a.upper && a.parse && a.dir && a.file);
  EXPECT_EQ(a.exit_char, 'X');
  EXPECT_EQ(a.prompt, "q (X=Exit)");
  // A long default takes the room of the padding, which never drops below one blank.
  iaskchar("prompt", std::string(70, 'd'), a);
  EXPECT_EQ(ask_prompt_line(a), "  prompt < " + std::string(70, 'd') + " >");
}

TEST(Ask, AnswersAreCheckedAndRejectedOnesReshown) {
  TempDir t;
  t.touch("there.txt");
  SayCapture capture;  // the lookups' messages stay out of the test output
  std::istringstream in("   \n" + t.dir() + "nosuch.txt\nq\n");
  std::ostringstream out;
  std::string answer = t.dir() + "nosuch2.txt";
  askchar("file$FILE$EXIT=Q", answer, in, out);
  EXPECT_EQ(answer, "Q");
  // The blank answer took the default, which was not found; then the typed name was shown.
  EXPECT_NE(out.str().find("< " + t.dir() + "nosuch.txt >"), std::string::npos);

  std::istringstream in2("\n");
  answer = "keep";
  askchar("plain", answer, in2, out);
  EXPECT_EQ(answer, "keep");
  std::istringstream in3("there$FILE\n");
  answer = "";
  askchar("plain", answer, in3, out);
  EXPECT_EQ(answer, "there$FILE");
  std::istringstream in4(t.dir() + "there.txt\n");
  askchar("file$FILE", answer, in4, out);
  EXPECT_EQ(answer, t.dir() + "there.txt");
  std::istringstream empty("");
  answer = "default";
  EXPECT_EQ(askchar("file$FILE", answer, empty, out), 7);
  EXPECT_EQ(answer, "default");
}

}  // namespace
}  // namespace zelk
