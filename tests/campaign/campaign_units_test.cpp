// The campaign's file formats and text: task lists, manifest records under concurrent appends,
// the Slurm script and the contact sheet's escaping.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "campaign/campaign_helpers.h"
#include "campaign/campaign_index.h"
#include "campaign/campaign_manifest.h"
#include "campaign/campaign_slurm.h"
#include "campaign/campaign_tasks.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// The list that the list and Slurm tests share: task 1 is one orbit of camera 2, task 2 is two
// orbits of camera 3, so three maps in all. The expected key, array range and time limit below are
// worked out from these tasks and must change with them.
TaskList sample_list() {
  TaskList l;
  l.destination = "/data/maps";
  l.options = {"-mode=2", "-avoidmoon=-42,42,-6.5,6.5"};
  l.tasks.push_back({1, 2, 1030, 1030, {"c2sky_2004_200_025811.fts.gz"}});
  // A task over orbits 1031 to 1032 needs two map names, one for each orbit, and each name must
  // carry the task's camera; the reader refuses a list where they disagree.
  l.tasks.push_back(
      {2, 3, 1031, 1032, {"c3sky_2004_200_043957.fts.gz", "c3sky_2004_200_062143.fts.gz"}});
  return l;
}

TEST(CampaignTaskList, RoundTripAndRejectsTextsThatAreNotLists) {
  const test::ScratchFolder scratch("list");
  const fs::path& d = scratch.path();
  const std::string path = (d / "tasks.txt").string();
  write_task_list(path, sample_list());
  const TaskList back = read_task_list(path);
  EXPECT_EQ(back.destination, "/data/maps");
  EXPECT_EQ(back.options, sample_list().options);
  ASSERT_EQ(back.tasks.size(), 2u);
  // The key is built from the camera and the orbit range, not from the task's index: camera 3,
  // 1031 to 1032.
  EXPECT_EQ(back.tasks[1].key(), "c3_1031_1032");
  EXPECT_EQ(back.tasks[1].maps, sample_list().tasks[1].maps);

  const std::string header = std::string(CAMPAIGN__LIST_HEADER) + "\n";
  // The too large numbers are picked to land on valid values if they were cut to 32 bits:
  // 4294968326 is 2^32 + 1030, 4294967298 would become camera 2 and 4294967297 would become index
  // 1. Without a range check such a line would pass as an ordinary task.
  struct Case {
    const char* why;
    std::string text;
  } cases[] = {
      {"empty file", ""},
      {"no header", "destination /x\ntask 1 2 1030 1030 a.fts.gz\n"},
      {"some other text", "SIMPLE  =                    T\n"},
      {"unknown line", header + "destination /x\nfoo bar\n"},
      {"no destination", header + "task 1 2 1030 1030 a.fts.gz\n"},
      {"unknown camera", header + "destination /x\ntask 1 4 1030 1030 a.fts.gz\n"},
      {"reversed range", header + "destination /x\ntask 1 2 1031 1030 a.fts.gz\n"},
      {"a map per orbit", header + "destination /x\ntask 1 2 1030 1031 a.fts.gz\n"},
      {"missing column", header + "destination /x\ntask 1 2 1030 1030\n"},
      {"option without dash", header + "destination /x\noption mode=2\n"},
      {"relative destination", header + "destination maps\n"},
      {"control character in the destination", header + "destination /x\x1b[2J\n"},
      {"control character in an option", header + "destination /x\noption -mode=2\v-onesky\n"},
      // Numbers that would wrap into another task when cut to their type.
      {"orbit beyond 32 bits", header + "destination /x\ntask 1 2 4294968326 4294968326 "
                                        "c2sky_2004_200_025811.fts.gz\n"},
      {"orbit below 32 bits", header + "destination /x\ntask 1 2 -2147483649 -2147483649 "
                                       "c2sky_2004_200_025811.fts.gz\n"},
      {"camera beyond int", header + "destination /x\ntask 1 4294967298 1030 1030 "
                                     "c2sky_2004_200_025811.fts.gz\n"},
      {"index beyond int", header + "destination /x\ntask 4294967297 2 1030 1030 "
                                    "c2sky_2004_200_025811.fts.gz\n"},
      // Map names that would lead out of the destination, or are not the task's maps.
      {"map name with ..", header + "destination /x\ntask 1 2 1030 1030 "
                                    "../c2sky_2004_200_025811.fts.gz\n"},
      {"map name with /", header + "destination /x\ntask 1 2 1030 1030 "
                                   "/etc/c2sky_2004_200_025811.fts.gz\n"},
      {"map of another camera", header + "destination /x\ntask 1 2 1030 1030 "
                                         "c3sky_2004_200_025811.fts.gz\n"},
      {"map name not of the form", header + "destination /x\ntask 1 2 1030 1030 "
                                            "c2sky_2004_200_0258.fts.gz\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The stream is a temporary, so the text is flushed and the file closed at the end of this
    // statement, before the list is read.
    std::ofstream(path, std::ios::trunc) << c.text;
    EXPECT_THROW(read_task_list(path), CampaignError);
    // The text read in memory (the fuzz target's way) is refused with the same message.
    std::string from_file = "read", from_text = "read";
    // Both messages start as "read", so if only one of the two readers accepts the text, the
    // comparison below fails. Both accepting it would compare equal, and that is caught by the
    // EXPECT_THROW above.
    try {
      read_task_list(path);
    } catch (const CampaignError& e) {
      from_file = e.what();
    }
    try {
      // The same path goes in with the text, because the two messages are compared whole.
      read_task_list_text(c.text, path);
    } catch (const CampaignError& e) {
      from_text = e.what();
    }
    EXPECT_EQ(from_text, from_file);
  }
  EXPECT_THROW(read_task_list((d / "absent.txt").string()), CampaignError);

  // The line is named, and a control character is shown, not written out.
  std::ofstream(path, std::ios::trunc) << header << "destination /x\n\noption -a=1\x07\n";
  try {
    read_task_list(path);
    ADD_FAILURE() << "read";
  } catch (const CampaignError& e) {
    EXPECT_NE(std::string(e.what()).find("line 4: control character in an option"),
              std::string::npos)
        << e.what();
  }
}

// A list with a line feed in a value is never written: it would read back as other lines.
TEST(CampaignTaskList, WritesNoControlCharacters) {
  const test::ScratchFolder scratch("list_write");
  const std::string path = (scratch.path() / "tasks.txt").string();
  TaskList bad_destination = sample_list();
  bad_destination.destination = "/data/maps\ntask 9 2 1 1 c2sky_2004_200_025811.fts.gz";
  TaskList bad_option = sample_list();
  bad_option.options.push_back("-silent=2\r");
  for (const TaskList* l : {&bad_destination, &bad_option}) {
    EXPECT_THROW(write_task_list(path, *l), CampaignError);
    // The refusal must leave nothing behind, neither a partly written list nor a temporary file.
    // The second list relies on this too, as both use the same folder.
    EXPECT_TRUE(fs::is_empty(scratch.path()));
  }
}

// Processes appending at once (lines longer than a pipe buffer among them) never interleave.
TEST(CampaignManifest, ConcurrentAppendsKeepEveryLineWhole) {
  const test::ScratchFolder scratch("manifest");
  const fs::path& d = scratch.path();
  // This gives 360 records, 120 of them with a message of 5000 characters. Keep kProcs at 10 or
  // less: the check below reads the process number from a single digit of the key.
  constexpr int kProcs = 6, kEach = 60;
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcs; ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < kEach; ++i) {
        ManifestRecord r;
        r.set("key", "p" + std::to_string(p) + "_" + std::to_string(i));
        r.set("status", "done");
        // Each process fills its messages with one letter of its own, 'a' for process 0 to 'f' for
        // process 5, so a piece of another process's line shows up as a foreign letter.
        r.set("message", std::string(i % 3 == 0 ? 5000 : 50, char('a' + p)));
        append_manifest(d.string(), r);
      }
      // _exit ends the child here, so that it neither forks children of its own in the next round
      // nor runs the destructors and exit handlers it shares with the parent, such as that of the
      // scratch folder.
      _exit(0);
    }
    pids.push_back(pid);
  }
  // All writers must have ended before the manifest is read, or the count would depend on timing.
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto records = read_manifest(d.string());
  ASSERT_EQ(records.size(), std::size_t(kProcs * kEach));
  std::set<std::string> keys;
  for (const auto& r : records) {
    keys.insert(r.get("key"));
    const std::string& m = r.get("message");
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.find_first_not_of(m[0]), std::string::npos) << "mixed line " << r.get("key");
    // The letter must also belong to the process named in the key: "p3_17" gives 3 and so 'd'.
    // This catches a whole message joined to another record's key.
    EXPECT_EQ(std::string(1, m[0]), std::string(1, char('a' + (r.get("key")[1] - '0'))));
  }
  // Together with the record count this shows that no record was lost and none written twice.
  EXPECT_EQ(keys.size(), std::size_t(kProcs * kEach));
}

TEST(CampaignManifest, FieldsWithTabsAndLineFeedsStayOneLine) {
  ManifestRecord r;
  r.set("key", "c2_1_1");
  r.set("message", "a\tb\nc");
  // The change is one way: a tab or line feed becomes a space when the line is made, and parsing
  // does not bring it back.
  const ManifestRecord back = parse_manifest_line(manifest_line(r));
  EXPECT_EQ(back.get("message"), "a b c");
  EXPECT_EQ(back.get("key"), "c2_1_1");
}

TEST(CampaignSlurm, ScriptIsAnArrayOfRunOneElements) {
  TaskList l = sample_list();
  // Tasks 3 to 5 have one orbit each and bring the list to five tasks.
  for (int i = 3; i <= 5; ++i) l.tasks.push_back({i, 2, 1030 + i, 1030 + i, {"x.fts.gz"}});
  SlurmOptions o;
  o.tasks_per_element = 2;
  o.array_max = 4;
  o.partition = "long";
  const std::string s = slurm_script("/camp/tasks.txt", l, o, "/opt/zelk_campaign");
  // Five tasks at two per element make three elements, the last with one task. The number after %
  // is Slurm's limit on elements running at once, passed on as given even though it exceeds three.
  EXPECT_NE(s.find("#SBATCH --array=1-3%4\n"), std::string::npos) << s;
  EXPECT_NE(s.find("#SBATCH --partition=long\n"), std::string::npos);
  EXPECT_NE(s.find("#SBATCH --output=/camp/logs/slurm_%A_%a.out\n"), std::string::npos);
  // Elements 1 and 2 hold 2 tasks; task 2 has 2 orbits, so the longest element runs 3 orbit
  // maps: 45 minutes at 15 per map.
  EXPECT_NE(s.find("#SBATCH --time=0:45:00\n"), std::string::npos) << s;
  // The index stands in double quotes so that the shell fills it in when the element runs. The
  // tasks per element are handed on because run-one needs them to find the tasks of its element.
  EXPECT_NE(s.find("exec '/opt/zelk_campaign' run-one '/camp/tasks.txt' \"$SLURM_ARRAY_TASK_ID\" "
                   "--tasks-per-element 2\n"),
            std::string::npos)
      << s;
  EXPECT_THROW(slurm_script("/camp/t.txt", TaskList{"/d", {}, {}}, o, "p"), CampaignError);
}

// Values sbatch would split or cut are quoted so that they read back as given (checked against
// the real sbatch in slurm_cluster_test.sh); values that would end an #SBATCH line, and so run
// the rest of it as a command, are refused.
TEST(CampaignSlurm, ValuesAreQuotedOrRefused) {
  SlurmOptions o;
  o.partition = "long q";
  o.time_limit = "1:00:00";
  o.extra = "--account=sky --comment=a#b  --exclusive";
  const std::string s =
      slurm_script("/camp a#1%\"q/tasks.txt", sample_list(), o, "/opt/zelk_campaign");
  // Quotes are added only where a value needs them: the space in the partition calls for them,
  // while the time below stays bare.
  EXPECT_NE(s.find("#SBATCH --partition=\"long q\"\n"), std::string::npos) << s;
  EXPECT_NE(s.find("#SBATCH --time=1:00:00\n"), std::string::npos) << s;
  // In the output name a literal % is doubled, since sbatch expands % fields there, and the quote
  // gets a backslash. The script's own %A and %a stay single so that they are expanded.
  EXPECT_NE(s.find("#SBATCH --output=\"/camp a#1%%\\\"q/logs/slurm_%A_%a.out\"\n"),
            std::string::npos)
      << s;
  // The extra options are split at spaces into one #SBATCH line each, and the double space makes
  // no empty line. The # in the comment's value would otherwise start a comment.
  EXPECT_NE(s.find("#SBATCH --account=sky\n#SBATCH --comment=\"a#b\"\n#SBATCH --exclusive\n"),
            std::string::npos)
      << s;
  // Here the shell reads the path within single quotes, where % and " are plain characters, so
  // neither is changed.
  EXPECT_NE(s.find("run-one '/camp a#1%\"q/tasks.txt'"), std::string::npos) << s;

  // Each case spoils one value and leaves the others empty or valid, so the refusal can be put
  // down to that value.
  struct Case {
    const char* why;
    std::string list;
    std::string partition, time, extra, threads;
  } cases[] = {
      // why, list, partition, time, sbatch, threads
      {"line feed in the folder", "/camp\nrm -rf ~/x/tasks.txt", "", "", "", "1"},
      {"backslash in the folder (turns the output name's fields off)", "/camp\\x/tasks.txt", "",
       "", "", "1"},
      {"line feed in the partition", "/camp/tasks.txt", "long\nrm -rf ~", "", "", "1"},
      {"carriage return in the time", "/camp/tasks.txt", "", "1:00:00\r", "", "1"},
      {"line feed in --sbatch", "/camp/tasks.txt", "", "", "--comment=x\nrm -rf ~", "1"},
      {"tab in --sbatch", "/camp/tasks.txt", "", "", "--comment=x\t--nice=1", "1"},
      {"a word of --sbatch that is no option", "/camp/tasks.txt", "", "", "--nice=1 hetjob", "1"},
      {"threads that are not a number", "/camp/tasks.txt", "", "", "", "2\nid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    SlurmOptions bad;
    bad.partition = c.partition;
    bad.time_limit = c.time;
    bad.extra = c.extra;
    bad.threads = c.threads;
    EXPECT_THROW(slurm_script(c.list, sample_list(), bad, "/opt/zelk_campaign"), CampaignError);
  }
}

TEST(CampaignIndex, EscapesText) {
  // The & of the text must be escaped before, or in the same pass as, the other characters; done
  // afterwards it would turn &lt; into &amp;lt;.
  EXPECT_EQ(html_escape("<a href=\"x\">&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
}

}  // namespace
}  // namespace zelk
