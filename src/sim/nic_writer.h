// The NIC frame writer: the inverse of the legacy NIC reader (frame/nic_frame.h), for synthetic
// frame databases and the reader's tests. The map maker never writes NIC files.
#pragma once

#include <span>
#include <string>

#include "frame/frame_header.h"

namespace zelk {

// Writes a NIC file of an nx x ny image (values rounded to nearest, halves away from zero, and
// held to 0..65535) with the header of `hdr` (nichdr direction 0). Trailer bytes 1-3 are 0.
// Stops the run ("nic_write" E) when the file cannot be written or nx, ny are outside
// 0..32767 or the image holds fewer than nx ny values.
void zelk_nic_write(const std::string& path, std::span<const float> image, int nx, int ny,
                    const HDR& hdr);

}  // namespace zelk
