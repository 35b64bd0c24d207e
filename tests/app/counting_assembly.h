// A test double of the map assembly: counts the frames the main loop gives it, makes no maps.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/main_loop.h"

namespace zelk::test {

// An assembly that counts the frames it is given and makes no maps.
class CountingAssembly : public MapAssembly {
 public:
  void cal_init(int /*SDARK*/) override {}
  void init(double, std::int32_t, const time2&, const time2&, const HDR&,
            std::array<std::string, FOREIGN__SLOTS>&, std::string_view, bool& cont) override {
    cont = true;
  }
  void sky(const HDR&, std::int32_t& nframes, const float*) override { ++nframes; }
  void make() override {}
  void fts(double, const std::array<double, 2>&, const std::array<double, 2>&, const HDROK&,
           std::int32_t, std::int32_t, std::int32_t) override {}
  bool writes_maps() const override { return false; }
};

}  // namespace zelk::test
