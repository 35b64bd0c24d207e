/*
 * Looks up environment variables as directory names and turns paths back into those names for
 * messages. Single lookups ask getenv each time, while the enumeration and logical_prefix() work
 * from a process-wide table of the variables whose value begins with "/". That table is read on
 * first use, and read again at each use for as long as it is empty. Later changes to the
 * environment reach the lookups but not a filled table, until it is reset.
 */
#include "os/logical_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/text.h"

extern char** environ;

namespace zelk {
namespace {

constexpr std::string_view NEXT_NAME = "#next_name#";

std::string_view record_view(const std::array<char, OS__LOGICAL_LEN>& rec) {
  return trimmed(std::string_view(rec.data(), rec.size()));
}

// Reads the path-valued variables straight from the process environment.
void load(LogicalNames& t) {
  t.ISET = 0;
  t.ILAST = 0;
  t.loaded = true;
  if (environ == nullptr) return;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::size_t eq = entry.find('=');
    // Entries without "=" or with nothing before it have no usable name.
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string_view value = entry.substr(eq + 1);
    if (value.empty() || value[0] != '/') continue;
    if (t.ISET >= OS__LOGICALS) {
      std::fputs("iGetLogical, not all env vars processed\n", stdout);
      // Going on instead of stopping prints the message once for each variable that finds no
      // place.
      continue;
    }
    put_field(t.CSET[t.ISET], entry);
    ++t.ISET;
  }
}

}  // namespace

// Process-wide: the logical names stand for the process's environment, which every module
// translates its paths through and every message shortens them back with.
LogicalNames& logical_names() {
  static LogicalNames table;
  return table;
}

void logical_names_reset() { logical_names() = LogicalNames{}; }

int igetlogical_next(std::span<char> name, std::span<char> value) {
  LogicalNames& t = logical_names();
  if (!t.loaded || t.ISET == 0) load(t);
  // With two records, two calls deliver them, the third returns 0 and rewinds, and the fourth
  // delivers the first again.
  if (t.ILAST >= t.ISET) {
    t.ILAST = 0;
    put_field(name, "");
    put_field(value, "");
    return 0;
  }
  std::string_view rec = record_view(t.CSET[t.ILAST]);
  ++t.ILAST;
  std::size_t eq = rec.find('=');
  put_field(name, "$" + std::string(rec.substr(0, eq)));
  return static_cast<int>(put_field(value, rec.substr(eq + 1)));
}

int igetlogical(std::string_view name, std::span<char> value) {
  name = trimmed(name);
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  if (name.empty()) {
    put_field(value, "");
    return 0;
  }
  if (name == NEXT_NAME) {
    std::array<char, OS__LOGICAL_LEN> discard{};
    // This shares ILAST with direct calls of igetlogical_next, so mixing the two advances one
    // common position.
    return igetlogical_next(discard, value);
  }
  if (name.front() == '$') name.remove_prefix(1);
  std::string key(name);
  // A lone "$" leaves an empty key, which is answered as undefined.
  const char* v = key.empty() ? nullptr : std::getenv(key.c_str());
  return static_cast<int>(put_field(value, v ? std::string_view(v) : std::string_view()));
}

std::string getlogical(std::string_view name) {
  name = trimmed(name);
  if (!name.empty() && name.front() == '$') name.remove_prefix(1);
  // The enumeration name gives an empty text here, so this function never moves the read position.
  if (name.empty() || name == NEXT_NAME) return {};
  std::string key(name);
  const char* v = std::getenv(key.c_str());
  return v ? std::string(trimmed(v)) : std::string();
}

int isetlogical(std::string_view, std::string_view) { return 0; }
int ideletelogical(std::string_view) { return 0; }
int isetsymbol(std::string_view, std::string_view) { return 0; }
int ideletesymbol(std::string_view) { return 0; }
int igetsymbol(std::string_view, std::span<char> value) {
  put_field(value, "");
  return 0;
}

LogicalPrefix logical_prefix(std::string_view path) {
  path = trimmed(path);
  LogicalNames& t = logical_names();
  if (!t.loaded || t.ISET == 0) load(t);
  LogicalPrefix best;
  for (int i = 0; i < t.ISET; ++i) {
    std::string_view rec = record_view(t.CSET[i]);
    std::size_t eq = rec.find('=');
    std::string_view v = rec.substr(eq + 1);
    std::size_t e = v.size();
    // A candidate must be strictly longer than the best so far. With A=/data and B=/data/frames,
    // the path /data/frames/x gives B and length 12, whichever was read first.
    if (e == 0 || e <= best.length || path.size() < e || path.substr(0, e) != v) continue;
    // Only a whole leading directory counts: /data must not claim /database.
    bool boundary = path.size() == e || path[e] == '/' || v.back() == '/';
    if (!boundary) continue;
    best.length = e;
    best.name = std::string(rec.substr(0, eq));
  }
  return best;
}

std::string chidelogical(std::string_view path) {
  path = trimmed(path);
  const LogicalPrefix best = logical_prefix(path);
  if (best.length == 0) return std::string(path);
  std::string_view rest = path.substr(best.length);
  // The separator is dropped because one is added below: /data/x becomes $A/x whether A is /data
  // or /data/. A path equal to the value becomes $A/.
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::string out = "$";
  out += best.name;
  out += '/';
  out += rest;
  return out;
}

int ihidelogical(std::string_view path, std::span<char> out) {
  return static_cast<int>(put_field(out, chidelogical(path)));
}

}  // namespace zelk
