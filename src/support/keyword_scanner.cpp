#include "support/keyword_scanner.h"

#include <algorithm>

#include "support/messages.h"
#include "support/number_format.h"
#include "support/number_parse.h"
#include "support/text.h"

namespace zelk {

namespace {

constexpr std::string_view kValueDigits = "1234567890.";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `text` with every doubled "--" read as one "-", pairing from the left.
std::string undouble_minus(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == CSWITCH && i + 1 < text.size() && text[i + 1] == CSWITCH) ++i;
  }
  return out;
}

// A "-" at 0-based position c of the keyword text starts a keyword (or a negative number) when
// it is not the second of a doubled "--", the literal minus of a value: doubled minus signs pair
// from the left, so an even number of "-" right before it leaves it single.
bool single_switch(std::string_view keywords, std::size_t c) {
  std::size_t before = 0;
  while (before < c && keywords[c - 1 - before] == CSWITCH) ++before;
  return before % 2 == 0;
}

// First occurrence of `search` (which starts with "-") at or after 0-based `from` whose "-" is a
// single one; npos when none.
std::size_t find_switch(std::string_view keywords, std::string_view search, std::size_t from) {
  std::size_t c = keywords.find(search, from);
  while (c != std::string_view::npos && !single_switch(keywords, c)) {
    c = keywords.find(search, c + 1);
  }
  return c;
}

// The raw value text that starts at 0-based `start` of the keyword text: up to the first single
// "-" not followed by a digit or ".", or to `e`, the trimmed length. A doubled "--" is part of
// the value.
std::string_view raw_value(std::string_view keywords, std::size_t start, std::size_t e) {
  std::size_t end = start;
  while (end < e) {
    if (keywords[end] == CSWITCH) {
      if (end + 1 < e && keywords[end + 1] == CSWITCH) {
        end += 2;
        continue;
      }
      if (end + 1 >= e || kValueDigits.find(keywords[end + 1]) == std::string_view::npos) break;
    }
    ++end;
  }
  return keywords.substr(start, end - start);
}

// The value text of keyword `name`, with every doubled "--" read as one "-". Empty when absent or
// not given.
std::string keyword_value(std::string_view keywords, std::string_view name) {
  std::size_t match = 0;
  std::size_t q = 0;
  foreignargfind(false, keywords, name, match, q);
  if (match == 0) return {};
  const std::size_t e = itrim(keywords);
  if (q > e) return {};
  return undouble_minus(raw_value(keywords, q - 1, e));
}

// The argument quoted, in pieces that fit message lines ("#" starts the next line).
std::string quoted_in_lines(std::string_view arg) {
  constexpr std::size_t PIECE = 50;
  std::string quoted = "\"" + std::string(arg) + "\"";
  std::string out;
  for (std::size_t i = 0; i < quoted.size(); i += PIECE) {
    if (i > 0) out += '#';
    out += quoted.substr(i, PIECE);
  }
  return out;
}

void check_count(const char* routine, int n, std::size_t size) {
  if (n > static_cast<int>(size)) {
    say_stop(routine, "E", "count", "asks for " + int2str(n) + " values, room for " +
                                   int2str(static_cast<std::int32_t>(size)));
  }
}

}  // namespace

std::vector<std::string> foreign_args(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

int iosgetforeign(std::span<const std::string> args, int& length, std::span<char> text) {
  std::fill(text.begin(), text.end(), CBLANK);
  const std::string_view all(text.data(), text.size());
  std::size_t used = 0;
  for (const std::string& arg : args) {
    const std::size_t start = used > 0 ? used + 1 : 0;  // one blank between arguments
    if (start < text.size()) {
      std::copy_n(arg.begin(), std::min(arg.size(), text.size() - start), text.begin() + start);
    }
    used = itrim(all);
  }
  length = static_cast<int>(used);
  return used > 0 ? 1 : 0;
}

namespace {

// Splits the joined arguments into positional words and the keyword text (see foreignarg).
// Returned: the number of positional words stored.
std::size_t tokenize(std::span<const std::string> args, char separator, std::size_t slot_count,
                     std::span<std::string> slots, std::span<char> keywords) {
  std::string t(FOREIGN__COMMAND, CBLANK);
  int length = 0;
  if (iosgetforeign(args, length, t) == 0) return 0;
  const std::size_t last = static_cast<std::size_t>(length);
  // 1-based access to the command text, as the token rules are written.
  auto at = [&](std::size_t i) { return i >= 1 && i <= last ? t[i - 1] : CBLANK; };
  auto delimiter = [&](char c) { return c == separator || c == CBLANK || c == CSWITCH; };
  auto next_delimiter = [&](std::size_t from) {
    for (std::size_t d = from; d <= last; ++d) {
      if (delimiter(at(d))) return d;
    }
    return last + 1;
  };

  bool keyword = false;
  std::size_t k = 0;
  std::size_t used = 0;
  std::size_t p = 1;
  while (p <= last) {
    std::size_t d = next_delimiter(p);
    // "-" before a digit (-5, 2003-100), a blank before a digit (2003 100) and "--" do not end
    // the token. A doubled "--" stays doubled in the keyword text, where it is a value's
    // literal minus (the value readers undouble it), and becomes one "-" in a positional word.
    while (d < last && ((at(d) == CSWITCH && at(d + 1) == CSWITCH) || is_digit(at(d + 1)))) {
      const bool doubled = at(d) == CSWITCH && at(d + 1) == CSWITCH;
      d = next_delimiter(doubled ? d + 2 : d + 1);
    }
    if (d == p) {
      keyword = at(p) == CSWITCH;
      ++p;
      continue;
    }
    const std::string_view token(t.data() + (p - 1), d - p);
    if (keyword) {
      // The token with its leading "-".
      const std::string_view with_switch(t.data() + (p - 2), token.size() + 1);
      if (used < keywords.size()) {
        std::copy_n(with_switch.begin(), std::min(with_switch.size(), keywords.size() - used),
                    keywords.begin() + static_cast<std::ptrdiff_t>(used));
      }
      used = std::min(used + with_switch.size(), keywords.size());
      keyword = false;
    } else if (k < slot_count) {
      put_field(slots[k], undouble_minus(token));
      ++k;
    }
    p = at(d) == CSWITCH && d <= last ? d : d + 1;
  }
  return k;
}

// Refuses (ForeignArg E, the argument quoted) the first argument that the scanner would not
// carry through whole: a value cut at a single "-" before anything but a digit or "." (or at
// the end), or at a blank; a positional word split the same way or longer than its slot; an
// argument beyond the command text or the keyword text. Each argument is scanned on its own and
// what comes out is compared with what was written, so the test is the scanner itself.
// Whether one piece of an argument (an argument, or the part of one between separators) comes
// through the scanner whole: scanned on its own, what comes out is compared with what was
// written, so the test is the scanner itself.
bool comes_through_whole(std::string_view a, char separator, std::size_t slot_width,
                         std::size_t keyword_width) {
  std::string slot(slot_width, CBLANK);
  std::vector<char> keyword_text(keyword_width, CBLANK);
  const std::string one[] = {std::string(a)};
  const std::size_t words =
      tokenize(one, separator, 1, std::span<std::string>(&slot, 1), keyword_text);
  const std::string_view k(keyword_text.data(), keyword_text.size());
  const std::size_t e = itrim(k);
  if (a.size() > 1 && a[0] == CSWITCH && !is_digit(a[1]) && a[1] != CSWITCH) {
    const std::size_t eq = a.find('=');
    if (eq == std::string_view::npos || eq + 1 == a.size()) return true;  // no value to cut
    // The keyword text must start with this "-name=" and hold the whole value.
    const std::string_view head = a.substr(0, eq + 1);
    return words == 0 && k.substr(0, head.size()) == head &&
           undouble_minus(raw_value(k, head.size(), e)) == undouble_minus(a.substr(eq + 1));
  }
  const std::string word = undouble_minus(a);
  return words == 1 && e == 0 && word.size() <= slot_width && trimmed(slot) == word;
}

// Refuses (ForeignArg E, the argument quoted) the first argument that the scanner would not
// carry through whole: a value cut at a single "-" before anything but a digit or "." (or at
// the end), or at a blank; a positional word split the same way or longer than its slot; an
// argument beyond the command text or the keyword text.
void refuse_cut_arguments(std::span<const std::string> args, char separator,
                          std::size_t slot_width, std::size_t keyword_width) {
  std::size_t command_used = 0;
  std::size_t keyword_used = 0;
  for (const std::string& arg : args) {
    const std::string_view a = trimmed(arg);
    if (a.empty()) continue;
    command_used += (command_used > 0 ? 1 : 0) + a.size();
    bool whole = command_used <= FOREIGN__COMMAND;
    // The pieces between separators are tokens of their own.
    std::size_t from = 0;
    while (whole && from <= a.size()) {
      std::size_t to = separator == CBLANK ? std::string_view::npos : a.find(separator, from);
      if (to == std::string_view::npos) to = a.size();
      const std::string_view piece = a.substr(from, to - from);
      // A lone "-" is no keyword and no word: nothing of it is lost.
      if (!piece.empty() && piece != "-") {
        if (piece[0] == CSWITCH && piece.size() > 1 && !is_digit(piece[1])) {
          keyword_used += piece.size();
        }
        whole = keyword_used <= keyword_width &&
                comes_through_whole(piece, separator, slot_width, keyword_width);
      }
      from = to + 1;
    }
    if (!whole) {
      say_stop("ForeignArg", "E", "argument",
          "would be cut: write a minus sign inside a value as --#" + quoted_in_lines(a));
    }
  }
}

}  // namespace

void foreignarg(std::span<const std::string> args, char separator, int& n,
                std::span<std::string> slots, std::span<char> keywords) {
  check_count("ForeignArg", n, slots.size());
  const std::size_t slot_count = static_cast<std::size_t>(std::max(n, 0));
  const bool quiet = slot_count > 0 && trimmed(slots[0]) == "quiet";
  for (std::size_t k = 0; k < slot_count; ++k) slots[k].assign(slots[k].size(), CBLANK);
  std::fill(keywords.begin(), keywords.end(), CBLANK);

  refuse_cut_arguments(args, separator, slot_count > 0 ? slots[0].size() : FOREIGN__SLOT,
                       keywords.size());
  const std::size_t k = tokenize(args, separator, slot_count, slots, keywords);
  n = static_cast<int>(k);

  const std::string_view keyword_text = trimmed(std::string_view(keywords.data(), keywords.size()));
  if (!quiet && (k > 0 || !keyword_text.empty())) {
    say("ForeignArg", "I", "=", "========");
    for (std::size_t j = 0; j < k; ++j) {
      say("ForeignArg", "I", "Arg " + int2str(static_cast<std::int32_t>(j + 1)),
          trimmed(slots[j]));
    }
    if (!keyword_text.empty()) say("ForeignArg", "I", "key", keyword_text);
    say("ForeignArg", "I", "=", "========");
  }
}

void foreignargfind(bool is_switch, std::string_view keywords, std::string_view name,
                    std::size_t& match, std::size_t& after) {
  match = 0;
  after = 0;
  std::string_view key = trimmed(name);
  // "-", the name and "=" must fit the search field.
  key = key.substr(0, std::min(key.size(), FOREIGN__SEARCH - 2));
  std::size_t i = key.size();
  for (; i >= 1; --i) {
    std::string search(1, CSWITCH);
    search += key.substr(0, i);
    if (!is_switch) search += '=';
    const std::size_t c = find_switch(keywords, search, 0);
    if (c != std::string_view::npos) {
      match = c + 1;
      after = match + search.size();
      break;
    }
  }
  if (match == 0) return;

  // The abbreviation must not stand again as a keyword of its own.
  const std::size_t e = itrim(keywords);
  if (after > e) return;
  std::string abbreviation(1, CSWITCH);
  abbreviation += key.substr(0, i);
  const std::size_t again = find_switch(keywords, abbreviation, after - 1);
  if (again == std::string_view::npos) return;
  const std::size_t next = again + 1 + abbreviation.size();  // 1-based, just after it
  const char c = next <= keywords.size() ? keywords[next - 1] : CBLANK;
  if (c == '=' || c == CSWITCH || next > e) {
    say_stop("ForeignArgFind", "E", key.substr(0, i), "keyword abbreviation not unique");
  }
}

bool foreignargset(std::string_view keywords, std::string_view name) {
  std::size_t match = 0;
  std::size_t after = 0;
  foreignargfind(true, keywords, name, match, after);
  if (match == 0) return false;
  if (after > itrim(keywords)) return true;
  return keywords[after - 1] == CSWITCH;
}

std::size_t foreignstrarg(std::string_view keywords, std::string_view name, std::string_view def,
                          std::span<char> value) {
  const std::string v = keyword_value(keywords, name);
  return put_field(value, v.empty() ? def : v);
}

std::string foreignstrarg(std::string_view keywords, std::string_view name,
                          std::string_view def) {
  const std::string v = keyword_value(keywords, name);
  return v.empty() ? std::string(trimmed(def)) : v;
}

void foreigni4argn(std::string_view keywords, std::string_view name, std::int32_t def, int& n,
                   std::span<std::int32_t> values) {
  check_count("ForeignI4ArgN", n, values.size());
  if (n > 0) std::fill_n(values.begin(), n, def);
  const std::string v = keyword_value(keywords, name);
  if (v.empty()) {
    n = 0;
    return;
  }
  str2int(v, n, values);
}

std::int32_t foreigni4arg(std::string_view keywords, std::string_view name, std::int32_t def) {
  std::int32_t value = def;
  int n = 1;
  foreigni4argn(keywords, name, def, n, std::span<std::int32_t>(&value, 1));
  return value;
}

void foreignr8argn(std::string_view keywords, std::string_view name, double def, int& n,
                   std::span<double> values) {
  check_count("ForeignR8ArgN", n, values.size());
  if (n > 0) std::fill_n(values.begin(), n, def);
  const std::string v = keyword_value(keywords, name);
  if (v.empty()) {
    n = 0;
    return;
  }
  str2dbl(v, n, values);
}

double foreignr8arg(std::string_view keywords, std::string_view name, double def) {
  double value = def;
  int n = 1;
  foreignr8argn(keywords, name, def, n, std::span<double>(&value, 1));
  return value;
}

}  // namespace zelk
