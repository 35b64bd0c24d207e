#include "os/input_bytes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "frame/gzip_bomb.h"
#include "os_test_util.h"

namespace zelk {
namespace {

using test::TempDir;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The bytes of one gzip member holding `text`, as zlib's file writer makes them.
std::string gzip_member(const TempDir& d, const std::string& text) {
  const std::string path = d.dir() + "member.gz";
  gzFile g = gzopen(path.c_str(), "wb");
  gzwrite(g, text.data(), static_cast<unsigned>(text.size()));
  gzclose(g);
  return read_file(path);
}

// What gzip(1) makes of a file: its decompressed output, and whether it finds the file sound
// (gzip -t). Trailing bytes after the last member are ignored by -dc with a warning.
struct GzipSays {
  std::string out;
  bool sound = false;
};
GzipSays gzip_says(const std::string& path) {
  GzipSays says;
  FILE* p = ::popen(("gzip -dcq '" + path + "' 2>/dev/null").c_str(), "r");
  char buffer[1 << 16];
  std::size_t n = 0;
  while (p != nullptr && (n = std::fread(buffer, 1, sizeof buffer, p)) > 0) {
    says.out.append(buffer, n);
  }
  if (p != nullptr) ::pclose(p);
  says.sound = std::system(("gzip -tq '" + path + "' 2>/dev/null").c_str()) == 0;
  return says;
}

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string content_of(const InputBytes& b) {
  return {reinterpret_cast<const char*>(b.content().data()), b.content().size()};
}

constexpr std::size_t BIG = std::size_t{1} << 30;

// Sound gzip files decompress to what gzip -dc gives, from disk and from memory: one member,
// members one after the other, and members followed by bytes that begin no member (gzip ignores
// them, and so does this reader). A file that is no gzip is taken as it is.
TEST(InputBytes, GzipIsDecompressedAsGzipDoes) {
  TempDir d;
  std::mt19937 rng(7);
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  const std::string a = gzip_member(d, "first member\n" + std::string(100000, 'a'));
  const std::string b = gzip_member(d, noise);
  struct Case {
    const char* what;
    std::string bytes;
    bool gzip;
  };
  const Case cases[] = {
      {"one member", a, true},
      {"an empty member", gzip_member(d, ""), true},
      {"two members", a + b, true},
      {"a member and zero bytes", a + std::string(1000, '\0'), true},
      {"a member and other bytes", a + "garbage after the member", true},
      {"no gzip", "SIMPLE  =                    T" + noise, false},
      {"an empty file", "", false},
      {"one byte of the magic", "\x1f", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = d.dir() + "in.gz";
    write_file(path, c.bytes);
    const std::string expected = c.gzip ? gzip_says(path).out : c.bytes;
    if (c.gzip) {
      EXPECT_FALSE(expected.empty() && c.bytes.size() > 40);
    }
    InputBytes in;
    std::string why;
    ASSERT_TRUE(in.load_file(path, BIG, why)) << why;
    EXPECT_EQ(in.was_gzip(), c.gzip);
    EXPECT_EQ(content_of(in), expected);
    ASSERT_TRUE(in.load_memory(as_bytes(c.bytes), BIG, why)) << why;
    EXPECT_EQ(content_of(in), expected);
    EXPECT_EQ(in.failure(), InputBytes::Failure::none);
  }
}

// Damaged gzip data is refused where gzip -t refuses it, from disk and from memory, and leaves
// no content; a FIFO is refused before it is opened.
TEST(InputBytes, DamagedGzipIsRefused) {
  TempDir d;
  const std::string good = gzip_member(d, std::string(50000, 'g') + "end");
  auto flipped = [&](std::size_t at) {
    std::string b = good;
    b[at] = static_cast<char>(b[at] ^ 0x55);
    return b;
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"cut inside the data", good.substr(0, good.size() / 2), "gzip data cut short"},
      {"cut before the trailer", good.substr(0, good.size() - 8), "gzip data cut short"},
      {"CRC changed", flipped(good.size() - 6), "gzip data damaged: incorrect data check"},
      {"length changed", flipped(good.size() - 2), "gzip data damaged: incorrect length check"},
      {"no deflate data", std::string("\x1f\x8b\x08\x00", 4) + std::string(500, 'q'),
       "gzip data damaged: "},
      {"unknown method", std::string("\x1f\x8b\x09\x00", 4) + good.substr(4),
       "gzip data damaged: unknown compression method"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = d.dir() + "bad.gz";
    write_file(path, c.bytes);
    EXPECT_FALSE(gzip_says(path).sound);
    InputBytes in;
    std::string why;
    EXPECT_FALSE(in.load_file(path, BIG, why));
    EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
    EXPECT_EQ(in.failure(), InputBytes::Failure::damaged);
    EXPECT_TRUE(in.content().empty());
    std::string why_memory;
    EXPECT_FALSE(in.load_memory(as_bytes(c.bytes), BIG, why_memory));
    EXPECT_EQ(why_memory, why);
  }
  ASSERT_EQ(::mkfifo((d.dir() + "fifo.gz").c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        ::alarm(60);
        InputBytes in;
        std::string why;
        const bool loaded = in.load_file(d.dir() + "fifo.gz", BIG, why);
        std::exit(!loaded && in.failure() == InputBytes::Failure::open &&
                          why == "not a regular file (FIFO)"
                      ? 0
                      : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Content of exactly the bound is kept; one byte more is refused, for gzip and plain files, from
// disk and from memory, whatever the gzip trailer claims (the bomb of 4 GiB + 60 MB claims 60
// MB and is refused after a little more than the bound). With Beyond::cut the first `bound`
// bytes are kept instead and the rest is not read.
TEST(InputBytes, TheBoundIsExactAndTheTrailerIsNotBelieved) {
  TempDir d;
  constexpr std::size_t BOUND = 100000;
  const std::string head = "head of the content";
  struct Case {
    const char* what;
    std::uint64_t zeros;
    bool gzip;
    InputBytes::Beyond beyond;
    bool loaded;
    std::size_t size;  // of the content when loaded
    const char* reason;
  };
  const auto refuse = InputBytes::Beyond::refuse;
  const auto cut = InputBytes::Beyond::cut;
  const std::uint64_t exact = BOUND - head.size();
  const Case cases[] = {
      {"gzip, the bound", exact, true, refuse, true, BOUND, ""},
      {"gzip, one past", exact + 1, true, refuse, false, 0,
       "decompresses to more than 100000 bytes"},
      {"gzip bomb", (std::uint64_t{1} << 32) + 60000000 - head.size(), true, refuse, false, 0,
       "decompresses to more than 100000 bytes"},
      {"gzip bomb, cut", (std::uint64_t{1} << 32) + 60000000 - head.size(), true, cut, true,
       BOUND, ""},
      {"plain, the bound", exact, false, refuse, true, BOUND, ""},
      {"plain, one past", exact + 1, false, refuse, false, 0, "holds more than 100000 bytes"},
      {"plain, cut", exact + 5000, false, cut, true, BOUND, ""},
      {"plain, below the bound, cut", 10, false, cut, true, head.size() + 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = d.dir() + "content";
    if (c.gzip) {
      ASSERT_TRUE(test::write_gzip_bomb(path, head, c.zeros));
    } else {
      write_file(path, head + std::string(static_cast<std::size_t>(c.zeros), '\0'));
    }
    const std::string bytes = read_file(path);
    InputBytes in;
    for (int from_memory = 0; from_memory < 2; ++from_memory) {
      SCOPED_TRACE(from_memory ? "memory" : "file");
      std::string why;
      const bool loaded = from_memory ? in.load_memory(as_bytes(bytes), BOUND, why, c.beyond)
                                      : in.load_file(path, BOUND, why, c.beyond);
      EXPECT_EQ(loaded, c.loaded) << why;
      EXPECT_EQ(why, c.reason);
      EXPECT_EQ(in.failure(),
                c.loaded ? InputBytes::Failure::none : InputBytes::Failure::too_large);
      EXPECT_EQ(in.content().size(), c.size);
      if (loaded) {
        EXPECT_EQ(content_of(in).substr(0, head.size()), head);
        EXPECT_EQ(content_of(in).find_first_not_of('\0', head.size()), std::string::npos);
      }
    }
  }
}

// The buffer grows to the largest content and is then used again: a smaller load later lands in
// the same place. Plain bytes in memory are used where they lie until they must be filled up
// to whole blocks, which copies them into the buffer and appends zeros.
TEST(InputBytes, TheBufferIsReusedAndMemoryIsNotCopied) {
  TempDir d;
  const std::string large = gzip_member(d, std::string(700000, 'L'));
  const std::string small = gzip_member(d, std::string(300000, 's'));
  InputBytes in;
  std::string why;
  ASSERT_TRUE(in.load_memory(as_bytes(large), BIG, why));
  const std::uint8_t* place = in.content().data();
  ASSERT_TRUE(in.load_memory(as_bytes(small), BIG, why));
  EXPECT_EQ(in.content().data(), place);
  EXPECT_EQ(content_of(in), std::string(300000, 's'));

  const std::string plain = "SIMPLE" + std::string(2874, ' ');  // one whole block
  ASSERT_TRUE(in.load_memory(as_bytes(plain), BIG, why));
  EXPECT_EQ(in.content().data(), as_bytes(plain).data());
  in.pad_to_blocks(2880);
  EXPECT_EQ(in.content().data(), as_bytes(plain).data());  // nothing to fill up
  const std::string part = plain + "END";
  ASSERT_TRUE(in.load_memory(as_bytes(part), BIG, why));
  in.pad_to_blocks(2880);
  EXPECT_EQ(in.content().data(), place);
  EXPECT_EQ(content_of(in), part + std::string(2880 - 3, '\0'));
}

}  // namespace
}  // namespace zelk
