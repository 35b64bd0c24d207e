// The NIC frame writer.
#include "sim/nic_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "frame/nic_frame.h"
#include "support/messages.h"

namespace zelk {

void zelk_nic_write(const std::string& path, std::span<const float> image, int nx, int ny,
                    const HDR& hdr) {
  constexpr int LIMIT = std::numeric_limits<std::int16_t>::max();
  const long long n = static_cast<long long>(nx) * ny;
  // The limit on nx and ny keeps their 16-bit casts below exact; n is formed in 64 bits, so the
  // product cannot overflow before the test.
  if (nx < 0 || ny < 0 || nx > LIMIT || ny > LIMIT || n > static_cast<long long>(image.size())) {
    say_stop("nic_write", "E", "#" + path,
        "image " + std::to_string(nx) + " x " + std::to_string(ny) + " cannot be written");
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(6 + 2 * n + NIC__TRAILER), 0);
  // Records are 16-bit words counted from 1: nx, ny and the pixel size fill bytes 0 to 5, and
  // pixel i goes to record i + 4, at byte 6 + 2i.
  auto put16 = [&](long long record, std::int16_t v) {
    std::memcpy(bytes.data() + 2 * (record - 1), &v, sizeof v);
  };
  put16(1, static_cast<std::int16_t>(nx));
  put16(2, static_cast<std::int16_t>(ny));
  put16(3, NIC__PIXEL_BYTES);
  for (long long i = 0; i < n; ++i) {
    const float r = std::round(image[static_cast<std::size_t>(i)]);
    const float v = r >= 0.0f ? std::min(r, 65535.0f) : 0.0f;  // NaN counts as 0
    // Values above 32767 keep their unsigned bit pattern: 40000 is stored as -25536.
    put16(i + 4, static_cast<std::int16_t>(static_cast<std::uint16_t>(v)));
  }
  std::array<unsigned char, NIC__TRAILER> h{};
  HDR copy = hdr;
  nichdr(0, std::span<char>(reinterpret_cast<char*>(h.data()), h.size()), copy);
  std::memcpy(bytes.data() + 6 + 2 * n + NIC__HEADER_OFFSET, h.data(), NIC__HEADER);

  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> out(std::fopen(path.c_str(), "wb"));
  bool ok = out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size();
  // release comes first so that Closer does not close the file again. The result of fclose counts
  // because buffered data may only be written then.
  if (out != nullptr) ok = std::fclose(out.release()) == 0 && ok;
  if (!ok) say_stop("nic_write", "E", "#" + path, "cannot write the file");
}

}  // namespace zelk
