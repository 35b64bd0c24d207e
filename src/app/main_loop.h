// The main processing loop of zelk_qorm: orbit by orbit (or once for the whole range with
// `onesky`), list the frames of the extended range, read and select each one, hand the accepted
// ones to the sky map assembly, and complete and write the orbit's map. The run always ends with
// a stopping message: "All done" with exit status 1 when a map was written or several orbits were
// run, 3 when a single-orbit run wrote none.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/provenance.h"
#include "app/run_context.h"
#include "app/run_settings.h"
#include "frame/frame_header.h"
#include "frame/frame_selection.h"
#include "time/time2.h"

namespace zelk {

// The calls the loop makes into the sky map assembly, in the order it makes them.
class MapAssembly {
 public:
  virtual ~MapAssembly() = default;
  // Lists the calibration pattern database and takes the run's dark-current keyword choice
  // SDARK (checked); once, before the first orbit.
  virtual void cal_init(int SDARK) = 0;
  // Map set-up for an accepted frame; `cont` false when the map is not to be made.
  virtual void init(double version, std::int32_t orbit, const time2& tlowltd,
                    const time2& thighltd, const HDR& hdr,
                    std::array<std::string, FOREIGN__SLOTS>& cvar, std::string_view carg,
                    bool& cont) = 0;
  // Projects a frame; counts it in nframes.
  virtual void sky(const HDR& hdr, std::int32_t& nframes, const float* frame) = 0;
  // Completes the map and writes its file.
  virtual void make() = 0;
  virtual void fts(double version, const std::array<double, 2>& forbit_ext,
                   const std::array<double, 2>& forbit_ltd, const HDROK& hdrok, std::int32_t nlist,
                   std::int32_t nframes, std::int32_t brk) = 0;
  // False for an assembly that only counts frames and writes no files.
  virtual bool writes_maps() const = 0;
  // The path of the map file the last fts call wrote; "" when it wrote none.
  virtual std::string written_map() const { return {}; }
};

// Runs the loop over the orbits of the settings and ends the process with the final message.
// The run's orbit table, drives table and lister notes are taken from `run`. `record` (when
// given) is told every listing, every frame's outcome and every map written.
[[noreturn]] void zelk_qorm_loop(RunSettings& settings, RunContext& run, MapAssembly& assembly,
                                 ProvenanceRecord* record = nullptr);

// The whole program: settings, help and version requests, the checks for times and camera, and
// the loop. Never returns. `record` (when given, owned by the caller so that it outlives an
// exception that ends the run) is armed once the settings are read: every later stop writes it
// (the version dump, which ends without a message, writes none).
[[noreturn]] void zelk_qorm_run(int argc, const char* const* argv, RunContext& run,
                                MapAssembly& assembly, ProvenanceRecord* record = nullptr);

}  // namespace zelk
