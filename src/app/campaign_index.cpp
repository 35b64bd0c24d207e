/*
 * Renders a campaign's contact sheet in memory and puts it in place with a rename.
 * write_campaign_index looks up the last manifest record of each task by its key and counts the
 * outcomes while it builds the body; the head is composed afterwards because its summary needs
 * those counts. Paths go through link() for the URL and then html_escape() for the attribute.
 */
#include "app/campaign_index.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/campaign_manifest.h"

namespace zelk {

namespace fs = std::filesystem;

// Works character by character on the input, so the & of an inserted reference is not escaped
// again: "a<b" becomes "a&lt;b". Bytes of UTF-8 text pass unchanged, which fits the page's
// charset.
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

// A relative link from the page's folder to `target`, with the characters a URL path may not
// hold percent-encoded.
std::string link(const fs::path& folder, const fs::path& target) {
  // The page and its maps can be moved together as long as their relative position stays: from
  // /d/camp to /d/maps/a.png the link is "../maps/a.png".
  const std::string rel = fs::relative(target, folder).generic_string();
  std::string out;
  // The byte must be unsigned: std::isalnum is undefined for negative values, and %02X must give
  // two digits. A space becomes %20, and a percent sign in a name becomes %25.
  for (unsigned char c : rel) {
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

// "a.fts.gz" becomes "a.png". A name with another ending, or one that is nothing but the ending,
// keeps its text and gets ".png" added.
std::string png_name(const std::string& map) {
  const std::string ext = ".fts.gz";
  if (map.size() > ext.size() && map.compare(map.size() - ext.size(), ext.size(), ext) == 0) {
    return map.substr(0, map.size() - ext.size()) + ".png";
  }
  return map + ".png";
}

}  // namespace

std::string write_campaign_index(const std::string& list_path, const TaskList& list) {
  const fs::path folder = campaign_folder(list_path);
  // Only the latest record of a key counts, so a task that failed and was then rerun with success
  // shows as done. Without a manifest the map is empty and every task shows as not run.
  const auto last = last_records(read_manifest(folder.string()));
  std::size_t done = 0, failed = 0, not_run = 0;
  std::ostringstream body;
  for (const auto& t : list.tasks) {
    auto it = last.find(t.key());
    std::string status = "not run";
    std::string cls = "notrun";
    std::string detail;
    if (it != last.end()) {
      const ManifestRecord& r = it->second;
      if (r.done()) {
        status = "done";
        cls = "done";
        ++done;
        if (!r.get("frames").empty()) detail = "frames used/listed " + r.get("frames");
        if (r.get("maps").empty()) detail += (detail.empty() ? "" : "; ") + std::string("no map");
      } else {
        status = "failed";
        cls = "failed";
        ++failed;
        detail = "exit " + r.get("exit") + ": " + r.get("message");
      }
    } else {
      ++not_run;
    }
    body << "<div class=\"task " << cls << "\" id=\"" << html_escape(t.key()) << "\">\n";
    // The literal stops at "orbit" so that the range form can add its plural: "orbit 500" for one
    // orbit, "orbits 500-504" for several.
    body << "<p class=\"title\">task " << t.index << ", camera " << t.camera << ", orbit"
         << (t.first == t.last ? " " + std::to_string(t.first)
                               : "s " + std::to_string(t.first) + "-" + std::to_string(t.last))
         << ": <span class=\"status\">" << html_escape(status) << "</span></p>\n";
    if (!detail.empty()) body << "<p class=\"detail\">" << html_escape(detail) << "</p>\n";
    for (const auto& m : t.maps) {
      const fs::path map = fs::path(list.destination) / m;
      const fs::path png = fs::path(list.destination) / png_name(m);
      std::error_code ec;
      // Images are shown for done tasks only, so a picture left by an earlier run does not appear
      // under a failed one. With `ec` an error in the lookup counts as no image instead of
      // throwing.
      if (status == "done" && fs::exists(png, ec)) {
        body << "<a href=\"" << html_escape(link(folder, map)) << "\"><img src=\""
             << html_escape(link(folder, png)) << "\" alt=\"" << html_escape(m)
             << "\" title=\"" << html_escape(m) << "\"></a>\n";
      } else {
        body << "<p class=\"nolook\">" << html_escape(m) << ": no quick-look</p>\n";
      }
    }
    body << "</div>\n";
  }
  std::ostringstream page;
  page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
       << "<title>zelk_campaign " << html_escape(fs::path(list_path).filename().string())
       << "</title>\n<style>\n"
       << "body{font-family:sans-serif;background:#fff;color:#000}\n"
       << ".task{display:inline-block;vertical-align:top;margin:4px;padding:4px;"
          "border:2px solid #888;max-width:48%}\n"
       << ".done{border-color:#2a2}.failed{border-color:#c22}.notrun{border-color:#aaa}\n"
       << "img{max-width:100%}\n.title{font-weight:bold;margin:0}\n</style>\n</head>\n<body>\n"
       << "<h1>" << html_escape(fs::absolute(list_path).string()) << "</h1>\n"
       << "<p id=\"summary\">" << done << " done, " << failed << " failed, " << not_run
       << " not run, of " << list.tasks.size() << " tasks; maps in "
       << html_escape(list.destination) << "</p>\n"
       << body.str() << "</body>\n</html>\n";
  const fs::path path = folder / CAMPAIGN__INDEX;
  // The temporary file lies in the same folder, so the rename stays within one file system; the
  // process id keeps writers on one host apart.
  const fs::path tmp = folder / (std::string(CAMPAIGN__INDEX) + ".tmp" + std::to_string(getpid()));
  {
    std::ofstream f(tmp, std::ios::trunc);
    f << page.str();
    // Closing before the test matters: buffered output may fail only when it is flushed, for
    // example on a full disk.
    f.close();
    if (!f) {
      fs::remove(tmp);
      throw CampaignError(path.string(), "contact sheet cannot be written");
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) throw CampaignError(path.string(), "contact sheet cannot be written");
  return path.string();
}

}  // namespace zelk
