// The contact sheet: its pages read as files (split by day and page size, tasks needing a look
// first, the failed and empty tasks on pages of their own, links between pages, old pages
// removed), and a campaign of 2,025 tasks in a real browser: headless chromium loads the index
// and a day page from file://, the quick-look images decode, the counts and a failed task's
// message show as text (escaped), and the camera and state filter works. The quick-looks are
// small PNG files made here, so the pages are checked whatever makes the real ones.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "campaign/campaign_helpers.h"
#include "campaign/campaign_index.h"
#include "campaign/campaign_manifest.h"
#include "campaign/campaign_provenance.h"
#include "campaign/campaign_tasks.h"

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
// `timeout` stops a browser that never finishes the page.
std::string run_captured(std::vector<std::string> args) {
  args.insert(args.begin(), {"timeout", "-k", "10", "180"});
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

constexpr const char* kBrowser = "/usr/bin/chromium";

// Headless chromium with its own profile folder under `scratch`, which it leaves there.
std::vector<std::string> browser_args(const fs::path& scratch) {
  const fs::path profile = scratch / "profile";
  fs::create_directories(profile);
  return {kBrowser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
          "--no-first-run", "--disable-background-networking", "--disable-component-update",
          "--disable-sync", "--user-data-dir=" + profile.string()};
}

// A copy of `page` beside it (same relative links) with `probe` run at its end.
fs::path with_probe(const fs::path& page, const std::string& probe) {
  std::string text = test::read_file(page);
  const std::size_t end = text.rfind("</body>");
  text.replace(end, 7, "<script>" + probe + "</script></body>");
  const fs::path copy = page.parent_path() / ("probe_" + page.filename().string());
  std::ofstream(copy) << text;
  return copy;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A map name of camera `camera` on day `doy` of 2004, `slot` orbits (96 minutes) after midnight.
std::string map_name(int camera, int doy, int slot) {
  char b[64];
  const int s = slot * 96 * 60;
  std::snprintf(b, sizeof b, "c%dsky_2004_%03d_%02d%02d%02d.fts.gz", camera, doy, s / 3600,
                s / 60 % 60, s % 60);
  return b;
}

// The manifest's end record of a finished attempt.
ManifestRecord end_record(const CampaignTask& t, const std::string& status,
                          const std::string& exit, const std::string& message) {
  ManifestRecord r;
  r.set("event", "end");
  r.set("key", t.key());
  r.set("attempt", "1");
  r.set("status", status);
  r.set("exit", exit);
  r.set("message", message);
  r.set("maps", status == "done" ? t.maps[0] : "");
  r.set("frames", "12/15");
  return r;
}

TEST(CampaignIndexPages, SplitOrderLinksAndRemovesOldPages) {
  test::ScratchFolder scratch("index_pages");
  const fs::path d = scratch.path();
  fs::create_directories(d / "camp" / "sheet");
  fs::create_directories(d / "maps");
  TaskList list;
  list.destination = (d / "maps").string();
  //                 index camera orbit  map
  list.tasks.push_back({1, 2, 1030, 1030, {map_name(2, 200, 0)}});  // done
  list.tasks.push_back({2, 2, 1031, 1031, {map_name(2, 200, 1)}});  // failed
  list.tasks.push_back({3, 2, 1032, 1032, {map_name(2, 200, 2)}});  // not run
  list.tasks.push_back({4, 3, 1030, 1030, {map_name(3, 200, 0)}});  // empty
  list.tasks.push_back({5, 3, 1031, 1031, {map_name(3, 200, 1)}});  // done
  list.tasks.push_back({6, 2, 1045, 1045, {map_name(2, 201, 0)}});  // failed
  const std::string list_path = (d / "camp" / "tasks.txt").string();
  write_task_list(list_path, list);
  for (int i : {0, 4}) {
    const fs::path map = fs::path(list.destination) / list.tasks[i].maps[0];
    std::ofstream(map) << "map";
    std::ofstream(sidecar_path(map.string())) << "{}";
    append_manifest((d / "camp").string(), end_record(list.tasks[i], "done", "1", "All done"));
  }
  append_manifest((d / "camp").string(),
                  end_record(list.tasks[1], "failed", "2", "<script>alert(1)</script>"));
  ManifestRecord empty = end_record(list.tasks[3], "empty", "3", "All done (no new skymap)");
  empty.set("reason", "orbit 1030 has 0 frames");
  append_manifest((d / "camp").string(), empty);
  append_manifest((d / "camp").string(), end_record(list.tasks[5], "failed", "2", "cal"));
  std::ofstream(d / "camp" / "sheet" / "2003_001.html") << "an old page";
  std::ofstream(d / "camp" / "sheet" / "notes.txt") << "not a page";

  EXPECT_THROW(write_campaign_index(list_path, list, 0), CampaignError);
  const std::string index = write_campaign_index(list_path, list, 2);
  EXPECT_EQ(index, (d / "camp" / "index.html").string());
  const fs::path sheet = d / "camp" / "sheet";
  EXPECT_FALSE(fs::exists(sheet / "2003_001.html"));
  EXPECT_TRUE(fs::exists(sheet / "notes.txt"));

  // Each page holds its tasks' keys in this order and no other task.
  struct PageCase {
    const char* file;
    std::vector<int> tasks;  // list indexes, in page order
    const char* prev;        // the previous page ("" for none)
    const char* next;
  };
  const PageCase pages[] = {
      {"2004_200.html", {2, 4}, "", "2004_200_2.html"},  // failed, then empty
      {"2004_200_2.html", {3, 1}, "2004_200.html", "2004_200_3.html"},  // not run, then done
      {"2004_200_3.html", {5}, "2004_200_2.html", "2004_201.html"},
      {"2004_201.html", {6}, "2004_200_3.html", ""},
      {"problems.html", {2, 6}, "", "problems_2.html"},  // failed of both days, then empty
      {"problems_2.html", {4}, "problems.html", ""},
  };
  for (const PageCase& c : pages) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(fs::exists(sheet / c.file));
    const std::string page = test::read_file(sheet / c.file);
    std::size_t last = 0;
    for (int i : c.tasks) {
      const std::size_t at = page.find("id=\"" + list.tasks[std::size_t(i - 1)].key() + "\"");
      ASSERT_NE(at, std::string::npos) << "task " << i;
      EXPECT_GT(at, last) << "task " << i << " out of order";
      last = at;
    }
    EXPECT_EQ(occurrences(page, "<div class=\"task "), c.tasks.size());
    EXPECT_EQ(page.find("rel=\"prev\" href=\"" + std::string(c.prev) + "\"") != std::string::npos,
              *c.prev != '\0');
    EXPECT_EQ(page.find("rel=\"next\" href=\"" + std::string(c.next) + "\"") != std::string::npos,
              *c.next != '\0');
    EXPECT_NE(page.find("<a href=\"../index.html\">index</a>"), std::string::npos);
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  }
  const std::string day1 = test::read_file(sheet / "2004_200.html");
  EXPECT_NE(day1.find("exit 2: &lt;script&gt;alert(1)&lt;/script&gt;; frames used/listed 12/15"),
            std::string::npos);
  EXPECT_NE(day1.find("orbit 1030 has 0 frames"), std::string::npos);
  EXPECT_NE(day1.find("2 tasks: 0 done, 1 empty, 1 failed, 0 running, 0 killed, 0 missing, "
                      "0 not run"),
            std::string::npos);
  EXPECT_NE(day1.find("<h1>day 2004_200 (2004-07-18), part 1 of 3</h1>"), std::string::npos);
  // The maps have no quick-look here: the card says so and still links the map.
  const std::string day2 = test::read_file(sheet / "2004_200_2.html");
  EXPECT_NE(day2.find("no quick-look"), std::string::npos);
  EXPECT_NE(day2.find("href=\"../../maps/" + list.tasks[0].maps[0] + "\""), std::string::npos);

  const std::string top = test::read_file(index);
  EXPECT_NE(top.find("6 tasks: 2 done, 1 empty, 2 failed, 0 running, 0 killed, 0 missing, 1 not run"),
            std::string::npos);
  EXPECT_NE(top.find("<tr id=\"day-2004_200\" class=\"bad\"><td><a href=\"sheet/2004_200.html\">"
                     "2004_200</a></td><td>2004-07-18</td><td>5</td><td>2</td><td>1</td><td>1</td>"
                     "<td>1</td><td><a href=\"sheet/2004_200.html\">1</a> <a href=\"sheet/"
                     "2004_200_2.html\">2</a> <a href=\"sheet/2004_200_3.html\">3</a></td></tr>"),
            std::string::npos)
      << top;
  EXPECT_NE(top.find("href=\"sheet/problems.html\">failed and empty tasks: 2 failed, 1 empty"),
            std::string::npos);

  // A shorter list later: the pages it no longer has are gone.
  list.tasks.resize(1);
  write_task_list(list_path, list);
  write_campaign_index(list_path, list, 2);
  EXPECT_TRUE(fs::exists(sheet / "2004_200.html"));
  EXPECT_TRUE(fs::exists(sheet / "problems.html"));
  for (const char* gone : {"2004_200_2.html", "2004_201.html", "problems_2.html"}) {
    EXPECT_FALSE(fs::exists(sheet / gone)) << gone;
  }
}

TEST(CampaignIndexPages, CalendarDatesOfDays) {
  struct Case {
    int doy;
    const char* year;
    const char* date;
  };
  // Leap years by the Gregorian rule: 2004 and 2000 are, 2100 is not.
  const Case cases[] = {{1, "2004", "2004-01-01"},   {60, "2004", "2004-02-29"},
                        {366, "2004", "2004-12-31"}, {60, "2100", "2100-03-01"},
                        {60, "2000", "2000-02-29"},  {365, "2003", "2003-12-31"}};
  test::ScratchFolder scratch("index_dates");
  fs::create_directories(scratch.path() / "maps");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.year) + " day " + std::to_string(c.doy));
    char name[64];
    std::snprintf(name, sizeof name, "c1sky_%s_%03d_000000.fts.gz", c.year, c.doy);
    TaskList list;
    list.destination = (scratch.path() / "maps").string();
    list.tasks.push_back({1, 1, 1030, 1030, {name}});
    const std::string list_path = (scratch.path() / "tasks.txt").string();
    write_task_list(list_path, list);
    const std::string top = test::read_file(write_campaign_index(list_path, list));
    EXPECT_NE(top.find(std::string("<td>") + c.date + "</td>"), std::string::npos);
  }
}

// A campaign of 45 days of three cameras and 15 orbits a day: every task done (map, sidecar
// and quick-look in place) but on the first day one each failed, empty, killed, not run and
// missing, and one more failed on the last day.
struct YearFixture {
  TaskList list;
  std::string list_path;
  std::string failed_message = "%cal_read-E-fts, <b>bad</b> & \"worse\"";
};

YearFixture write_year(const fs::path& d) {
  YearFixture f;
  fs::create_directories(d / "camp");
  fs::create_directories(d / "maps dir");  // a blank in the path: links are percent-encoded
  f.list.destination = (d / "maps dir").string();
  for (int day = 0; day < 45; ++day) {
    for (int camera = 1; camera <= 3; ++camera) {
      for (int slot = 0; slot < 15; ++slot) {
        const int orbit = 1030 + 15 * day + slot;
        f.list.tasks.push_back({static_cast<int>(f.list.tasks.size()) + 1, camera, orbit, orbit,
                                {map_name(camera, 200 + day, slot)}});
      }
    }
  }
  f.list_path = (d / "camp" / "tasks.txt").string();
  write_task_list(f.list_path, f.list);
  auto at = [&f](int day, int camera, int slot) -> const CampaignTask& {
    return f.list.tasks[std::size_t(45 * day + 15 * (camera - 1) + slot)];
  };
  const CampaignTask& failed = at(0, 2, 3);
  const CampaignTask& empty = at(0, 3, 5);
  const CampaignTask& killed = at(0, 1, 7);
  const CampaignTask& not_run = at(0, 1, 9);
  const CampaignTask& missing = at(0, 2, 11);
  const CampaignTask& failed_late = at(44, 3, 0);
  const fs::path png = d / "look.png";
  write_png(png, 36, 18);
  std::string manifest;
  for (const CampaignTask& t : f.list.tasks) {
    ManifestRecord r;
    if (&t == &not_run) continue;
    if (&t == &failed) {
      r = end_record(t, "failed", "2", f.failed_message);
    } else if (&t == &failed_late) {
      r = end_record(t, "failed", "4", "%zelk_frm_get-E-drive, not mounted");
    } else if (&t == &empty) {
      r = end_record(t, "empty", "3", "%zelk_qorm-I-Stop, All done (no new skymap)");
      r.set("reason", "orbit " + std::to_string(t.first) + " has 0 frames");
    } else if (&t == &killed) {
      r.set("event", "start");
      r.set("key", t.key());
      r.set("attempt", "1");
      r.set("host", "node7");
      r.set("pid", "4242");
    } else {
      r = end_record(t, "done", "1", "%zelk_qorm-S-Stop, All done (new skymap)");
      if (&t != &missing) {
        const fs::path map = fs::path(f.list.destination) / t.maps[0];
        std::ofstream(map) << "map";
        std::ofstream(sidecar_path(map.string())) << "{}";
        fs::create_hard_link(png, fs::path(f.list.destination) /
                                      (t.maps[0].substr(0, t.maps[0].size() - 7) + ".png"));
      }
    }
    manifest += manifest_line(r) + "\n";
  }
  std::ofstream(d / "camp" / CAMPAIGN__MANIFEST) << manifest;
  return f;
}

TEST(CampaignIndexBrowser, YearOfTasksLoadsInChromium) {
  if (!fs::exists(kBrowser)) GTEST_SKIP() << "chromium is not installed (tools/install_deps.sh)";
  test::ScratchFolder scratch("index_browser");
  const fs::path d = scratch.path();
  const YearFixture f = write_year(d);
  ASSERT_EQ(f.list.tasks.size(), 2025u);
  const std::string index = write_campaign_index(f.list_path, f.list);
  const fs::path day = d / "camp" / "sheet" / "2004_200.html";
  ASSERT_TRUE(fs::exists(day));

  // The index: the counts of the whole list and of each day.
  const std::vector<std::string> base = browser_args(d);
  std::vector<std::string> args = base;
  args.insert(args.end(), {"--virtual-time-budget=5000", "--dump-dom", "file://" + index});
  const std::string top = run_captured(args);
  ASSERT_FALSE(top.empty()) << "chromium did not load the index";
  EXPECT_NE(top.find("2025 tasks: 2019 done, 1 empty, 2 failed, 0 running, 1 killed, 1 missing, "
                     "1 not run"),
            std::string::npos);
  EXPECT_EQ(occurrences(top, "<tr id=\"day-"), 45u);
  EXPECT_NE(top.find("2004_200</a></td><td>2004-07-18</td><td>45</td><td>40</td><td>1</td>"
                     "<td>1</td><td>3</td>"),
            std::string::npos);
  EXPECT_NE(top.find("2004_244</a></td><td>2004-08-31</td><td>45</td><td>44</td><td>0</td>"
                     "<td>1</td><td>0</td>"),
            std::string::npos);
  EXPECT_NE(top.find("<tr id=\"day-2004_201\"><td>"), std::string::npos);  // nothing to flag

  // The first day's page: once loaded, the probe records the decoded image sizes, the order of
  // the states, and what the filter shows for a state and for a camera.
  const std::string probe =
      "window.addEventListener('load',function(){var b=document.body,s={};"
      "document.querySelectorAll('img').forEach(function(i){var k=i.naturalWidth+'x'+"
      "i.naturalHeight;s[k]=(s[k]||0)+1});b.setAttribute('data-sizes',JSON.stringify(s));"
      "var t=document.querySelectorAll('.task'),o=[];for(var i=0;i<5;i++)o.push(t[i].dataset.state);"
      "b.setAttribute('data-order',o.join(','));"
      "var c=document.getElementById('f-camera'),st=document.getElementById('f-state'),"
      "n=document.getElementById('shown');"
      "st.value='failed';st.dispatchEvent(new Event('change'));"
      "b.setAttribute('data-failed',n.textContent);"
      "st.value='';c.value='2';c.dispatchEvent(new Event('change'));"
      "b.setAttribute('data-camera2',n.textContent)});";
  const fs::path check = with_probe(day, probe);
  args = base;
  args.insert(args.end(), {"--window-size=1280,20000", "--virtual-time-budget=10000",
                           "--dump-dom", "file://" + check.string()});
  const std::string dom = run_captured(args);
  ASSERT_FALSE(dom.empty()) << "chromium did not load the day page";
  EXPECT_NE(dom.find("data-sizes=\"{&quot;36x18&quot;:40}\""), std::string::npos)
      << dom.substr(0, 2000);
  EXPECT_NE(dom.find("data-order=\"failed,empty,killed,missing,not run\""), std::string::npos);
  EXPECT_NE(dom.find("data-failed=\"1 of 45 tasks shown\""), std::string::npos);
  EXPECT_NE(dom.find("data-camera2=\"15 of 45 tasks shown\""), std::string::npos);
  EXPECT_NE(dom.find("45 tasks: 40 done, 1 empty, 1 failed, 0 running, 1 killed, 1 missing, "
                     "1 not run"),
            std::string::npos);
  EXPECT_NE(dom.find("exit 2: %cal_read-E-fts, &lt;b&gt;bad&lt;/b&gt; &amp; \"worse\""),
            std::string::npos);
  EXPECT_EQ(dom.find("<b>bad</b>"), std::string::npos);
  EXPECT_NE(dom.find("orbit 1035 has 0 frames"), std::string::npos);
  EXPECT_NE(dom.find("href=\"../../maps%20dir/c2sky_2004_200_000000.fts.gz\""),
            std::string::npos);
  EXPECT_NE(dom.find("rel=\"next\" href=\"2004_201.html\""), std::string::npos);

  // A screenshot of the day page as a person sees it.
  const fs::path shot = d / "day.png";
  args = base;
  args.insert(args.end(), {"--window-size=1280,1600", "--virtual-time-budget=5000",
                           "--screenshot=" + shot.string(), "file://" + day.string()});
  run_captured(args);
  ASSERT_TRUE(fs::exists(shot)) << "chromium wrote no screenshot";
  EXPECT_EQ(test::read_file(shot).substr(0, 8), "\x89PNG\r\n\x1a\n");
  if (const char* keep = std::getenv("ZELK_KEEP_SCREENSHOT")) fs::copy_file(shot, keep,
                                                                          fs::copy_options::overwrite_existing);

  // How long the pages take to load in this browser on this machine, in real time: reported,
  // not checked.
  const std::string timing =
      "window.addEventListener('load',function(){setTimeout(function(){"
      "var e=performance.getEntriesByType('navigation')[0];"
      "document.body.setAttribute('data-load-ms',Math.round(e.loadEventEnd))},0)});";
  for (const fs::path& page : {fs::path(index), day}) {
    args = base;
    args.insert(args.end(), {"--dump-dom", "file://" + with_probe(page, timing).string()});
    const auto t0 = std::chrono::steady_clock::now();
    const std::string timed = run_captured(args);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::size_t at = timed.find("data-load-ms=\"");
    std::printf("contact sheet %s: loaded in %s ms in chromium (%.2f s with its start and stop)\n",
                page.filename().c_str(),
                at == std::string::npos
                    ? "?"
                    : timed.substr(at + 14, timed.find('"', at + 14) - at - 14).c_str(),
                wall);
  }
}

}  // namespace
}  // namespace zelk
