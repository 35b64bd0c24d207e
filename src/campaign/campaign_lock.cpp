/*
 * Uses flock on one file per task to tell whether a task is being worked on. A runner calls
 * take_task_lock and then describe_task_lock on the descriptor it got, while task_lock_holder
 * tests the lock from outside and reads the text only if the lock is held. The kernel drops a lock
 * when its last descriptor closes, so a leftover file does not block a task.
 */
#include "campaign/campaign_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "campaign/campaign_tasks.h"
#include "os/write_all.h"

namespace zelk {

namespace {

std::string lock_path(const std::string& folder, const std::string& key) {
  return folder + "/locks/" + key + ".lock";
}

}  // namespace

int take_task_lock(const std::string& folder, const std::string& key, bool wait) {
  std::error_code ec;
  std::filesystem::create_directories(folder + "/locks", ec);
  const std::string path = lock_path(folder, key);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw CampaignError(path, "lock file cannot be opened");
  int rc;
  // A signal can interrupt the wait, which is then simply resumed.
  while ((rc = flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void describe_task_lock(int fd, const std::string& holder) {
  // The description is for people; the lock is what counts, so a failed write is let be.
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) return;
  (void)write_all(fd, holder + "\n");
}

std::optional<std::string> task_lock_holder(const std::string& folder, const std::string& key) {
  const std::string path = lock_path(folder, key);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  int rc;
  while ((rc = flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
  }
  // Getting the shared lock proves that nobody holds the exclusive one, so the text is out of date
  // and is not read.
  if (rc == 0) {
    flock(fd, LOCK_UN);
    close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096) {
    text.append(buffer, std::size_t(n));
  }
  close(fd);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Empty text means the lock was taken but not yet described.
  return text.empty() ? std::string("(holder not described yet)") : text;
}

}  // namespace zelk
