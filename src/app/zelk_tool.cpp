#include "app/zelk_tool.h"

#include <array>
#include <cstdio>

#include "orbit/orbit_table.h"
#include "os/os_hooks.h"
#include "support/messages.h"
#include "support/number_parse.h"
#include "support/text.h"
#include "time/time_text.h"

namespace zelk {
namespace {

constexpr std::string_view ROUTINE = "zelk_tool";
constexpr std::string_view TIME_MS_TEMPLATE = "YYYY_DOY_hhmmssfff";

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A time given as YYYY_DOY_hhmmss or YYYY_DOY_hhmmssfff.
time2 read_time(std::string_view text) {
  text = trimmed(text);
  return time2split(text.size() >= TIME_MS_TEMPLATE.size() ? TIME_MS_TEMPLATE : "ZELK", text);
}

double read_number(std::string_view text, std::string_view what) {
  std::array<double, 2> x{};
  int n = 2;
  str2dbl(text, n, x);
  if (n != 1) say(ROUTINE, "E", what, "not a number: " + std::string(text));
  return x[0];
}

int tool_orbit(std::span<const std::string> args, std::ostream& out) {
  if (args.size() != 2) say(ROUTINE, "E", "orbit", "usage: zelk_tool orbit TIME");
  time2 t = read_time(args[1]);
  std::int32_t iorbit = 0;
  double forbit = 0.0;
  zelk_orbit2(t, iorbit, forbit);
  out << "orbit " << iorbit << "\n" << "fraction " << fixed(forbit, 9) << "\n";
  return 0;
}

int tool_time(std::span<const std::string> args, std::ostream& out) {
  if (args.size() != 2 && args.size() != 3) {
    say(ROUTINE, "E", "time", "usage: zelk_tool time ORBIT [FRACTION]");
  }
  double orbit = read_number(args[1], "orbit");
  if (orbit != static_cast<double>(static_cast<std::int32_t>(orbit))) {
    say(ROUTINE, "E", "orbit", "the orbit number must be a whole number");
  }
  double fraction = args.size() == 3 ? read_number(args[2], "fraction") : 0.0;
  time2 t;
  zelk_orbit_time2(static_cast<std::int32_t>(orbit), fraction, t);
  out << "time " << ctime2str(TIME_MS_TEMPLATE, t) << "\n";
  return 0;
}

}  // namespace

std::string zelk_tool_usage() {
  return "usage: zelk_tool SUBCOMMAND ARGUMENTS\n"
         "  orbit TIME                 orbit number and fraction of a time\n"
         "  time ORBIT [FRACTION]      time of an orbit position\n"
         "TIME is YYYY_DOY_hhmmss or YYYY_DOY_hhmmssfff.\n";
}

int zelk_tool_run(std::span<const std::string> args, std::ostream& out) {
  SayHooks hooks;
  hooks.local_time = time_local_text;
  say_install_hooks(hooks);
  os_install_message_hooks();
  if (args.empty()) {
    out << zelk_tool_usage();
    return 2;
  }
  const std::string& command = args[0];
  if (command == "orbit") return tool_orbit(args, out);
  if (command == "time") return tool_time(args, out);
  out << zelk_tool_usage();
  return 2;
}

}  // namespace zelk
