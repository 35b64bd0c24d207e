// Gzip files that decompress to far more than they hold, made without ever holding their
// content: a head (a frame's header, say) followed by any number of zero bytes. The zeros are
// compressed one chunk at a time with a full flush, after which deflate starts afresh, so the
// compressed chunk is the same every time and is written as often as needed; the CRC is combined
// chunk by chunk (crc32_combine). The trailer's size field holds the content's length modulo
// 2^32, as gzip writes it, so a content of 4 GiB + 60 MB claims 60 MB.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::test {

// The header blocks of a FITS byte stream: up to and with the 2880-byte block that holds the
// END card of the first header; empty when there is none.
inline std::string fits_header_blocks(std::string_view fits) {
  for (std::size_t at = 0; at + 80 <= fits.size(); at += 80) {
    if (fits.compare(at, 8, "END     ") == 0) {
      return std::string(fits.substr(0, (at / 2880 + 1) * 2880));
    }
  }
  return {};
}

namespace bomb_detail {
// Raw deflate of `in` with `flush`, appended to `out`.
inline bool deflate_piece(z_stream& z, std::string_view in, int flush, std::string& out) {
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buffer[1 << 16];
  int r = Z_OK;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    r = deflate(&z, flush);
    if (r == Z_STREAM_ERROR) return false;
    out.append(buffer, sizeof buffer - z.avail_out);
  } while (z.avail_out == 0 || z.avail_in > 0);
  return flush != Z_FINISH || r == Z_STREAM_END;
}

inline void put_le32(std::string& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
}
}  // namespace bomb_detail

// Writes `head` and then `zeros` zero bytes as one gzip member into `path`. False when zlib
// fails, or when a compressed chunk of zeros does not repeat (a zlib that would make the
// repetition invalid; nothing is then written).
inline bool write_gzip_bomb(const std::string& path, std::string_view head,
                            std::uint64_t zeros) {
  constexpr std::size_t CHUNK = std::size_t{1} << 20;
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  const std::string zero_chunk(CHUNK, '\0');
  std::string first, chunk, again, tail;
  const std::uint64_t whole = zeros / CHUNK;
  const std::string_view rest(zero_chunk.data(), static_cast<std::size_t>(zeros % CHUNK));
  bool ok = bomb_detail::deflate_piece(z, head, Z_FULL_FLUSH, first) &&
            bomb_detail::deflate_piece(z, zero_chunk, Z_FULL_FLUSH, chunk) &&
            bomb_detail::deflate_piece(z, zero_chunk, Z_FULL_FLUSH, again) &&
            bomb_detail::deflate_piece(z, rest, Z_FINISH, tail);
  deflateEnd(&z);
  if (!ok || chunk != again) return false;

  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(head.data()),
                    static_cast<uInt>(head.size()));
  const uLong chunk_crc = crc32(0L, reinterpret_cast<const Bytef*>(zero_chunk.data()),
                                static_cast<uInt>(CHUNK));
  for (std::uint64_t k = 0; k < whole; ++k) crc = crc32_combine(crc, chunk_crc, CHUNK);
  const uLong rest_crc =
      crc32(0L, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(rest.size()));
  crc = crc32_combine(crc, rest_crc, static_cast<z_off_t>(rest.size()));

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Magic, deflate, no flags, no time, maximum compression, Unix.
  out.write("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10);
  out << first;
  for (std::uint64_t k = 0; k < whole; ++k) out << chunk;
  out << tail;
  std::string trailer;
  bomb_detail::put_le32(trailer, static_cast<std::uint32_t>(crc));
  bomb_detail::put_le32(trailer, static_cast<std::uint32_t>(head.size() + zeros));
  out << trailer;
  return static_cast<bool>(out.flush());
}

}  // namespace zelk::test
