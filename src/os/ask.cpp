/*
 * Asks for a text, file or directory name until a reply passes its check. iaskchar turns the
 * query's trailing modifiers into flags and works out the default to show; askchar then loops over
 * ask_prompt_line and baskchar with that one AskPrompt. A rejected reply is stored back in it as
 * the shown default, so it must live through the whole loop. Directory answers are read from the
 * process-wide file-name parts just after a search.
 */
#include "os/ask.h"

#include <algorithm>
#include <iostream>

#include "os/file_search.h"
#include "os/file_name_parts.h"
#include "support/text.h"

namespace zelk {
namespace {

// Removes `suffix` (any letter case) from the end of `q`; true when it was there.
bool strip_suffix(std::string& q, std::string_view suffix) {
  if (q.size() < suffix.size()) return false;
  if (uppercased(std::string_view(q).substr(q.size() - suffix.size())) != suffix) return false;
  q.resize(q.size() - suffix.size());
  q = std::string(trimmed(q));
  return true;
}

std::string show(std::string s) {
  if (trimmed(s).empty()) s = " ";
  if (s.size() < 3) s.insert(0, 3 - s.size(), ' ');
  return s;
}

// Undoes the left padding of show, so a short default taken from ask.shown can be searched for.
std::string left_trimmed(std::string_view s) {
  s = trimmed(s);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return std::string(s);
}

}  // namespace

// Modifiers come off from the right, so the tests run in the reverse of their written order:
// "Input$U$FILE$EXIT=q" sets exit_char Q, then file, then upper, and leaves the prompt "Input
// (Q=Exit)", length 14.
int iaskchar(std::string_view query, std::string_view answer, AskPrompt& ask) {
  ask = AskPrompt{};
  std::string q(trimmed(query));
  if (q.size() >= 7) {
    std::string tail = uppercased(std::string_view(q).substr(q.size() - 7, 6));
    if (tail == "$EXIT=") {
      ask.exit_char = uppercased(std::string_view(q).substr(q.size() - 1))[0];
      q.resize(q.size() - 7);
      q = std::string(trimmed(q));
    }
  }
  ask.file = strip_suffix(q, "$FILE");
  ask.dir = strip_suffix(q, "$DIR");
  ask.parse = strip_suffix(q, "$PARSE");
  ask.upper = strip_suffix(q, "$U");
  if (ask.exit_char != 0) q += std::string(" (") + ask.exit_char + "=Exit)";
  ask.prompt = q;
  ask.deflt = std::string(trimmed(answer));

  std::string shown = ask.deflt;
  std::string found;
  if (ask.file && !shown.empty()) {
    if (isearch(SEARCH__NEW_QUIET, shown, found) == 1) shown = found;
  } else if (ask.dir && !shown.empty()) {
    if (icheckdirectory(shown) == 1 && isearch(SEARCH__NEW_QUIET, shown, found) == 1) {
      // getfilespec must follow the search at once, as it reads the parts that search left.
      shown = getfilespec(1, 3);
    }
  } else if (ask.parse && !shown.empty()) {
    if (isearch(SEARCH__NEW_QUIET, shown, found) == 2) shown.clear();
  }
  if (ask.upper) shown = uppercased(shown);
  ask.shown = show(shown);
  return static_cast<int>(ask.prompt.size());
}

std::string ask_prompt_line(const AskPrompt& ask) {
  int q = static_cast<int>(ask.prompt.size());
  int d = static_cast<int>(ask.shown.size());
  // Centres the prompt in 58 columns unless the default would then not fit: prompt 10 and default
  // 3 give gaps of 24 and 24, while default 30 gives 10 and 11. Both lines total 66.
  int w = (61 - d > q + (58 - q) / 2) ? 58 - q : 61 - d - q;
  int g = std::max(w / 2, 1);
  int h = std::max(61 - d - q - g, 1);
  return " " + std::string(static_cast<std::size_t>(g), ' ') + ask.prompt +
         std::string(static_cast<std::size_t>(h), ' ') + "< " + ask.shown + " >";
}

bool baskchar(AskPrompt& ask, std::string_view reply, std::string& result) {
  std::string r = left_trimmed(reply.substr(0, std::min(reply.size(), OS__ANSWER_LEN)));
  if (ask.upper) r = uppercased(r);
  if (!ask.file && !ask.dir && !ask.parse) {
    // A plain query accepts anything; an empty reply gives the default in its original letter
    // case.
    result = r.empty() ? ask.deflt : r;
    return true;
  }
  // An empty reply stands for the shown default, which after a rejection is the rejected reply
  // itself.
  if (r.empty()) r = left_trimmed(ask.shown);
  if (ask.exit_char != 0 && r.size() == 1 && uppercased(r)[0] == ask.exit_char) {
    result = std::string(1, ask.exit_char);
    return true;
  }
  std::string found;
  if (ask.file) {
    if (isearch(SEARCH__NEW_QUIET, r, found) == 1) {
      result = found;
      return true;
    }
  } else if (ask.dir) {
    if (icheckdirectory(r) == 1 && isearch(SEARCH__NEW_QUIET, r, found) == 1) {
      result = getfilespec(1, 3);
      return true;
    }
  } else if (isearch(SEARCH__NEW_QUIET, r, found) != 2) {
    result = r;
    return true;
  }
  ask.shown = show(r);
  return false;
}

int askchar(std::string_view query, std::string& answer, std::istream& in, std::ostream& out) {
  AskPrompt ask;
  iaskchar(query, answer, ask);
  for (;;) {
    out << ask_prompt_line(ask) << std::flush;
    std::string line;
    if (!std::getline(in, line)) return static_cast<int>(itrim(answer));
    if (line.size() > OS__ANSWER_LEN) line.resize(OS__ANSWER_LEN);
    std::string result;
    if (baskchar(ask, line, result)) {
      answer = result;
      return static_cast<int>(itrim(answer));
    }
  }
}

int askchar(std::string_view query, std::string& answer) {
  return askchar(query, answer, std::cin, std::cout);
}

}  // namespace zelk
