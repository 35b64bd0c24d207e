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
#include "support/messages.h"
#include "support/missing_values.h"
#include "support/number_format.h"
#include "support/text.h"
#include "time/time_text.h"

namespace zelk {
namespace {

// NIC read mode and frame capacity handed to the frame reader (1272 x 256 values).
constexpr int FRM__NIC_MODE = 131589;
constexpr int FRM__CAPACITY = 1272 * 256;

std::int32_t nint(double x) { return static_cast<std::int32_t>(std::lround(x)); }

// Orbit number plus fraction of a time, rounded to the nearest orbit.
std::int32_t nearest_orbit(const time2& t) {
  std::int32_t iorbit = 0;
  double forbit = 0.0;
  zelk_orbit2(t, iorbit, forbit);
  return nint(iorbit + forbit);
}

time2 orbit_time(std::int32_t orbit, double fraction) {
  time2 t;
  zelk_orbit_time2(orbit, fraction, t);
  return t;
}

std::string zelk_text(const time2& t) { return ctime2str("ZELK", t); }

}  // namespace

void zelk_qorm_loop(RunSettings& s, MapAssembly& assembly) {
  const std::string_view carg = s.CARG;
  const std::int32_t silent = foreigni4arg(carg, "silent", 0);
  const std::int32_t SDARK = foreigni4arg(carg, "sdark", -1);
  const std::int32_t brk = foreigni4arg(carg, "break", -1);
  const bool onesky = foreignargset(carg, "onesky");
  const bool digsource = foreignargset(carg, "digsource");
  const bool onthefly = s.camera == 3 && s.mode == 1 && !foreignargset(carg, "skip_onthefly");

  // Orbit range.
  std::int32_t ibeg = nearest_orbit(s.TBEG);
  std::int32_t iend = ibeg;
  if (!onesky) {
    iend = nearest_orbit(s.TEND) - 1;
    if (iend < ibeg) iend = ibeg;
  }

  // Announce the run.
  std::string text;
  if (onesky) {
    text = zelk_text(s.TBEG) + "-" + zelk_text(s.TEND);
  } else if (ibeg == iend) {
    text = "orbit " + int2str(ibeg);
  } else {
    text = "orbits " + int2str(ibeg) + " - " + int2str(iend);
  }
  text += ", camera " + int2str(s.camera) + ", mode " + int2str(s.mode);
  text += "#read from " + chidelogical(s.source) + (digsource ? " (digging)" : "");
  text += "#write to  " + chidelogical(s.destination);
  if (itrim(s.CVAR[1]) > 0) text += "#pattern " + chidelogical(s.CVAR[1]);
  if (s.camera == 3 && s.mode == 1 && !onthefly) text += "#on-the-fly pattern not used";
  say(CSAY, "I", "do", text);

  if (!zelk_frm_read_check_sdark(SDARK)) {
    say_stop(CSAY, "E", "sdark", "funny setting for sdark keyword");
  }
  assembly.cal_init(SDARK);

  std::array<double, 2> forbit_ext = FORBIT_EXT;
  std::array<double, 2> forbit_ltd = FORBIT_LTD;
  time2 tlowext = s.TBEG, thighext = s.TEND, tlowltd = s.TBEG, thighltd = s.TEND;
  if (onesky) {
    forbit_ext = {badr8(), badr8()};
    forbit_ltd = {badr8(), badr8()};
  }

  // Frame buffers, reused for every frame.
  std::vector<float> frame(FRM__CAPACITY);
  HDR hdr;
  HDROK hdrok{};
  FrameSelection selection;
  bool newmap = false;

  for (std::int32_t orbit = ibeg; orbit <= iend; ++orbit) {
    bool cont = true;
    if (!onesky) {
      tlowext = orbit_time(orbit, FORBIT_EXT[0]);
      thighext = orbit_time(orbit, FORBIT_EXT[1]);
      tlowltd = orbit_time(orbit, FORBIT_LTD[0]);
      thighltd = orbit_time(orbit, FORBIT_LTD[1]);
    }
    std::int32_t nframes = 0;
    std::string list;
    const std::int32_t nlist =
        zelk_frm_getlist(tlowext, thighext, s.camera, s.mode, digsource, s.source, list);
    int lun = 0;
    if (nlist > 0) {
      std::string name = list;
      if (!bopenfile(OPEN__NAMED | OPEN__ASGIVEN | OPEN__ONCE | OPEN__SEQUENTIAL |
                         OPEN__FORMATTED | OPEN__QUIET,
                     lun, name, 0)) {
        iosdeletefile(list);
        say_stop(CSAY, "E", "#" + list, "error opening list with frame names");
      }
      iscratchlun(lun);

      std::string line;
      bool read = lun_read_line(lun, line);
      while (read && cont) {
        s.CVAR[0] = std::string(trimmed(line));
        int nx = 0, ny = 0, nbytes = 0;
        float factor = 1.0f;
        if (zelk_frm_read(FRM__NIC_MODE, s.CVAR[0], FRM__CAPACITY, SDARK, nx, ny, nbytes,
                          frame, hdr, factor)) {
          isetfilespec(s.CVAR[0]);
          const std::string cname = getfilespec(4, 4);
          if (selection.zelk_frm_ok(carg, cname, hdr, hdrok, silent - 1)) {
            s.CVAR[1] = std::string(trimmed(zelk_hdr_get_str(HDR_CAL_PATT, hdr)));
            if (onthefly) s.CVAR[4] = std::string(trimmed(zelk_hdr_get_str(HDR_ORB_PATT, hdr)));
            assembly.init(VERSION, orbit, tlowltd, thighltd, hdr, s.CVAR, carg, cont);
            if (cont) assembly.sky(hdr, nframes, frame.data());
          }
        }
        read = lun_read_line(lun, line);
        if (brk >= 0 && nframes >= brk) {
          read = false;
          say(CSAY, "I", "breaking at", int2str(nframes));
        }
      }
    }

    if (!cont) {
      // The set-up declined this orbit's map.
    } else if (nframes == 0) {
      if (onesky) {
        say(CSAY, "I", "period", zelk_text(tlowext) + " - " + zelk_text(thighext) + " has 0 frames");
      } else {
        say(CSAY, "I", "orbit " + int2str(orbit), "has 0 frames");
      }
    } else {
      if (onesky) {
        say(CSAY, "I", "period",
            zelk_text(tlowext) + "-" + zelk_text(thighext) + " has " + int2str(nframes) + "/" +
                int2str(nlist) + " frames");
      } else {
        say(CSAY, "I", "orbit " + int2str(orbit),
            int2str(nframes) + "/" + int2str(nlist) + " frames between fraction " +
                dbl2str(FORBIT_EXT[0], 3) + " and " + dbl2str(FORBIT_EXT[1], 3));
      }
      assembly.make();
      assembly.fts(VERSION, forbit_ext, forbit_ltd, hdrok, nlist, nframes, brk);
      if (assembly.writes_maps()) newmap = true;
    }
    if (lun != 0) ifreelun(lun);
  }

  if (ibeg == iend) {
    if (newmap) say_stop(CSAY, "S", "Stop", "All done (new skymap)");
    say_stop(CSAY, "I", "Stop", "All done (no new skymap)");
  }
  say_stop(CSAY, "S", "Stop", "All done");
}

void zelk_qorm_run(int argc, const char* const* argv, MapAssembly& assembly) {
  SayHooks hooks;
  hooks.local_time = time_local_text;
  say_install_hooks(hooks);
  os_install_message_hooks();

  std::vector<std::string> args = foreign_args(argc, argv);
  RunSettings s = zelk_foreign(4, args);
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

  zelk_qorm_loop(s, assembly);
}

}  // namespace zelk
