#include "support/sha256.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace zelk {
namespace {

// A folder of the test's own, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "zelk_sha_XXXXXX").string();
    path_ = mkdtemp(templ.data()) ? templ : std::string();
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string full = path_ + "/" + name;
    std::ofstream(full, std::ios::binary) << bytes;
    return full;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// What sha256sum prints for the file: the first 64 characters of its output.
std::string sha256sum_of(const std::string& path) {
  std::string command = "sha256sum '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  char buf[128] = {};
  std::size_t got = std::fread(buf, 1, 64, pipe);
  pclose(pipe);
  return std::string(buf, got);
}

TEST(Sha256, KnownVectors) {
  // FIPS 180-2 examples and the digest of the empty text.
  struct Case {
    std::string bytes;
    const char* hex;
  } const cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 20));
    EXPECT_EQ(sha256_hex(c.bytes), c.hex);
  }
}

TEST(Sha256, FilesAgreeWithSha256sum) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  // Empty, one byte, every byte value, and sizes around and well past the read block (64 KiB)
  // so that the last partial block and block joins are both exercised.
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
  std::string big;
  for (int i = 0; big.size() < 200000 + 17; ++i) big += std::to_string(i * 7919) + all_bytes;
  struct Case {
    const char* name;
    std::string bytes;
  } const cases[] = {
      {"empty", ""},
      {"one", "x"},
      {"all_bytes", all_bytes},
      {"block", big.substr(0, 65536)},
      {"block_plus_one", big.substr(0, 65537)},
      {"big", big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(c.name, c.bytes);
    std::string hex = "stale";
    ASSERT_TRUE(sha256_file(path, hex));
    EXPECT_EQ(hex, sha256sum_of(path));
    EXPECT_EQ(hex, sha256_hex(c.bytes));
  }
}

TEST(Sha256, UnreadableFilesFail) {
  ScratchDir dir;
  const std::string locked = dir.write("locked", "secret");
  chmod(locked.c_str(), 0);
  struct Case {
    const char* what;
    std::string path;
  } const cases[] = {
      {"missing", dir.path() + "/nothing_here"},
      {"directory", dir.path()},
      {"empty name", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string hex = "stale";
    EXPECT_FALSE(sha256_file(c.path, hex));
    EXPECT_EQ(hex, "");
  }
  // Root reads files whatever their mode: the unreadable-file case holds for others only.
  if (geteuid() != 0) {
    std::string hex;
    EXPECT_FALSE(sha256_file(locked, hex));
  }
}

}  // namespace
}  // namespace zelk
