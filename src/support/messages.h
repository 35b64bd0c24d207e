// Messages: every progress report, warning and error of the system goes through `say`.
//
// A message line is "%routine-severity-status, text", cut at column 80 (the line width, a
// process setting: programs whose lines carry long paths write them whole). The severity letters
// "WSEIF" map to exit statuses 0..4; E and F (and any status word starting with "STOP") end the
// process after every open file has been released. Nothing here fails: over-long texts are cut.
//
// The support layer knows nothing of files or clocks, so the two services a message may need
// from higher layers (shortening a "#file" status with logical names put back, and the local time
// for a "<format>" status) and the release of open files before a stop are hooks that the program
// installs at start. Without hooks a file name is shown as given, a time stamp is shown as the
// format text, and nothing is released.
#pragma once

#include <string>
#include <string_view>

namespace zelk {

// Exit status of a severity letter: W 0, S 1, E 2, I 3, F 4; blank or unknown counts as S.
int say_exit_status(std::string_view severity);

// True when a message with this severity and status ends the process.
bool say_stops(std::string_view severity, std::string_view status);

// Writes the message lines of one message to standard output (or the capture sink below) and,
// for a stopping message, releases every open file and ends the process with its exit status.
void say(std::string_view routine, std::string_view severity, std::string_view status,
         std::string_view message);

// A message that ends the process: severity E or F, or a status word starting with "STOP"
// (REQUIRES: say_stops(severity, status)). Writes and stops exactly as `say` does; the form a
// caller uses where the code after the call assumes it is never reached.
[[noreturn]] void say_stop(std::string_view routine, std::string_view severity,
                           std::string_view status, std::string_view message);

// Reports a FITS library failure: the library's whole error-message stack, then a closing line
// with the caller's routine and severity (E or F stop here).
void say_fts(std::string_view routine, std::string_view severity, int fits_status);

// The lines `say` would write for a message, without writing them or stopping. Used by `say`
// itself and by tests.
std::string say_format(std::string_view routine, std::string_view severity,
                       std::string_view status, std::string_view message);

// Stops the program after an allocation failed (std::bad_alloc caught at the top of a program):
// writes "%routine-E-memory, not enough memory" (routine cut to fit the line) without allocating,
// flushes standard output, releases every open file and ends with exit status 2.
[[noreturn]] void say_stop_no_memory(std::string_view routine) noexcept;

// Stops the program after any other exception reached its top: "%routine-E-exception, " and the
// exception's text, then as a stopping `say` (exit status 2). Falls back to the out-of-memory
// stop when even the message cannot be built.
[[noreturn]] void say_stop_exception(std::string_view routine, const char* what) noexcept;

struct SayHooks {
  // Shortened form of a file name with logical names put back (a "#file" status).
  std::string (*shorten_file)(std::string_view path) = nullptr;
  // Current local date and time written in a time template (a "<format>" status).
  std::string (*local_time)(std::string_view format) = nullptr;
  // Releases every open file (called before a stop).
  void (*close_all)() = nullptr;
  // Called once by the first stop, before open files are released: the exit status and the
  // last line the stopping message wrote (without its newline; empty when it wrote none). The
  // hook is removed before it runs, so a stop inside it does not call it again.
  void (*before_stop)(int exit_status, std::string_view last_line) = nullptr;
};

// Installs the services of higher layers; returns the previous set.
SayHooks say_install_hooks(const SayHooks& hooks);

// Sets the width at which message lines are cut, in columns, for the whole process: 80 unless
// set (zelk_qorm's lines); 0 (or below) writes every line whole. Set once at the start of a
// program, before other threads write messages. Returns the previous width.
int say_set_line_width(int columns);

// Sends message lines to `sink` instead of standard output while it is not null (tests).
// Returns the previous sink.
std::string* say_capture(std::string* sink);

// Owns a capture: the message lines written while it lives are appended to `text`; the previous
// sink is restored when it ends.
class SayCapture {
 public:
  SayCapture() : previous_(say_capture(&text)) {}
  ~SayCapture() { say_capture(previous_); }
  SayCapture(const SayCapture&) = delete;
  SayCapture& operator=(const SayCapture&) = delete;
  std::string text;

 private:
  std::string* previous_;
};

}  // namespace zelk
