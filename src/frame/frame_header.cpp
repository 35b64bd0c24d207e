/*
 * Moves values between a frame header record and a FLAGS word, fixed-width texts or a time value.
 * Numbers pass through the slots and are rounded on reading, while texts are copied as raw bytes
 * at a place looked up from the id. The sign of a text id picks the direction, and both directions
 * share the same lookup. No state is kept outside the record and the caller's arguments.
 */
#include "frame/frame_header.h"

#include <cmath>
#include <cstring>

namespace zelk {

namespace {

// Byte range of a text id inside the record: offset from the start of slot 1, and width.
struct TextPlace {
  std::size_t offset;
  std::size_t width;
};

bool text_place(int id, TextPlace& place) {
  constexpr std::size_t slot_bytes = sizeof(double);
  switch (id < 0 ? -id : id) {
    case 73: place = {72 * slot_bytes, HDR__PATT_CHARS}; return true;
    case 76: place = {75 * slot_bytes, HDR__PATT_CHARS}; return true;
    case 80: place = {79 * slot_bytes, HDR__FILE_CHARS}; return true;
    // Starts at byte 632 + 60 = 692, halfway through slot 87, so that slot holds the end of text
    // 80 and the start of text 81.
    case 81: place = {79 * slot_bytes + HDR__FILE_CHARS, HDR__FILE_CHARS}; return true;
    default: return false;
  }
}

unsigned char* record_bytes(HDR& hdr) { return reinterpret_cast<unsigned char*>(hdr.v.data()); }
const unsigned char* record_bytes(const HDR& hdr) {
  return reinterpret_cast<const unsigned char*>(hdr.v.data());
}

// Writes `text` cut or blank-padded to the place's width into the record bytes.
void put_text(const TextPlace& place, HDR& hdr, std::string_view text) {
  unsigned char* dst = record_bytes(hdr) + place.offset;
  std::size_t n = text.size() < place.width ? text.size() : place.width;
  if (n > 0) std::memcpy(dst, text.data(), n);
  if (n < place.width) std::memset(dst + n, ' ', place.width - n);
}

}  // namespace

long long hdr_round(double x) { return std::llround(x); }

long long HDR::whole(int n) const { return hdr_round(slot(n)); }

void zelk_hdr_flag(int id, std::int32_t& flags, HDR& hdr) {
  const bool all = (id == 0 || id == 1);
  // Comparing with 0 rather than 1 keeps negative odd ids odd, since -3 % 2 is -1.
  const bool to_word = (id % 2 != 0);
  // Slots 50-56 are the last seven entries of the table.
  const int first = all ? 0 : HDR__FLAGS - 7;
  if (!to_word) {
    const std::uint32_t bits = static_cast<std::uint32_t>(flags);
    for (int k = first; k < HDR__FLAGS; ++k) {
      hdr.slot(HDR_FLAG_SLOT[k]) = static_cast<double>((bits >> HDR_FLAG_BIT[k]) & 1u);
    }
    return;
  }
  // Modular arithmetic: an out-of-range slot value cannot overflow into undefined behaviour.
  std::uint32_t word = 0;
  for (int k = first; k < HDR__FLAGS; ++k) {
    word += static_cast<std::uint32_t>(hdr.whole(HDR_FLAG_SLOT[k])) << HDR_FLAG_BIT[k];
  }
  flags = static_cast<std::int32_t>(word);
}

void zelk_hdr_str(int id, HDR& hdr, std::span<char> text) {
  TextPlace place;
  if (!text_place(id, place)) return;
  if (id < 0) {
    // The whole span counts as text, so a terminating NUL inside it would be stored too.
    put_text(place, hdr, std::string_view(text.data(), text.size()));
    return;
  }
  const unsigned char* src = record_bytes(hdr) + place.offset;
  std::size_t n = text.size() < place.width ? text.size() : place.width;
  if (n > 0) std::memcpy(text.data(), src, n);
  for (std::size_t i = n; i < text.size(); ++i) text[i] = ' ';
}

std::string zelk_hdr_get_str(int id, const HDR& hdr) {
  TextPlace place;
  // text_place ignores the sign, so write ids must be turned away here; they give an empty string.
  if (id < 0 || !text_place(id, place)) return std::string();
  std::string text(place.width, ' ');
  std::memcpy(text.data(), record_bytes(hdr) + place.offset, place.width);
  return text;
}

void zelk_hdr_set_str(int id, HDR& hdr, std::string_view text) {
  TextPlace place;
  if (id >= 0 || !text_place(id, place)) return;
  put_text(place, hdr, text);
}

void zelk_hdr_time(const HDR& hdr, time2& t) {
  // Day and time of day are rounded separately: 86399999.6 ms becomes 86400000 with no carry into
  // the day.
  t.day = static_cast<std::int32_t>(hdr.whole(HDR_TIME_DAY));
  t.tod = static_cast<std::int32_t>(hdr.whole(HDR_TIME_OF_DAY));
}

time2 zelk_hdr_time(const HDR& hdr) {
  time2 t;
  zelk_hdr_time(hdr, t);
  return t;
}

}  // namespace zelk
