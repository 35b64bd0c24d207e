/*
 * Builds names that are hard to repeat, creates private files under them and reads the process id
 * back out of such names. The makers and the parsers share one layout: fields joined by "_", with
 * a unique part of OS__UNIQUE_LEN digits, so a change to either side must be matched in the other.
 * File creation works together with the stop table, which learns of a path before the file exists.
 */
#include "os/unique_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <random>

#include "os/file_name_parts.h"
#include "os/stop_signals.h"
#include "support/text.h"
#include "time/time_text.h"

namespace zelk {
namespace {

std::mt19937& generator() {
  static std::mt19937 gen(static_cast<std::mt19937::result_type>(getpid()));
  return gen;
}

}  // namespace

std::string unique_part() {
  std::string s = ctime2system("hhmmss");
  s.resize(6, '0');
  double r = std::generate_canonical<double, 53>(generator());
  long long n = std::llround(r * 1e8);
  // Rounding can reach 100000000: r = 0.999999996 gives 99999999.6, which rounds up to nine
  // digits. The cap keeps n within the eight that the loop writes.
  if (n > 99999999) n = 99999999;
  for (long long p = 10000000; p > 0; p /= 10) s += d2c(n / p);
  return s;
}

std::string unique_name(std::string_view templ) {
  templ = trimmed(templ);
  std::string u = unique_part();
  std::size_t q = templ.find('?');
  if (q != std::string_view::npos) {
    return std::string(templ.substr(0, q)) + u + std::string(templ.substr(q + 1));
  }
  // Splitting the template overwrites the current file-name parts, so they are saved here and put
  // back before returning.
  FileSpecParts saved;
  ifilestructure(0, saved);
  isetfilespec(templ);
  std::string type = getfilespec(5, 5);
  std::string out = getfilespec(1, 4) + u + (type == "." ? std::string() : type);
  ifilestructure(1, saved);
  return out;
}

int iuniquename(std::string_view templ, std::span<char> result) {
  return static_cast<int>(put_field(result, unique_name(templ)));
}

std::string private_tag() {
  // Process-wide: tags must differ within the process, whichever module asks.
  static unsigned long counter = 0;
  ++counter;
  return std::to_string(static_cast<long>(getpid())) + "_" + std::to_string(counter) + "_" +
         unique_part();
}

int create_private_file(const std::string& path) {
  const StopHold hold = stop_table_add(path);
  const int fd =
      ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  // Only an entry added by this call is withdrawn. One already held may stand for a file this
  // process made earlier, which must still go at a stop.
  if (fd < 0 && hold == StopHold::added) {
    // Nothing was made: what stands under the name (if anything) is not this call's.
    const int err = errno;
    stop_table_forget(path);
    errno = err;
  }
  return fd;
}

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// A process id: 1 to 9 digits, no leading zero.
long pid_field(std::string_view s) {
  // Nine digits at most keep the sum below 10^9, so it cannot overflow a 32-bit long.
  if (s.empty() || s.size() > 9 || s[0] == '0') return -1;
  long pid = 0;
  for (char c : s) {
    if (!digit(c)) return -1;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

bool unique_field(std::string_view s) {
  if (s.size() != OS__UNIQUE_LEN) return false;
  for (char c : s) {
    if (!digit(c)) return false;
  }
  return true;
}

// prefix (no digits) + pid "_" counter "_" unique + rest
long private_tag_pid(std::string_view name) {
  // "LNXfind1234_7_10203012345678.tmp" gives at = 7, a = 11, b = 13, hence pid 1234. Underscores
  // in the prefix do no harm, as the search for "_" starts at the first digit.
  std::size_t at = 0;
  while (at < name.size() && !digit(name[at])) ++at;
  if (at == name.size()) return -1;
  const std::size_t a = name.find('_', at);
  if (a == std::string_view::npos) return -1;
  const std::size_t b = name.find('_', a + 1);
  if (b == std::string_view::npos) return -1;
  const std::string_view counter = name.substr(a + 1, b - a - 1);
  if (counter.empty() || counter.find_first_not_of("0123456789") != std::string_view::npos ||
      !unique_field(name.substr(b + 1, OS__UNIQUE_LEN))) {
    return -1;
  }
  return pid_field(name.substr(at, a - at));
}

// stem "_" pid "_" unique "." type
long unique_suffix_pid(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return -1;
  const std::string_view head = name.substr(0, dot);
  const std::size_t u = head.rfind('_');
  if (u == std::string_view::npos || !unique_field(head.substr(u + 1))) return -1;
  // With u = 0 the start position wraps round to npos and the whole head is searched; the next
  // line rejects that case.
  const std::size_t p = head.rfind('_', u - 1);
  if (u == 0 || p == std::string_view::npos || p == 0) return -1;
  return pid_field(head.substr(p + 1, u - p - 1));
}

}  // namespace

long scratch_name_pid(std::string_view name) {
  const long pid = private_tag_pid(name);
  // pid_field refuses a leading zero, so a result is either positive or -1.
  return pid > 0 ? pid : unique_suffix_pid(name);
}

}  // namespace zelk
