// Stop signals: a run ended from outside (SIGTERM from a batch system's time limit or preemption,
// SIGINT from an interrupt, SIGHUP when its session ends, SIGPIPE when the reader of its output is
// gone) removes what it made and has not yet removed, writes one message line and ends with exit
// status 2, the status of an error.
//
// What must go is held in the stop table: at most OS__STOP_PATHS paths (scratch files, private
// temporary directories with whatever lies in them) of fewer than OS__STOP_PATH_MAX bytes each,
// registered before they exist (or with the signals held until they are registered) and forgotten
// once they are removed. Each entry belongs to the process that registered it: a forked child
// never removes its parent's. The handler does only what a signal handler may do: it removes this
// process's registered paths (unlink, rmdir, the entries of a directory), writes the message line
// built when it was installed ("%zelk_qorm-E-signal, stopped by SIGTERM") and ends with _exit.
// Nothing else runs, no stop hook of `say` among them: a run ended by a signal writes no
// provenance record (the record needs memory and the run's own state, which an interrupted run may
// be changing, so it cannot be written from a handler); a reader takes its absence for a failed
// run.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string_view>

namespace zelk {

// Capacity of the stop table and the room for one path (with its terminating NUL).
inline constexpr int OS__STOP_PATHS = 32;
inline constexpr std::size_t OS__STOP_PATH_MAX = 4096;

enum class StopHold {
  not_held,      // too long for the table (the system refuses such a path anyway)
  added,         // registered by this call
  already_held,  // registered before, by this process
};

// Registers `path` (trimmed) for removal at a stop of this process. When the table is full, the
// entries whose path no longer exists (removed or renamed by their maker) and those inherited
// from a parent process make room; a table full of this process's existing paths stops the run
// (a warning naming the path, then "stop_table" E "full" naming OS__STOP_PATHS).
StopHold stop_table_add(std::string_view path);

// Forgets `path`: it was removed, or it is no longer this run's to remove.
void stop_table_forget(std::string_view path);

// Removes every path this process registered (a directory with the entries inside it) and forgets
// them: the end of a stop, after every handle was released.
void stop_table_remove_all();

// True when `path` is registered by this process (tests and checks).
bool stop_table_holds(std::string_view path);

// The stop signals, in the order of their messages.
inline constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};

// Installs the handler of the stop signals for program `routine` and builds its message lines now
// (with say_format, so that they take the form and width of every other line). A signal that the
// process was started with ignored (SIGINT in a background job, SIGPIPE under some runners) stays
// ignored. A signal that reaches another thread is passed on to the main thread, which runs the
// stop, so that no other code of the main thread runs beside the removal.
void stop_signals_install(std::string_view routine);

// Holds the stop signals off from the moment a stop of `say` begins, by putting a step in front
// of the stop hook installed now: a run that is already ending (writing its provenance record,
// releasing its files) ends as it began, with its own message and status. Call after every other
// stop hook is in place.
void stop_signals_hold_during_stops();

// Holds the stop signals off (in this thread) for its life, so that making a thing and
// registering it happen as one step; a signal that came meanwhile is handled when it ends.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace zelk
