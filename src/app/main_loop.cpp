#include "app/main_loop.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "frame/frame_list.h"
#include "frame/frame_reader.h"
#include "orbit/orbit_table.h"
#include "os/file_name_parts.h"
#include "os/handle_pool.h"
#include "os/logical_names.h"
#include "os/open_file.h"
#include "os/os_hooks.h"
#include "os/private_temp_dir.h"
#include "os/stop_signals.h"
#include "support/messages.h"
#include "support/missing_values.h"
#include "support/number_format.h"
#include "support/rounding.h"
#include "support/text.h"
#include "time/time_text.h"

namespace zelk {
namespace {

// NIC read mode and frame capacity handed to the frame reader (1272 x 256 values).
constexpr int FRM__NIC_MODE = OPEN__NAMED | OPEN__ONCE | OPEN__ASGIVEN | OPEN__QUIET;
constexpr int FRM__CAPACITY = 1272 * 256;

// Orbit number plus fraction of a time, rounded to the nearest orbit.
std::int32_t nearest_orbit(OrbitTable& orbits, const time2& t) {
  std::int32_t iorbit = 0;
  double forbit = 0.0;
  orbits.zelk_orbit2(t, iorbit, forbit);
  return nint(iorbit + forbit);
}

time2 orbit_time(OrbitTable& orbits, std::int32_t orbit, double fraction) {
  time2 t;
  orbits.zelk_orbit_time2(orbit, fraction, t);
  return t;
}

std::string zelk_text(const time2& t) { return ctime2str("ZELK", t); }

// The run options the loop reads from the command line.
struct LoopOptions {
  std::int32_t silent = 0;  // 0..3: less information for a higher value
  std::int32_t SDARK = -1;  // dark-current keyword choice
  std::int32_t brk = -1;    // make the map after this many frames (-1: the whole list)
  bool onesky = false;      // one map for the whole time range instead of one per orbit
  bool digsource = false;   // how the frame list is made (see zelk_frm_getlist)
  bool onthefly = false;    // camera 3 mode 1: the orbital pattern named by each frame is used
};

LoopOptions read_loop_options(const RunSettings& s) {
  const std::string_view carg = s.CARG;
  LoopOptions o;
  o.silent = foreigni4arg(carg, "silent", 0);
  o.SDARK = foreigni4arg(carg, "sdark", -1);
  o.brk = foreigni4arg(carg, "break", -1);
  o.onesky = foreignargset(carg, "onesky");
  o.digsource = foreignargset(carg, "digsource");
  o.onthefly = s.camera == 3 && s.mode == 1 && !foreignargset(carg, "skip_onthefly");
  return o;
}

// First and last orbit of the run (one pass, ibeg == iend, with onesky).
struct OrbitRange {
  std::int32_t ibeg = 0, iend = 0;
};

OrbitRange orbit_range(OrbitTable& orbits, const RunSettings& s, bool onesky) {
  OrbitRange r;
  r.ibeg = nearest_orbit(orbits, s.TBEG);
  r.iend = r.ibeg;
  if (!onesky) {
    r.iend = nearest_orbit(orbits, s.TEND) - 1;
    if (r.iend < r.ibeg) r.iend = r.ibeg;
  }
  return r;
}

void announce_run(const RunSettings& s, const LoopOptions& o, const OrbitRange& r) {
  std::string text;
  if (o.onesky) {
    text = zelk_text(s.TBEG) + "-" + zelk_text(s.TEND);
  } else if (r.ibeg == r.iend) {
    text = "orbit " + int2str(r.ibeg);
  } else {
    text = "orbits " + int2str(r.ibeg) + " - " + int2str(r.iend);
  }
  text += ", camera " + int2str(s.camera) + ", mode " + int2str(s.mode);
  text += "#read from " + chidelogical(s.source) + (o.digsource ? " (digging)" : "");
  text += "#write to  " + chidelogical(s.destination);
  if (itrim(s.CVAR[1]) > 0) text += "#pattern " + chidelogical(s.CVAR[1]);
  if (s.camera == 3 && s.mode == 1 && !o.onthefly) text += "#on-the-fly pattern not used";
  say(CSAY, "I", "do", text);
}

// The time windows of one pass: the extended window whose frames are listed and the limited
// window handed to the map set-up. With onesky both are the run's range.
struct OrbitWindow {
  time2 tlowext, thighext, tlowltd, thighltd;
};

OrbitWindow orbit_window(OrbitTable& orbits, const RunSettings& s, bool onesky,
                         std::int32_t orbit) {
  if (onesky) return {s.TBEG, s.TEND, s.TBEG, s.TEND};
  return {orbit_time(orbits, orbit, FORBIT_EXT[0]), orbit_time(orbits, orbit, FORBIT_EXT[1]),
          orbit_time(orbits, orbit, FORBIT_LTD[0]), orbit_time(orbits, orbit, FORBIT_LTD[1])};
}

// Marks the folder of the frame lists and directory listings ($TUB, else $HOME, else the working
// directory, as the lister chooses) as holding this run's scratch files, after removing those of
// dead runs of this host, so that a run killed outright (SIGKILL) leaves nothing there for long.
// A folder that cannot be marked is reported by the lister itself, which cannot write there
// either.
void mark_list_folder() {
  std::string folder = getlogical("TUB");
  if (folder.empty()) folder = getlogical("HOME");
  if (folder.empty()) folder = ".";
  std::string mark;
  std::vector<std::string> removed;
  mark_scratch_folder(folder, mark, removed);
  for (const std::string& path : removed) {
    // A short routine name, so that a list's name fits on its line.
    say("qorm", "I", "stale",
        "removed, left by a run that no longer exists#" + path.substr(path.rfind('/') + 1));
  }
}

// One pass after another over the orbits: the frame buffers and the selection are made once
// and reused for every frame of the run.
class OrbitLoop {
 public:
  OrbitLoop(RunSettings& s, RunContext& run, MapAssembly& assembly, const LoopOptions& o,
            ProvenanceRecord* record)
      : s_(s), run_(run), assembly_(assembly), o_(o), record_(record) {
    if (o_.onesky) {
      forbit_ext_ = {badr8(), badr8()};
      forbit_ltd_ = {badr8(), badr8()};
    }
  }

  // Lists, reads and assembles the frames of one orbit (or of the whole range with onesky) and
  // completes and writes its map. True when a map file was written.
  bool run_orbit(std::int32_t orbit) {
    const OrbitWindow w = orbit_window(run_.orbits, s_, o_.onesky, orbit);
    bool cont = true;
    std::int32_t nframes = 0;
    std::string list;
    const std::int32_t nlist = zelk_frm_getlist(run_.drives, run_.list_notes, w.tlowext,
                                                w.thighext, s_.camera, s_.mode, o_.digsource,
                                                s_.source, list);
    if (record_) {
      record_->begin_orbit(orbit, frame_listing(w.tlowext, w.thighext, s_.camera, s_.mode,
                                                o_.digsource, s_.source));
    }
    int lun = 0;
    if (nlist > 0) {
      lun = open_list(list);
      if (record_) record_->listed(list, nlist);
      const std::int32_t nread = assemble_frames(lun, orbit, w, cont, nframes);
      if (record_) record_->frames_not_read(nlist - nread);
    }

    bool written = false;
    if (!cont) {
      // The set-up declined this orbit's map.
    } else if (nframes == 0) {
      report_no_frames(orbit, w);
    } else {
      report_frames(orbit, w, nframes, nlist);
      assembly_.make();
      assembly_.fts(VERSION, forbit_ext_, forbit_ltd_, hdrok_, nlist, nframes, o_.brk);
      written = assembly_.writes_maps();
      if (record_) record_->map_written(assembly_.written_map());
    }
    if (lun != 0) ifreelun(lun);
    return written;
  }

 private:
  // Opens the list of frame names on a scratch handle; a list that cannot be opened is deleted
  // and stops the run.
  static int open_list(const std::string& list) {
    int lun = 0;
    std::string name = list;
    if (!bopenfile(OPEN__NAMED | OPEN__ASGIVEN | OPEN__ONCE | OPEN__SEQUENTIAL | OPEN__FORMATTED |
                       OPEN__QUIET,
                   lun, name, 0)) {
      iosdeletefile(list);
      say_stop(CSAY, "E", "#" + list, "error opening list with frame names");
    }
    iscratchlun(lun);
    return lun;
  }

  // Reads the frames named in the list, selects them and hands the accepted ones to the map
  // assembly, until the list ends, the set-up declines the map (cont false) or the break count
  // is reached. nframes counts the frames projected. Returns the number of list lines read.
  std::int32_t assemble_frames(int lun, std::int32_t orbit, const OrbitWindow& w, bool& cont,
                               std::int32_t& nframes) {
    const std::string_view carg = s_.CARG;
    std::string line;
    bool read = lun_read_line(lun, line);
    std::int32_t nread = 0;
    while (read && cont) {
      ++nread;
      s_.CVAR[0] = std::string(trimmed(line));
      int nx = 0, ny = 0, nbytes = 0;
      float factor = 1.0f;
      if (reader_.zelk_frm_read(FRM__NIC_MODE, s_.CVAR[0], FRM__CAPACITY, o_.SDARK, nx, ny,
                                nbytes, frame_, hdr_, factor)) {
        isetfilespec(s_.CVAR[0]);
        const std::string cname = getfilespec(4, 4);
        if (selection_.zelk_frm_ok(carg, cname, hdr_, hdrok_, o_.silent - 1)) {
          s_.CVAR[1] = std::string(trimmed(zelk_hdr_get_str(HDR_CAL_PATT, hdr_)));
          if (o_.onthefly) {
            s_.CVAR[4] = std::string(trimmed(zelk_hdr_get_str(HDR_ORB_PATT, hdr_)));
          }
          assembly_.init(VERSION, orbit, w.tlowltd, w.thighltd, hdr_, s_.CVAR, carg, cont);
          const std::int32_t before = nframes;
          if (cont) assembly_.sky(hdr_, nframes, frame_.data());
          if (record_) note_outcome(cont ? (nframes > before ? std::string_view() : NOT_PROJECTED)
                                         : DECLINED);
        } else if (record_) {
          note_outcome(selection_.last_reject_reason());
        }
      } else if (record_) {
        note_outcome(UNREADABLE);
      }
      read = lun_read_line(lun, line);
      if (o_.brk >= 0 && nframes >= o_.brk) {
        read = false;
        say(CSAY, "I", "breaking at", int2str(nframes));
      }
    }
    return nread;
  }

  // The outcome of the frame named in slot 1: used when `reason` is empty.
  void note_outcome(std::string_view reason) {
    if (reason.empty()) {
      record_->frame_used(s_.CVAR[0]);
    } else {
      record_->frame_not_used(reason);
    }
  }

  void report_no_frames(std::int32_t orbit, const OrbitWindow& w) const {
    if (o_.onesky) {
      say(CSAY, "I", "period",
          zelk_text(w.tlowext) + " - " + zelk_text(w.thighext) + " has 0 frames");
    } else {
      say(CSAY, "I", "orbit " + int2str(orbit), "has 0 frames");
    }
  }

  void report_frames(std::int32_t orbit, const OrbitWindow& w, std::int32_t nframes,
                     std::int32_t nlist) const {
    if (o_.onesky) {
      say(CSAY, "I", "period",
          zelk_text(w.tlowext) + "-" + zelk_text(w.thighext) + " has " + int2str(nframes) + "/" +
              int2str(nlist) + " frames");
    } else {
      say(CSAY, "I", "orbit " + int2str(orbit),
          int2str(nframes) + "/" + int2str(nlist) + " frames between fraction " +
              dbl2str(FORBIT_EXT[0], 3) + " and " + dbl2str(FORBIT_EXT[1], 3));
    }
  }

  RunSettings& s_;
  RunContext& run_;
  MapAssembly& assembly_;
  const LoopOptions o_;
  // Orbit fractions written into the maps (missing with onesky).
  std::array<double, 2> forbit_ext_ = FORBIT_EXT;
  std::array<double, 2> forbit_ltd_ = FORBIT_LTD;
  // The reader (on the run's drives table) and the frame buffers, reused for every frame.
  FrameReader reader_{run_.drives};
  std::vector<float> frame_ = std::vector<float>(FRM__CAPACITY);
  HDR hdr_;
  HDROK hdrok_{};
  FrameSelection selection_;
  ProvenanceRecord* record_;  // told what the loop lists, uses and writes; may be null
};

// The closing message: a single-orbit run ends with status 1 when it wrote a map and 3 when it
// wrote none; a run over several orbits always with 1.
[[noreturn]] void stop_run(bool one_orbit, bool newmap) {
  if (one_orbit) {
    if (newmap) say_stop(CSAY, "S", "Stop", "All done (new skymap)");
    say_stop(CSAY, "I", "Stop", "All done (no new skymap)");
  }
  say_stop(CSAY, "S", "Stop", "All done");
}

}  // namespace

void zelk_qorm_loop(RunSettings& s, RunContext& run, MapAssembly& assembly,
                    ProvenanceRecord* record) {
  const LoopOptions o = read_loop_options(s);
  const OrbitRange r = orbit_range(run.orbits, s, o.onesky);
  announce_run(s, o, r);
  mark_list_folder();

  if (!zelk_frm_read_check_sdark(o.SDARK)) {
    say_stop(CSAY, "E", "sdark", "funny setting for sdark keyword");
  }
  assembly.cal_init(o.SDARK);

  OrbitLoop loop(s, run, assembly, o, record);
  bool newmap = false;
  for (std::int32_t orbit = r.ibeg; orbit <= r.iend; ++orbit) {
    if (loop.run_orbit(orbit)) newmap = true;
  }
  stop_run(r.ibeg == r.iend, newmap);
}

void zelk_qorm_run(int argc, const char* const* argv, RunContext& run, MapAssembly& assembly,
                   ProvenanceRecord* record) {
  SayHooks hooks;
  hooks.local_time = time_local_text;
  say_install_hooks(hooks);
  os_install_message_hooks();

  std::vector<std::string> args = foreign_args(argc, argv);
  RunSettings s = zelk_foreign(4, run.orbits, args);
  if (record) record->arm();
  // A stop under way (the record being written) is not cut short by a stop signal.
  stop_signals_hold_during_stops();
  const std::string_view carg = s.CARG;

  if (foreignargset(carg, "help")) {
    std::string usage = zelk_qorm_usage();
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    say_stop(CSAY, "S", "Stop", "End syntax");
  }
  if (foreignargset(carg, "dumpversion")) {
    std::printf("%4.2f\n", VERSION);
    std::fflush(stdout);
    ifreealllun();
    std::exit(0);
  }
  if (foreignargset(carg, "version")) {
    say_stop(CSAY, "S", "Stop", "Version " + dbl2str(VERSION, -2));
  }

  const std::string more = std::string("type \"") + std::string(CSAY) + " " + CSWITCH +
                           "help\" for more info";
  if (is_missing_time(s.TBEG) || is_missing_time(s.TEND)) {
    say_stop(CSAY, "E", "times", "please, specify begin and end time#" + more);
  }
  if (isbadi4(s.camera)) say_stop(CSAY, "E", "camera", "please, specify camera#" + more);
  // Only three cameras and three readout modes exist; anything else would index past the
  // camera tables.
  if (s.camera < 1 || s.camera > 3) {
    say_stop(CSAY, "E", "camera", "camera " + int2str(s.camera) + " does not exist (1, 2 or 3)");
  }
  if (isbadi4(s.mode) || s.mode < 0 || s.mode > 2) {
    say_stop(CSAY, "E", "mode", "mode " + int2str(s.mode) + " does not exist (0, 1 or 2)");
  }

  zelk_qorm_loop(s, run, assembly, record);
}

}  // namespace zelk
