/*
 * Builds prefixed message lines, writes them to stdout or into a capture string, and ends the
 * process when the severity or status demands it. say formats through say_format, delivers the
 * text, then asks say_stops; a stopping message flushes stdout, runs the before_stop hook, then
 * close_all, and exits with the status of its severity. say_stop, say_fts and say_stop_exception
 * report through say, while say_stop_no_memory repeats the same ending from a fixed buffer. Hooks,
 * capture target and line width are process-wide, and each setter returns the previous value so a
 * caller can restore it.
 */
#include "support/messages.h"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <fitsio.h>

namespace zelk {
namespace {

constexpr std::size_t SAY__LINE = 80;
// The column after which lines are cut; npos when they are written whole.
std::atomic<std::size_t> LINE_WIDTH{SAY__LINE};
// The order matters: a letter's index here is its exit status.
constexpr std::string_view SEVERITIES = "WSEIF";

// Process-wide: every module reports through say, and the program installs its hooks (time
// text, file names shortened, stop clean-up) and a test its capture once for all of them.
SayHooks HOOKS;
std::string* CAPTURE = nullptr;

std::string_view trimmed(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\0')) --n;
  return s.substr(0, n);
}

bool blank(std::string_view s) { return trimmed(s).empty(); }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Falls back to S for an empty or unknown severity, so the lookup in say_exit_status always finds
// its letter.
char severity_letter(std::string_view severity) {
  if (severity.empty()) return 'S';
  char c = upper(severity[0]);
  return SEVERITIES.find(c) == std::string_view::npos ? 'S' : c;
}

// The stop hook runs at most once: it is taken out before it is called.
void run_before_stop(int exit_status, std::string_view last_line) {
  // A hook that itself reports a stopping message finds no hook the second time and goes on to
  // exit instead of recursing.
  void (*hook)(int, std::string_view) = HOOKS.before_stop;
  HOOKS.before_stop = nullptr;
  if (hook) hook(exit_status, last_line);
}

// The last line of message lines ("a\nb\n" gives "b"), empty for none.
std::string_view last_line_of(std::string_view lines) {
  if (lines.empty()) return lines;
  lines.remove_suffix(1);
  const std::size_t newline = lines.rfind('\n');
  return newline == std::string_view::npos ? lines : lines.substr(newline + 1);
}

// At width 80 a line of 78 characters takes 2 more and drops the rest. With npos as the width
// nothing is cut.
void append_cut(std::string& line, std::string_view text) {
  const std::size_t width = LINE_WIDTH.load(std::memory_order_relaxed);
  if (line.size() >= width) return;
  line.append(text.substr(0, width - line.size()));
}

}  // namespace

// W gives 0, S 1, E 2, I 3 and F 4; an unknown letter counts as S and gives 1.
int say_exit_status(std::string_view severity) {
  return static_cast<int>(SEVERITIES.find(severity_letter(severity)));
}

bool say_stops(std::string_view severity, std::string_view status) {
  char c = severity_letter(severity);
  if (c == 'E' || c == 'F') return true;
  // Any status that begins with "stop", in either case, also stops, whatever the severity.
  if (status.size() >= 4) {
    return upper(status[0]) == 'S' && upper(status[1]) == 'T' && upper(status[2]) == 'O' &&
           upper(status[3]) == 'P';
  }
  return false;
}

std::string say_format(std::string_view routine, std::string_view severity,
                       std::string_view status, std::string_view message) {
  std::string prefix = "%";
  routine = trimmed(routine);
  severity = trimmed(severity);
  status = trimmed(status);
  if (!routine.empty()) {
    append_cut(prefix, routine);
    append_cut(prefix, "-");
  }
  // Once the prefix fills the line, later parts are skipped, and with them the calls to the file
  // and time hooks.
  const std::size_t width = LINE_WIDTH.load(std::memory_order_relaxed);
  if (!severity.empty() && prefix.size() < width) {
    append_cut(prefix, severity);
    append_cut(prefix, "-");
  }
  if (!status.empty() && prefix.size() < width) {
    if (status[0] == '#') {
      std::string_view file = status.substr(1);
      if (HOOKS.shorten_file) {
        append_cut(prefix, HOOKS.shorten_file(file));
      } else {
        append_cut(prefix, file);
      }
    } else if (status.size() >= 2 && status.front() == '<' && status.back() == '>') {
      std::string_view format = status.substr(1, status.size() - 2);
      if (format == "time") format = "YYYY/MN/DD hh:mm:ss";
      std::string stamp = HOOKS.local_time ? HOOKS.local_time(format) : std::string(format);
      // The stamp takes exactly the width of its template.
      stamp.resize(format.size(), ' ');
      append_cut(prefix, stamp);
    } else {
      append_cut(prefix, status);
    }
    append_cut(prefix, ",");
  }
  // Only "%" is left when routine, severity and status are all blank; the pieces are then written
  // without a prefix.
  bool bare = prefix.size() == 1;
  if (!bare) append_cut(prefix, " ");

  std::string out;
  std::string_view text = trimmed(message);
  std::size_t start = 0;
  // Each "#" starts a new line: routine R, severity I, status s and message "a#b" give "%R-I-s, a"
  // and "-R-I-s, b". Empty pieces print nothing, and a blank message yields no lines at all.
  while (start <= text.size() && !text.empty()) {
    std::size_t hash = text.find('#', start);
    std::size_t end = hash == std::string_view::npos ? text.size() : hash;
    std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      std::string line = bare ? std::string() : prefix;
      append_cut(line, piece);
      line = std::string(trimmed(line));
      out += line;
      out += '\n';
    }
    // Runs after an empty piece too, so a message that begins with "#" has "-" on its first
    // printed line.
    prefix[0] = '-';
    if (bare) {
      // With no prefix at all, later pieces start in column 1 as well.
    }
    if (hash == std::string_view::npos) break;
    start = hash + 1;
  }
  return out;
}

void say(std::string_view routine, std::string_view severity, std::string_view status,
         std::string_view message) {
  std::string lines = say_format(routine, severity, status, message);
  if (CAPTURE) {
    *CAPTURE += lines;
  } else if (!lines.empty()) {
    std::fwrite(lines.data(), 1, lines.size(), stdout);
  }
  // Tested even when nothing was printed, so a blank message with severity E still ends the
  // program.
  if (say_stops(severity, status)) {
    std::fflush(stdout);
    run_before_stop(say_exit_status(severity), last_line_of(lines));
    if (HOOKS.close_all) HOOKS.close_all();
    std::exit(say_exit_status(severity));
  }
}

void say_stop(std::string_view routine, std::string_view severity, std::string_view status,
              std::string_view message) {
  assert(say_stops(severity, status));
  say(routine, severity, status, message);
  // Reached only when the message does not stop (a caller's mistake): end as a stop would.
  std::fflush(stdout);
  // Formatted again only to give the hook its last line; nothing is printed a second time.
  const std::string lines = say_format(routine, severity, status, message);
  run_before_stop(say_exit_status(severity), last_line_of(lines));
  if (HOOKS.close_all) HOOKS.close_all();
  std::exit(say_exit_status(severity));
}

void say_fts(std::string_view routine, std::string_view severity, int fits_status) {
  say("say_fts", "I", "<time>", ".#.#error code " + std::to_string(fits_status));
  char text[FLEN_ERRMSG];
  // CFITSIO removes each message as it returns it and gives 0 when none is left, so the loop
  // empties the stack.
  while (fits_read_errmsg(text) != 0 && !blank(text)) {
    say("", "", "... fts", text);
  }
  // The caller's severity is applied last, so a stop comes after the whole stack is out.
  say(routine, severity, "fts", "end of error stack");
}

void say_stop_no_memory(std::string_view routine) noexcept {
  char line[SAY__LINE + 2];
  // The fixed text has 29 characters and sizeof counts its terminator, so room is 80 - 30 + 1 =
  // 51. A routine name cut to 51 fills exactly 80 columns, and the 2 extra bytes of the buffer
  // hold the newline and the terminator.
  const int room = static_cast<int>(SAY__LINE) - static_cast<int>(sizeof "%-E-memory, not enough memory") + 1;
  const int n = routine.size() < static_cast<std::size_t>(room) ? static_cast<int>(routine.size()) : room;
  std::snprintf(line, sizeof line, "%%%.*s-E-memory, not enough memory\n", n, routine.data());
  // Captured output is skipped here, because appending to the string could need memory.
  if (CAPTURE == nullptr) std::fputs(line, stdout);
  std::fflush(stdout);
  std::string_view written(line);
  written.remove_suffix(1);
  run_before_stop(say_exit_status("E"), written);
  if (HOOKS.close_all) HOOKS.close_all();
  std::exit(say_exit_status("E"));
}

void say_stop_exception(std::string_view routine, const char* what) noexcept {
  // Formatting allocates and may throw; the exception is swallowed so that control reaches the
  // ending that builds its line without the heap.
  try {
    say_stop(routine, "E", "exception", what != nullptr ? what : "unknown exception");
  } catch (...) {
  }
  say_stop_no_memory(routine);
}

// Replaces the whole set, which also arms before_stop again. HOOKS and CAPTURE are not atomic, so
// change them while no other thread is reporting.
SayHooks say_install_hooks(const SayHooks& hooks) {
  SayHooks old = HOOKS;
  HOOKS = hooks;
  return old;
}

// Zero or a negative count turns cutting off, and that state is returned as 0, so the result can
// be passed back to restore it.
int say_set_line_width(int columns) {
  const std::size_t width = columns > 0 ? static_cast<std::size_t>(columns) : std::string::npos;
  const std::size_t old = LINE_WIDTH.exchange(width, std::memory_order_relaxed);
  return old == std::string::npos ? 0 : static_cast<int>(old);
}

// The sink is not owned and must outlive its use here; null sends messages to stdout again.
std::string* say_capture(std::string* sink) {
  std::string* old = CAPTURE;
  CAPTURE = sink;
  return old;
}

}  // namespace zelk
