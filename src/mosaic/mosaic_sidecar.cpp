/*
 * Builds the JSON record that goes with a mosaic and writes it out. mosaic_sidecar lists the
 * inputs in the order they were given and digests each file as it stands, so a map that can no
 * longer be read stops the run.
 */
#include "mosaic/mosaic_sidecar.h"

#include <cerrno>
#include <cstdio>

#include "mosaic/mosaic_error.h"
#include "os/private_temp_dir.h"
#include "support/build_info.h"
#include "support/sha256.h"

namespace zelk {

std::string sidecar_file_name(const std::string& name) {
  const std::string type = ".fts.gz";
  // "sky.fts.gz" gives "sky.json"; a name without that ending just gets .json added.
  const std::string stem = name.ends_with(type) ? name.substr(0, name.size() - type.size()) : name;
  return stem + ".json";
}

Json mosaic_sidecar(const std::string& name, const MosaicDescription& d) {
  Json record = Json::object();
  record.set("program", version_line("zelk_mosaic"));
  record.set("mosaic", name);
  record.set("combine", std::string(combination_name(d.combination)));
  if (d.combination == Combination::clipped) record.set("clip", d.clip);
  record.set("maps_count", Json(static_cast<long long>(d.maps.size())));
  Json maps = Json::array();
  for (const OrbitMapInput& m : d.maps) {
    std::string digest;
    if (!sha256_file(m.path, digest)) throw MosaicError(m.path, "cannot be read to digest it");
    Json entry = Json::object();
    entry.set("path", m.path);
    entry.set("camera", m.camera);
    entry.set("mode", m.mode);
    if (m.orbit >= 0) entry.set("orbit", m.orbit);
    entry.set("time", m.time_text);
    entry.set("sha256", digest);
    maps.push_back(entry);
  }
  record.set("maps", maps);
  return record;
}

void write_sidecar(const std::string& path, const Json& record) {
  const std::string text = json_write(record) + "\n";
  std::FILE* f = std::fopen(path.c_str(), "wx");
  if (f == nullptr) throw MosaicError(path, "cannot be made: " + system_reason(errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // errno is saved before fclose can change it, and fclose comes first in the test so the file is
  // closed even after a short write. The reason reported is that of the step that failed.
  const int err = errno;
  if (std::fclose(f) != 0 || !written) {
    throw MosaicError(path, "cannot be written: " + system_reason(written ? errno : err));
  }
}

}  // namespace zelk
