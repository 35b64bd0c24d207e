/*
 * Builds unique names from the clock, a random generator and, for private_tag, the process id and
 * a call counter. The generator and the counter are static, so they carry over from call to call.
 * unique_name and private_tag both draw on unique_part.
 */
#include "os/unique_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <random>

#include "os/file_name_parts.h"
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
  // r is below 1, but r * 1e8 can round up to 100000000, which has nine digits.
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
  // isetfilespec overwrites the current file-name parts, so they are saved here and put back
  // before returning.
  FileSpecParts saved;
  ifilestructure(0, saved);
  isetfilespec(templ);
  std::string type = getfilespec(5, 5);
  // A type of "." alone means the name has none, and no dot is added.
  std::string out = getfilespec(1, 4) + u + (type == "." ? std::string() : type);
  ifilestructure(1, saved);
  return out;
}

int iuniquename(std::string_view templ, std::span<char> result) {
  return static_cast<int>(put_field(result, unique_name(templ)));
}

std::string private_tag() {
  static unsigned long counter = 0;
  ++counter;
  return std::to_string(static_cast<long>(getpid())) + "_" + std::to_string(counter) + "_" +
         unique_part();
}

int create_private_file(const std::string& path) {
  return ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

}  // namespace zelk
