/*
 * Turns a task list and the campaign's manifest into static HTML. write_campaign_index joins each
 * task with its records into a SheetTask, groups pointers to these by day and by problem, sorts
 * each group and lets add_pages cut it into Page objects, which task_page renders one at a time.
 * Two chains of pages come out, one for the days and one for the problems, and write_nav links
 * only within a chain. The tasks vector must keep its size once pointers into it are taken. The
 * task pages are written before the index page that links to them.
 */
#include "campaign/campaign_index.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "campaign/campaign_manifest.h"
#include "campaign/campaign_status.h"

namespace zelk {

namespace fs = std::filesystem;

// One pass over the input, so the ampersand of an inserted reference is not escaped again: "a<b&c"
// gives "a&lt;b&amp;c". With both quote characters replaced, the result also fits inside a quoted
// attribute value.
std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// A URL path with the characters a path may not hold percent-encoded.
std::string url_path(const std::string& path) {
  // The unsigned type matters twice: isalnum is undefined for most negative values, and %02X would
  // print a negative char sign-extended. UTF-8 is encoded byte by byte, so an e with an acute
  // accent becomes %C3%A9. The slash is kept, so a whole path can be passed.
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

// A relative link from the folder `from` to `target`.
std::string link(const fs::path& from, const fs::path& target) {
  // The relative path is worked out first and encoded last, because an encoded path no longer
  // names the file on disk.
  return url_path(fs::relative(target, from).generic_string());
}

// "c1sky_2004_200_120000.fts.gz" gives "c1sky_2004_200_120000.png"; a name with another ending
// keeps it and gets ".png" added. The size test comes first because map.size() - ext.size() is
// unsigned and would wrap for a shorter name.
std::string png_name(const std::string& map) {
  const std::string ext = ".fts.gz";
  if (map.size() > ext.size() && map.compare(map.size() - ext.size(), ext.size(), ext) == 0) {
    return map.substr(0, map.size() - ext.size()) + ".png";
  }
  return map + ".png";
}

// The order of the states on a page: what needs a look first.
constexpr std::array<TaskState, 8> kPageOrder = {
    TaskState::failed,  TaskState::empty,   TaskState::killed, TaskState::missing,
    TaskState::running, TaskState::stale,   TaskState::not_run, TaskState::done};

// The position in kPageOrder: failed is 0, done is 7. task_page uses a rank as an index back into
// kPageOrder, so a new state has to be added there; an absent one would get 8, one past the end.
int rank(TaskState s) {
  return static_cast<int>(std::find(kPageOrder.begin(), kPageOrder.end(), s) - kPageOrder.begin());
}

// Picks the tasks for the problem pages and must agree with their title and with the index page's
// link text, which name failed and empty only. Killed and missing tasks appear on their day pages
// alone.
bool problem(TaskState s) { return s == TaskState::failed || s == TaskState::empty; }

// "YYYY_DOY" of a map name cNsky_YYYY_DOY_hhmmss.fts.gz; "unknown" for any other name.
std::string day_of(const CampaignTask& t) {
  // The name check guards the substr below: in a name of the expected form the prefix "cNsky_"
  // takes 6 characters and "YYYY_DOY" the next 8. Only the first map counts, so a task that runs
  // past midnight stays on the day it began.
  if (t.maps.empty() || !is_campaign_map_name(t.maps.front(), t.camera)) return "unknown";
  return t.maps.front().substr(6, 8);
}

// "2004-07-18" of "2004_200"; empty for a day that is not a date.
std::string calendar_date(const std::string& day) {
  // This turns away the "unknown" of day_of, which has 7 characters, so such a page gets a title
  // without a date.
  if (day.size() != 8) return {};
  const int year = std::atoi(day.substr(0, 4).c_str());
  int doy = std::atoi(day.substr(5, 3).c_str());
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // For "2004_200" the year is a leap year, so January to June hold 31+29+31+30+31+30 = 182 days;
  // 200 - 182 leaves 18 with month at 6, which prints as 2004-07-18. The range check below keeps
  // the loop from running past December.
  const int length[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (doy < 1 || doy > (leap ? 366 : 365)) return {};
  int month = 0;
  while (doy > length[month]) doy -= length[month++];
  char b[40];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", year, month + 1, doy);
  return b;
}

// A task joined with what its page shows. The task pointer is not owned: it points into the
// caller's TaskList, which has to outlive the pages.
struct SheetTask {
  const CampaignTask* task = nullptr;
  TaskStatus status;
  std::string frames;  // frames used/listed of the last end record
  std::string day;
};

using Counts = std::array<int, 8>;  // by TaskState

// The enum value of a state is its slot, so every value must stay below the 8 of Counts.
Counts count(const std::vector<const SheetTask*>& tasks) {
  Counts c{};
  for (const SheetTask* t : tasks) ++c[static_cast<std::size_t>(t->status.state)];
  return c;
}

int of(const Counts& c, TaskState s) { return c[static_cast<std::size_t>(s)]; }

// "45 tasks: 40 done, 1 empty, 1 failed, 0 running, 0 killed, 0 missing, 3 not run".
std::string counts_text(const Counts& c, std::size_t tasks) {
  std::string out = std::to_string(tasks) + " tasks:";
  const char* sep = " ";
  for (TaskState s : {TaskState::done, TaskState::empty, TaskState::failed, TaskState::running,
                      TaskState::killed, TaskState::missing, TaskState::not_run}) {
    out += sep + std::to_string(of(c, s)) + " " + task_state_name(s);
    sep = ", ";
  }
  return out;
}

// One output file. part counts from 1, so part_files[part - 1] is the page's own file; each part
// carries the full list so that write_nav can link to its siblings without searching the chain.
struct Page {
  std::string file;   // name in sheet/
  std::string title;  // "day 2004_200 (2004-07-18)" or "failed and empty tasks"
  int part = 1, parts = 1;
  std::vector<const SheetTask*> tasks;
  std::vector<std::string> part_files;  // every part of the same day (or of the problems)
};

// Splits `tasks` (already in page order) into pages named stem.html, stem_2.html, ...
void add_pages(std::vector<Page>& pages, const std::string& stem, const std::string& title,
               const std::vector<const SheetTask*>& tasks, int page_tasks) {
  const std::size_t size = static_cast<std::size_t>(page_tasks);
  // Division rounded up: 650 tasks at 300 a page give (650 + 299) / 300 = 3 parts, of 300, 300 and
  // 50 tasks. The floor of 1 makes an empty list yield one empty page, so "problems.html" exists
  // even when nothing failed and problem_pages[0] is valid.
  const int parts = std::max<int>(1, static_cast<int>((tasks.size() + size - 1) / size));
  std::vector<std::string> files;
  for (int p = 1; p <= parts; ++p) {
    // The first part has no number, so the plain stem is a stable entry point.
    // write_campaign_index builds the same names again for its table, and the two must stay alike.
    files.push_back(stem + (p == 1 ? "" : "_" + std::to_string(p)) + ".html");
  }
  for (int p = 1; p <= parts; ++p) {
    Page page;
    page.file = files[std::size_t(p - 1)];
    page.title = title;
    page.part = p;
    page.parts = parts;
    page.part_files = files;
    const std::size_t begin = std::size_t(p - 1) * size;
    // The last part may be short, so its end is cut at the list's size.
    const std::size_t end = std::min(tasks.size(), begin + size);
    page.tasks.assign(tasks.begin() + long(begin), tasks.begin() + long(end));
    pages.push_back(std::move(page));
  }
}

// The stable sort keeps list order within a state. It has to run before add_pages: sorting first
// puts the failed tasks of a long day on part 1 instead of spreading them over the parts.
void sort_for_page(std::vector<const SheetTask*>& tasks) {
  std::stable_sort(tasks.begin(), tasks.end(), [](const SheetTask* a, const SheetTask* b) {
    return rank(a->status.state) < rank(b->status.state);
  });
}

// The state selectors are the class names that class_of returns, and a state without a rule here
// keeps the grey border of .task. The styles are embedded in each page, so no page depends on a
// second file.
const char* kStyle =
    "body{font-family:sans-serif;background:#fff;color:#000;margin:8px}\n"
    "nav{margin:6px 0}nav a{margin-right:12px}\n"
    ".task{display:inline-block;vertical-align:top;margin:4px;padding:4px;width:250px;"
    "border:2px solid #888;overflow-wrap:anywhere}\n"
    ".done{border-color:#2a2}.failed{border-color:#c22;background:#fee}"
    ".empty{border-color:#d90;background:#ffe}.killed,.missing{border-color:#a2a}"
    ".running{border-color:#22c}.notrun{border-color:#aaa}\n"
    ".title{font-weight:bold;margin:0}.detail{margin:2px 0;font-size:90%}\n"
    "img{display:block;background:#333}\n"
    "table{border-collapse:collapse}td,th{border:1px solid #aaa;padding:2px 6px;"
    "text-align:right}tr.bad td{background:#fee}\n";

// The filter: shows the tasks of the chosen camera and state, and how many are shown.
const char* kFilterScript =
    "<script>\n(function(){var c=document.getElementById('f-camera'),"
    "s=document.getElementById('f-state'),n=document.getElementById('shown');\n"
    "function apply(){var t=document.querySelectorAll('.task'),k=0;"
    "for(var i=0;i<t.length;i++){var e=t[i],ok=(c.value===''||e.dataset.camera===c.value)&&"
    "(s.value===''||e.dataset.state===s.value);e.style.display=ok?'':'none';if(ok)k++;}"
    "n.textContent=k+' of '+t.length+' tasks shown';}\n"
    "c.addEventListener('change',apply);s.addEventListener('change',apply);apply();})();\n"
    "</script>\n";

// Leaves the body element open; the caller writes the content and the closing tags. The title is
// escaped here, so it must be passed as plain text.
std::string head(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
         html_escape(title) + "</title>\n<style>\n" + kStyle + "</style>\n</head>\n<body>\n";
}

// A space in a class attribute separates two classes, so "not run" becomes "notrun", the name used
// in kStyle. The data-state attribute keeps the name with its space, since the filter compares it
// with the option values.
std::string class_of(TaskState s) { return s == TaskState::not_run ? "notrun" : task_state_name(s); }

// The task card of a page in sheet/: `dest_link` leads from sheet/ to the maps' directory.
void write_card(std::ostream& out, const SheetTask& st, const TaskList& list,
                const std::string& dest_link) {
  const CampaignTask& t = *st.task;
  const TaskState state = st.status.state;
  out << "<div class=\"task " << class_of(state) << "\" data-camera=\"" << t.camera
      << "\" data-state=\"" << task_state_name(state) << "\" id=\"" << html_escape(t.key())
      << "\">\n<p class=\"title\">task " << t.index << ", camera " << t.camera << ", orbit"
      << (t.first == t.last ? " " + std::to_string(t.first)
                            : "s " + std::to_string(t.first) + "-" + std::to_string(t.last))
      << ": <span class=\"status\">" << task_state_name(state) << "</span></p>\n";
  // A done task shows no detail text, only its frame counts.
  std::string detail = state == TaskState::done ? std::string() : st.status.detail;
  // The frames come from the last end record, which for a running or killed task can belong to an
  // earlier attempt, so they are left out for those states. With a detail "no frames" and frames
  // "0/12" the line reads "no frames; frames used/listed 0/12".
  if (!st.frames.empty() && state != TaskState::not_run && state != TaskState::running &&
      state != TaskState::killed) {
    detail += (detail.empty() ? "" : "; ") + std::string("frames used/listed ") + st.frames;
  }
  if (!detail.empty()) out << "<p class=\"detail\">" << html_escape(detail) << "</p>\n";
  for (const auto& m : t.maps) {
    const std::string png = png_name(m);
    std::error_code ec;
    // Two layers of encoding: url_path makes the name valid in a URL, then html_escape makes the
    // URL valid in the attribute. dest_link was already encoded by link and must not go through
    // url_path again.
    const std::string map_href = html_escape(dest_link + "/" + url_path(m));
    // The picture is looked for while the page is being written, so one made later shows up only
    // after the sheet is written again. An error from the lookup counts as no picture, because the
    // overload with ec does not throw.
    if (fs::exists(fs::path(list.destination) / png, ec)) {
      const std::string png_href = html_escape(dest_link + "/" + url_path(png));
      out << "<a href=\"" << png_href << "\"><img src=\"" << png_href
          << "\" width=\"240\" loading=\"lazy\" alt=\"" << html_escape(m) << "\" title=\""
          << html_escape(m) << "\"></a>\n";
    } else {
      out << "<p class=\"nolook\">no quick-look</p>\n";
    }
    out << "<a class=\"map\" href=\"" << map_href << "\">" << html_escape(m) << "</a>\n";
  }
  out << "</div>\n";
}

// The links of a page: the index, the previous and next page, and the other parts of its day.
void write_nav(std::ostream& out, const std::vector<Page>& chain, std::size_t at) {
  const Page& p = chain[at];
  // Task pages lie one folder below the index page, hence the "../".
  out << "<nav><a href=\"../" << CAMPAIGN__INDEX << "\">index</a>";
  // The neighbour is the one before in the chain, whatever its day: part 1 of a day leads back to
  // the last part of the day before. The first page has no such link, and the last has no next
  // link.
  if (at > 0) out << "<a rel=\"prev\" href=\"" << url_path(chain[at - 1].file) << "\">previous: "
                  << html_escape(chain[at - 1].title)
                  << (chain[at - 1].parts > 1 ? " part " + std::to_string(chain[at - 1].part) : "")
                  << "</a>";
  if (at + 1 < chain.size()) out << "<a rel=\"next\" href=\"" << url_path(chain[at + 1].file)
                                 << "\">next: " << html_escape(chain[at + 1].title)
                                 << (chain[at + 1].parts > 1
                                         ? " part " + std::to_string(chain[at + 1].part)
                                         : "")
                                 << "</a>";
  if (p.parts > 1) {
    out << "parts:";
    for (int k = 1; k <= p.parts; ++k) {
      if (k == p.part) {
        out << " <b>" << k << "</b>";
      } else {
        out << " <a href=\"" << url_path(p.part_files[std::size_t(k - 1)]) << "\">" << k << "</a>";
      }
    }
  }
  out << "</nav>\n";
}

// The filter script is placed after the elements it looks up, because it runs as soon as the
// browser reads it. The summary counts this page's tasks, not those of the whole day when the day
// is split.
std::string task_page(const std::vector<Page>& chain, std::size_t at, const TaskList& list,
                      const std::string& dest_link, const std::string& list_name) {
  const Page& p = chain[at];
  std::ostringstream out;
  out << head(list_name + ": " + p.title) << "<h1>" << html_escape(p.title)
      << (p.parts > 1 ? ", part " + std::to_string(p.part) + " of " + std::to_string(p.parts)
                      : "")
      << "</h1>\n";
  write_nav(out, chain, at);
  out << "<p id=\"summary\">" << html_escape(counts_text(count(p.tasks), p.tasks.size()))
      << "</p>\n";
  std::set<int> cameras;
  // States are kept as ranks, so the set lists them in page order and without duplicates. Only
  // cameras and states that occur on this page are offered.
  std::set<int> states;
  for (const SheetTask* t : p.tasks) {
    cameras.insert(t->task->camera);
    states.insert(rank(t->status.state));
  }
  out << "<p><label>camera <select id=\"f-camera\"><option value=\"\">all</option>";
  for (int c : cameras) out << "<option value=\"" << c << "\">" << c << "</option>";
  out << "</select></label> <label>state <select id=\"f-state\"><option value=\"\">all</option>";
  for (int r : states) {
    const char* name = task_state_name(kPageOrder[std::size_t(r)]);
    out << "<option value=\"" << name << "\">" << name << "</option>";
  }
  out << "</select></label> <span id=\"shown\"></span></p>\n<div id=\"tasks\">\n";
  for (const SheetTask* t : p.tasks) write_card(out, *t, list, dest_link);
  out << "</div>\n";
  write_nav(out, chain, at);
  out << kFilterScript << "</body>\n</html>\n";
  return out.str();
}

// Writes `text` to `path` through a temporary name and a rename.
void write_page(const fs::path& path, const std::string& text) {
  // The temporary file sits beside its target so that the rename stays within one file system and
  // replaces the page in one step; a reader sees the old page or the new one. The pid keeps two
  // processes on the same host from sharing a temporary name.
  const fs::path tmp = path.string() + ".tmp" + std::to_string(getpid());
  {
    std::ofstream f(tmp, std::ios::trunc | std::ios::binary);
    f << text;
    // Closed before the test, since buffered text may reach the disk only here and a full disk
    // shows up as a failed close. A failed open ends in the same test.
    f.close();
    if (!f) {
      std::error_code ignored;
      fs::remove(tmp, ignored);
      throw CampaignError(path.string(), "contact sheet cannot be written");
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw CampaignError(path.string(), "contact sheet cannot be written");
  }
}

}  // namespace

std::string write_campaign_index(const std::string& list_path, const TaskList& list,
                                 int page_tasks) {
  // Checked before anything is written; add_pages and the table below divide by this value.
  if (page_tasks < 1) throw CampaignError("page size", "must be at least 1");
  const fs::path folder = campaign_folder(list_path);
  const fs::path sheet = folder / CAMPAIGN__SHEET;
  const std::string list_name = fs::path(list_path).filename().string();

  // One reading of the manifest for the states and the frame counts of every task.
  const auto all = read_manifest(folder.string());
  std::map<std::string, std::vector<ManifestRecord>> by_key;
  // Records keep their file order within a key, which the backward search for the last end record
  // relies on. Keys that are no longer in the list are grouped but not looked up.
  for (const auto& r : all) by_key[r.get("key")].push_back(r);
  StatusOptions options;
  options.check_stale = false;
  KeyCache cache;
  static const std::vector<ManifestRecord> none;
  std::vector<SheetTask> tasks(list.tasks.size());
  for (std::size_t i = 0; i < list.tasks.size(); ++i) {
    const CampaignTask& t = list.tasks[i];
    auto it = by_key.find(t.key());
    const auto& records = it == by_key.end() ? none : it->second;
    tasks[i].task = &t;
    tasks[i].status = task_status(folder.string(), list, t, records, options, cache);
    tasks[i].day = day_of(t);
    // From the newest record back to the first that is not a start record, so an attempt that has
    // only begun does not hide the frames of the one before.
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
      if (!r->start()) {
        tasks[i].frames = r->get("frames");
        break;
      }
    }
  }

  // "unknown" sorts after the digits, so tasks without a usable map name come last.
  std::map<std::string, std::vector<const SheetTask*>> days;  // "YYYY_DOY" sorts by date
  std::vector<const SheetTask*> problems, everything;
  for (const SheetTask& t : tasks) {
    days[t.day].push_back(&t);
    everything.push_back(&t);
    if (problem(t.status.state)) problems.push_back(&t);
  }
  std::vector<Page> day_pages, problem_pages;
  for (auto& [day, day_tasks] : days) {
    sort_for_page(day_tasks);
    const std::string date = calendar_date(day);
    add_pages(day_pages, day, "day " + day + (date.empty() ? "" : " (" + date + ")"), day_tasks,
              page_tasks);
  }
  sort_for_page(problems);
  add_pages(problem_pages, "problems", "failed and empty tasks", problems, page_tasks);

  std::error_code ec;
  fs::create_directories(sheet, ec);
  if (ec) throw CampaignError(sheet.string(), "contact sheet folder cannot be made");
  // Worked out once, as all the task pages share the folder sheet/.
  const std::string dest_link = link(sheet, list.destination);
  std::set<std::string> written;
  for (const std::vector<Page>* chain : {&day_pages, &problem_pages}) {
    for (std::size_t i = 0; i < chain->size(); ++i) {
      write_page(sheet / (*chain)[i].file, task_page(*chain, i, list, dest_link, list_name));
      written.insert((*chain)[i].file);
    }
  }
  // Pages of an earlier, longer list would otherwise stay reachable by their old links.
  for (const auto& e : fs::directory_iterator(sheet, ec)) {
    // Only names ending in ".html" are removed, so a temporary file of another process, such as
    // "x.html.tmp123", is left alone.
    const std::string name = e.path().filename().string();
    if (e.path().extension() == ".html" && !written.count(name)) fs::remove(e.path(), ec);
  }

  const Counts total = count(everything);
  std::ostringstream page;
  page << head("zelk_campaign " + list_name) << "<h1>"
       << html_escape(fs::absolute(list_path).string()) << "</h1>\n"
       << "<p id=\"summary\">" << html_escape(counts_text(total, tasks.size())) << "; maps in "
       << html_escape(list.destination) << "</p>\n"
       << "<p>Stale tasks (inputs changed since their maps were made) show as done here; "
          "<code>zelk_campaign status</code> names them.</p>\n"
       << "<p id=\"problems\"><a href=\"" << CAMPAIGN__SHEET << "/" << problem_pages[0].file
       << "\">failed and empty tasks: " << of(total, TaskState::failed) << " failed, "
       << of(total, TaskState::empty) << " empty</a></p>\n"
       << "<table id=\"days\">\n<tr><th>day</th><th>date</th><th>tasks</th><th>done</th>"
          "<th>empty</th><th>failed</th><th>other</th><th>pages</th></tr>\n";
  for (const auto& [day, day_tasks] : days) {
    const Counts c = count(day_tasks);
    const int done = of(c, TaskState::done), empty = of(c, TaskState::empty),
              failed = of(c, TaskState::failed);
    // What remains after the three named columns: with 45 tasks, 40 done, 1 empty and 1 failed, it
    // is 3.
    const int other = static_cast<int>(day_tasks.size()) - done - empty - failed;
    page << "<tr id=\"day-" << html_escape(day) << "\"" << (failed + empty > 0 ? " class=\"bad\"" : "")
         << "><td><a href=\"" << CAMPAIGN__SHEET << "/" << url_path(day) << ".html\">"
         << html_escape(day) << "</a></td><td>" << html_escape(calendar_date(day)) << "</td><td>"
         << day_tasks.size() << "</td><td>" << done << "</td><td>" << empty << "</td><td>"
         << failed << "</td><td>" << other << "</td><td>";
    // The same rounding up as in add_pages, without its floor of 1: a day is in the map only
    // because a task was put there, so it has at least one.
    const std::size_t parts = (day_tasks.size() + std::size_t(page_tasks) - 1) / std::size_t(page_tasks);
    for (std::size_t k = 1; k <= parts; ++k) {
      const std::string file = day + (k == 1 ? "" : "_" + std::to_string(k)) + ".html";
      page << (k == 1 ? "" : " ") << "<a href=\"" << CAMPAIGN__SHEET << "/" << url_path(file)
           << "\">" << k << "</a>";
    }
    page << "</td></tr>\n";
  }
  page << "</table>\n</body>\n</html>\n";
  const fs::path path = folder / CAMPAIGN__INDEX;
  write_page(path, page.str());
  return path.string();
}

}  // namespace zelk
