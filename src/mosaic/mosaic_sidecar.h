// The record beside a mosaic ("x.json" for "x.fts.gz"): which program made it, how the maps
// were combined, and every input map in the mosaic's order with its path, camera, mode, orbit,
// orbit start and the SHA-256 of its file as sha256sum prints it. A record holds no clock time:
// the same inputs give the same record.
#pragma once

#include <string>

#include "mosaic/mosaic_writer.h"
#include "support/json.h"

namespace zelk {

// "x.json" for "x.fts.gz".
std::string sidecar_file_name(const std::string& fts_gz_name);

// The record of mosaic `name` made as `d` says; reads every input file to digest it (a file
// that cannot be read is a MosaicError).
Json mosaic_sidecar(const std::string& name, const MosaicDescription& d);

// Writes `record` to `path` (a new file). A MosaicError on failure.
void write_sidecar(const std::string& path, const Json& record);

}  // namespace zelk
