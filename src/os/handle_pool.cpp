#include "os/handle_pool.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "os/private_temp_dir.h"
#include "os/stop_signals.h"

#include "support/messages.h"
#include "support/text.h"

namespace zelk {

HandlePool::~HandlePool() { free_all(); }

HandlePool::Entry* HandlePool::entry(int handle) {
  // Handle 30 is slot 0 and handle 40 is slot 10; 0, the "no handle" value, gives -30 and so null.
  int i = handle - OS__FIRST_HANDLE;
  if (i < 0 || i >= OS__HANDLES || !entries_[i].in_use) return nullptr;
  return &entries_[i];
}

int HandlePool::in_use() const {
  int n = 0;
  for (const Entry& e : entries_) n += e.in_use ? 1 : 0;
  return n;
}

int HandlePool::get(std::string_view name) {
  for (int i = 0; i < OS__HANDLES; ++i) {
    Entry& e = entries_[i];
    if (e.in_use) continue;
    e = Entry{};
    e.in_use = true;
    e.name = std::string(trimmed(name));
    return OS__FIRST_HANDLE + i;
  }
  say("iGetLun", "W", "#" + std::string(trimmed(name)),
      "no free file handle, all OS__HANDLES = " + std::to_string(OS__HANDLES) + " in use");
  return 0;
}

int HandlePool::free(int handle) {
  bool remove = handle < 0;
  Entry* e = entry(remove ? -handle : handle);
  if (e == nullptr) return 0;
  if (e->file != nullptr) std::fclose(e->file);
  if ((remove || e->scratch) && !e->name.empty()) {
    // A scratch private directory goes with the file being written inside it.
    if (::unlink(e->name.c_str()) != 0 && errno == EISDIR) remove_private_temp_dir(e->name);
    stop_table_forget(e->name);
  }
  *e = Entry{};
  return 0;
}

void HandlePool::mark_scratch(int handle) {
  Entry* e = entry(handle);
  if (e == nullptr) return;
  e->scratch = true;
  // A stop signal removes it too. The registration outlasts a release that does not delete the
  // file (its maker cleared the mark to hand the file on): the file stays this run's to remove
  // until a release deletes it.
  if (!e->name.empty()) stop_table_add(e->name);
}

int HandlePool::free_all() {
  for (int i = 0; i < OS__HANDLES; ++i) {
    if (entries_[i].in_use) free(OS__FIRST_HANDLE + i);
  }
  return 0;
}

// Process-wide: the handles number the process's open files, and a stop from any module (a stop
// signal included) must find and release every one of them.
HandlePool& handle_pool() {
  static HandlePool pool;
  return pool;
}

int igetlun(std::string_view name) { return handle_pool().get(name); }

bool bgetlun(int& handle, std::string_view name) {
  handle = handle_pool().get(name);
  return handle != 0;
}

int ifreelun(int handle) { return handle_pool().free(handle); }

int iscratchlun(int handle) {
  if (handle_pool().entry(handle) == nullptr) return 0;
  handle_pool().mark_scratch(handle);
  return 1;
}

int ifreealllun() { return handle_pool().free_all(); }

std::FILE* lun_file(int handle) {
  HandlePool::Entry* e = handle_pool().entry(handle);
  return e ? e->file : nullptr;
}

bool lun_attach(int handle, std::FILE* file, long recl) {
  HandlePool::Entry* e = handle_pool().entry(handle);
  if (e == nullptr) return false;
  // Attaching the same stream again, say to change recl, must not close it; only a different one
  // is replaced.
  if (e->file != nullptr && e->file != file) std::fclose(e->file);
  e->file = file;
  e->recl = recl;
  return true;
}

std::string lun_name(int handle) {
  HandlePool::Entry* e = handle_pool().entry(handle);
  return e ? e->name : std::string();
}

bool lun_read_line(int handle, std::string& line) {
  line.clear();
  std::FILE* f = lun_file(handle);
  if (f == nullptr) return false;
  int c = std::fgetc(f);
  // End of file counts only before the first character: an empty line returns true with empty
  // text, and a last line without a line end is still delivered.
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    line += static_cast<char>(c);
    c = std::fgetc(f);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool lun_write_line(int handle, std::string_view text) {
  std::FILE* f = lun_file(handle);
  if (f == nullptr) return false;
  std::string_view t = trimmed(text);
  if (!t.empty() && std::fwrite(t.data(), 1, t.size(), f) != t.size()) return false;
  return std::fputc('\n', f) != EOF;
}

bool lun_read_record(int handle, long record, std::span<unsigned char> buffer) {
  HandlePool::Entry* e = handle_pool().entry(handle);
  if (e == nullptr || e->file == nullptr || e->recl <= 0 || record < 1) return false;
  std::size_t n = std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(e->recl));
  // Records count from 1: with recl 2880, record 3 starts at byte 5760. A buffer shorter than the
  // record gets its first bytes.
  if (std::fseek(e->file, (record - 1) * e->recl, SEEK_SET) != 0) return false;
  return std::fread(buffer.data(), 1, n, e->file) == n;
}

}  // namespace zelk
