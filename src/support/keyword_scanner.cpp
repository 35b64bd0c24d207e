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

// The value text of keyword `name`: from after "name=" up to the next "-" that is not followed
// by a digit or ".", or to the end of the keyword text. Empty when absent or not given.
std::string_view keyword_value(std::string_view keywords, std::string_view name) {
  std::size_t match = 0;
  std::size_t q = 0;
  foreignargfind(false, keywords, name, match, q);
  if (match == 0) return {};
  const std::size_t e = itrim(keywords);
  if (q > e) return {};
  // 0-based from here: the value is keywords[q - 1, end).
  std::size_t end = keywords.find(CSWITCH, q - 1);
  while (end != std::string_view::npos && end + 1 < e &&
         kValueDigits.find(keywords[end + 1]) != std::string_view::npos) {
    end = keywords.find(CSWITCH, end + 1);
  }
  if (end == std::string_view::npos || end > e) end = e;
  return keywords.substr(q - 1, end - (q - 1));
}

void check_count(const char* routine, int n, std::size_t size) {
  if (n > static_cast<int>(size)) {
    say(routine, "E", "count", "asks for " + int2str(n) + " values, room for " +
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

void foreignarg(std::span<const std::string> args, char separator, int& n,
                std::span<std::string> slots, std::span<char> keywords) {
  check_count("ForeignArg", n, slots.size());
  const std::size_t slot_count = static_cast<std::size_t>(std::max(n, 0));
  const bool quiet = slot_count > 0 && trimmed(slots[0]) == "quiet";
  for (std::size_t k = 0; k < slot_count; ++k) slots[k].assign(slots[k].size(), CBLANK);
  std::fill(keywords.begin(), keywords.end(), CBLANK);

  std::string t(FOREIGN__COMMAND, CBLANK);
  int length = 0;
  if (iosgetforeign(args, length, t) == 0) {
    n = 0;
    return;
  }
  std::size_t last = static_cast<std::size_t>(length);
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
    // the token; "--" stands for one "-".
    while (d < last && ((at(d) == CSWITCH && at(d + 1) == CSWITCH) || is_digit(at(d + 1)))) {
      if (at(d) == CSWITCH && at(d + 1) == CSWITCH) {
        t.erase(d, 1);
        t.push_back(CBLANK);
        --last;
      }
      d = next_delimiter(d + 1);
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
      put_field(slots[k], token);
      ++k;
    }
    p = at(d) == CSWITCH && d <= last ? d : d + 1;
  }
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
    const std::size_t c = locfirst(search, keywords);
    if (c > 0) {
      match = c;
      after = c + search.size();
      break;
    }
  }
  if (match == 0) return;

  // The abbreviation must not stand again as a keyword of its own.
  const std::size_t e = itrim(keywords);
  if (after > e) return;
  std::string abbreviation(1, CSWITCH);
  abbreviation += key.substr(0, i);
  const std::size_t again = locfirst(abbreviation, keywords.substr(after - 1));
  if (again == 0) return;
  const std::size_t next = after - 1 + again + abbreviation.size();  // 1-based, just after it
  const char c = next <= keywords.size() ? keywords[next - 1] : CBLANK;
  if (c == '=' || c == CSWITCH || next > e) {
    say("ForeignArgFind", "E", key.substr(0, i), "keyword abbreviation not unique");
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
  const std::string_view v = keyword_value(keywords, name);
  return put_field(value, v.empty() ? def : v);
}

std::string foreignstrarg(std::string_view keywords, std::string_view name,
                          std::string_view def) {
  const std::string_view v = keyword_value(keywords, name);
  return std::string(v.empty() ? trimmed(def) : v);
}

void foreigni4argn(std::string_view keywords, std::string_view name, std::int32_t def, int& n,
                   std::span<std::int32_t> values) {
  check_count("ForeignI4ArgN", n, values.size());
  if (n > 0) std::fill_n(values.begin(), n, def);
  const std::string_view v = keyword_value(keywords, name);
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
  const std::string_view v = keyword_value(keywords, name);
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
