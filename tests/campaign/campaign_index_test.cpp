// The contact sheet in a real browser: headless chromium loads index.html from file://, the
// quick-look images it links decode (their natural sizes are read back), and the statuses and
// the failed task's message show as text, escaped. The quick-looks are small PNG files made
// here, so the page is checked whatever makes the real ones.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "app/campaign_index.h"
#include "app/campaign_manifest.h"
#include "app/campaign_tasks.h"
#include "campaign/campaign_helpers.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

void put32(std::string& s, std::uint32_t v) {
  for (int k = 3; k >= 0; --k) s += char((v >> (8 * k)) & 0xFF);
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  png += body;
  put32(png, static_cast<std::uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// A grey RGB PNG of width x height.
void write_png(const fs::path& path, int width, int height) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, std::uint32_t(width));
  put32(ihdr, std::uint32_t(height));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  chunk(png, "IHDR", ihdr);
  std::string raw;
  for (int y = 0; y < height; ++y) raw += '\0' + std::string(std::size_t(3 * width), '\x80');
  uLongf n = compressBound(uLong(raw.size()));
  std::string z(n, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
           uLong(raw.size()));
  z.resize(n);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  std::ofstream(path, std::ios::binary) << png;
}

// Runs a program found on PATH; its standard output, or nothing when it did not exit with 0.
std::string run_captured(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // The browser's complaints about the missing desktop bus are noise here.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return {};
  }
  std::string out;
  char buffer[4096];
  ssize_t k;
  while ((k = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, std::size_t(k));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

TEST(CampaignIndexPage, LoadsQuickLooksAndShowsStatusesInChromium) {
  const char* browser = "/usr/bin/chromium";
  if (!fs::exists(browser)) GTEST_SKIP() << "chromium is not installed (tools/install_deps.sh)";

  const fs::path d = test::fresh_dir("index");
  fs::create_directories(d / "camp");
  fs::create_directories(d / "maps dir");  // a blank in the path: links are percent-encoded
  TaskList list;
  list.destination = (d / "maps dir").string();
  list.tasks.push_back({1, 2, 1030, 1030, {"c2sky_2004_200_025811.fts.gz"}});
  list.tasks.push_back({2, 2, 1031, 1031, {"c2sky_2004_200_043957.fts.gz"}});
  list.tasks.push_back({3, 2, 1032, 1032, {"c2sky_2004_200_062143.fts.gz"}});
  list.tasks.push_back({4, 3, 1030, 1030, {"c3sky_2004_200_025811.fts.gz"}});
  const std::string list_path = (d / "camp" / "tasks.txt").string();
  write_task_list(list_path, list);
  for (int i : {0, 1}) {
    std::ofstream(fs::path(list.destination) / list.tasks[i].maps[0]) << "map";
    write_png(fs::path(list.destination) / (list.tasks[i].maps[0].substr(0, 21) + ".png"),
              17 + i, 9);
  }
  auto record = [&](int i, const std::string& status, const std::string& exit,
                    const std::string& message) {
    ManifestRecord r;
    r.set("key", list.tasks[i].key());
    r.set("status", status);
    r.set("exit", exit);
    r.set("message", message);
    r.set("maps", status == "done" ? list.tasks[i].maps[0] : "");
    r.set("frames", "12/15");
    append_manifest((d / "camp").string(), r);
  };
  record(0, "done", "1", "%zelk_qorm-S-Stop, All done (new skymap)");
  record(1, "done", "1", "%zelk_qorm-S-Stop, All done (new skymap)");
  record(3, "failed", "2", "%cal_read-E-fts, <b>bad</b> & \"worse\"");

  const std::string index = write_campaign_index(list_path, list);
  // A copy in the same folder (same relative links) with a script that writes the decoded
  // sizes of the images into the page once it has loaded.
  std::string page = test::read_file(index);
  const std::string probe =
      "<script>window.addEventListener('load',function(){var s=[];"
      "document.querySelectorAll('img').forEach(function(i){s.push(i.naturalWidth+'x'+"
      "i.naturalHeight)});document.body.setAttribute('data-sizes',s.join(','))});</script>";
  page.replace(page.rfind("</body>"), 7, probe + "</body>");
  const fs::path check = d / "camp" / "check.html";
  std::ofstream(check) << page;

  const fs::path profile = d / "profile";
  fs::create_directories(profile);
  const std::string dom = run_captured(
      {browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--user-data-dir=" + profile.string(), "--virtual-time-budget=5000", "--dump-dom",
       "file://" + check.string()});
  ASSERT_FALSE(dom.empty()) << "chromium did not load the page";
  EXPECT_NE(dom.find("data-sizes=\"17x9,18x9\""), std::string::npos) << dom;
  EXPECT_NE(dom.find("2 done, 1 failed, 1 not run, of 4 tasks"), std::string::npos);
  EXPECT_NE(dom.find("<span class=\"status\">not run</span>"), std::string::npos);
  EXPECT_NE(dom.find("<span class=\"status\">failed</span>"), std::string::npos);
  EXPECT_NE(dom.find("exit 2: %cal_read-E-fts, &lt;b&gt;bad&lt;/b&gt; &amp; \"worse\""),
            std::string::npos)
      << dom;
  EXPECT_EQ(dom.find("<b>bad</b>"), std::string::npos);
  EXPECT_NE(dom.find("href=\"../maps%20dir/c2sky_2004_200_025811.fts.gz\""), std::string::npos);
  fs::remove_all(d);
}

}  // namespace
}  // namespace zelk
