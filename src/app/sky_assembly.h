// The sky map assembly as the main loop sees it: every call is handed to one SkyMap, which owns
// the map state, the node pool and the grid fill for the whole run.
#pragma once

#include "app/main_loop.h"
#include "app/run_context.h"
#include "sky/sky_map.h"

namespace zelk {

class SkyAssembly : public MapAssembly {
 public:
  // The map works on the run's orbit table, ephemeris and pattern stores; `run` outlives it.
  explicit SkyAssembly(RunContext& run) : sky_(run.sky_inputs()) {}

  void cal_init(int SDARK) override { sky_.cal_init(SDARK); }
  void init(double version, std::int32_t orbit, const time2& tlowltd, const time2& thighltd,
            const HDR& hdr, std::array<std::string, FOREIGN__SLOTS>& cvar, std::string_view carg,
            bool& cont) override {
    sky_.zelk_qorm_init(version, orbit, tlowltd, thighltd, hdr, cvar, carg, cont);
  }
  void sky(const HDR& hdr, std::int32_t& nframes, const float* frame) override {
    sky_.zelk_qorm_sky(hdr, nframes, frame);
  }
  void make() override { sky_.zelk_qorm_make(); }
  void fts(double version, const std::array<double, 2>& forbit_ext,
           const std::array<double, 2>& forbit_ltd, const HDROK& hdrok, std::int32_t nlist,
           std::int32_t nframes, std::int32_t brk) override {
    sky_.zelk_qorm_fts(version, forbit_ext, forbit_ltd, hdrok, nlist, nframes, brk);
    written_ = sky_.map_file_name(brk);  // the name the writer just gave the file
  }
  bool writes_maps() const override { return true; }
  std::string written_map() const override { return written_; }

  SkyMap& sky_map() { return sky_; }

 private:
  SkyMap sky_;
  std::string written_;  // the map file of the last fts call
};

}  // namespace zelk
