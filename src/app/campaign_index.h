// The contact sheet of a campaign: "index.html" in the campaign folder, a static page with one
// entry per task of the list: its status (done, failed with exit status and message, or not
// run), its frames used/listed, and for each map its quick-look image (the map's name with
// ".png" for ".fts.gz") linked to the map, by paths relative to the page. Every text is
// HTML-escaped. The page needs no script and no server.
#pragma once

#include <string>

#include "app/campaign_tasks.h"

namespace zelk {

inline constexpr const char* CAMPAIGN__INDEX = "index.html";

// Text with &, <, >, " and ' replaced by their character references.
std::string html_escape(const std::string& text);

// Writes folder/index.html for the list (through a temporary name and a rename); returns its
// path. Throws CampaignError when it cannot be written.
std::string write_campaign_index(const std::string& list_path, const TaskList& list);

}  // namespace zelk
