// The contact sheet of a campaign, plain HTML that opens from file:// with no server and no
// network. "index.html" in the campaign folder is the entry page: the counts of every state
// (stale aside: see below), a link to the failed and empty tasks, and one row per day (the day
// of a task's first map) with its done / empty / failed / other counts and links to its pages.
// The folder "sheet/" holds the task pages: one per day ("YYYY_DOY.html"), split into
// "YYYY_DOY_2.html", ... when a day holds more than the page size, and the failed and empty
// tasks of the whole list on pages of their own ("problems.html", "problems_2.html", ...).
// Every page links to the index and to the previous and next pages. On a page the tasks come
// failed first, then empty, killed, missing, running, not run and done, in list order within a
// state; each shows its state and why (exit status and last message, the empty reason, ...), its
// frames used/listed, and for each map its quick-look PNG (the map's name with ".png" for
// ".fts.gz"), shown at a fixed width by the browser and linked to the full picture, with a link
// to the map, all by paths relative to the page. A little inline script filters a page by camera
// and state. Every text is HTML-escaped.
//
// States come from the manifest and the locks without hashing inputs, so a stale task shows as
// done (`zelk_campaign status` works staleness out).
#pragma once

#include <string>

#include "campaign/campaign_tasks.h"

namespace zelk {

inline constexpr const char* CAMPAIGN__INDEX = "index.html";
inline constexpr const char* CAMPAIGN__SHEET = "sheet";  // the task pages' folder
// Tasks on one page at most: a day of three cameras holds about 45, so a day is one page
// unless tasks are made much shorter than an orbit.
inline constexpr int CAMPAIGN__PAGE_TASKS = 300;

// Text with &, <, >, " and ' replaced by their character references.
std::string html_escape(const std::string& text);

// Writes folder/index.html and the task pages in folder/sheet/ for the list (each through a
// temporary name and a rename), removes pages of sheet/ an earlier sheet wrote that this one
// does not, and returns the index's path. `page_tasks` (at least 1) is the page size.
// Throws CampaignError when a page cannot be written.
std::string write_campaign_index(const std::string& list_path, const TaskList& list,
                                 int page_tasks = CAMPAIGN__PAGE_TASKS);

}  // namespace zelk
