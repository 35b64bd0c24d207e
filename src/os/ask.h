// The interactive prompt for a file or directory name. The batch program never reaches it (every
// open names its file); it reads standard input only when called.
//
// A query ends with optional modifiers, in this order: $U (upper case), $PARSE, $DIR, $FILE,
// $EXIT=c. The prompt line is laid out in 66 columns: blanks, the prompt, blanks, "< default >".
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace zelk {

inline constexpr std::size_t OS__ANSWER_LEN = 64;

struct AskPrompt {
  std::string prompt;   // the query without modifiers, with " (c=Exit)" when $EXIT=c is given
  std::string deflt;    // the default as given
  std::string shown;    // the default as shown (at least 3 characters, padded on the left)
  char exit_char = 0;   // c of $EXIT=c, upper case; 0 when absent
  bool upper = false;   // $U
  bool file = false;    // $FILE
  bool dir = false;     // $DIR
  bool parse = false;   // $PARSE
};

// Prepares the prompt from `query` and the default `answer`. Returns the length of the prompt.
int iaskchar(std::string_view query, std::string_view answer, AskPrompt& ask);

// The text written before reading (without a line end).
std::string ask_prompt_line(const AskPrompt& ask);

// Checks `reply`: true with `result` set when accepted; false when rejected (the reply becomes
// the shown default and the prompt is repeated).
bool baskchar(AskPrompt& ask, std::string_view reply, std::string& result);

// Prompts on `out`, reads lines of at most OS__ANSWER_LEN characters from `in` until accepted.
// `answer` holds the default on entry and the answer on return. End of input leaves the default
// and returns its length.
int askchar(std::string_view query, std::string& answer, std::istream& in, std::ostream& out);
int askchar(std::string_view query, std::string& answer);

}  // namespace zelk
