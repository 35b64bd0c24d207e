// The pool of file handles: OS__HANDLES handles numbered OS__FIRST_HANDLE..OS__FIRST_HANDLE+10.
//
// A handle is taken for a file name and may carry an open C stream (text or record files opened
// by bopenfile) or nothing (CFITSIO keeps its own file and uses the number only for the count).
// A handle marked scratch deletes its file when released (a private temporary directory, with
// the files inside it); releasing all (before a stop, and at process end) deletes every scratch
// file. Marking a handle scratch also registers its file in the stop table (stop_signals.h), so
// that a stop signal removes it; the release that deletes the file forgets it there. Invalid
// handle numbers are ignored.
#pragma once

#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace zelk {

inline constexpr int OS__HANDLES = 11;
inline constexpr int OS__FIRST_HANDLE = 30;

class HandlePool {
 public:
  struct Entry {
    bool in_use = false;
    bool scratch = false;
    std::string name;
    std::FILE* file = nullptr;
    long recl = 0;  // record length in bytes for direct access, 0 otherwise
  };

  HandlePool() = default;
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;
  ~HandlePool();  // releases everything, deleting scratch files

  // Lowest free handle, recorded for `name`; 0 (with a warning) when all are in use.
  int get(std::string_view name);
  // Closes and frees `handle`; deletes its file when it is scratch or `handle` is negative.
  // Returns 0.
  int free(int handle);
  void mark_scratch(int handle);
  // Releases every handle in use. Returns 0.
  int free_all();

  Entry* entry(int handle);  // null for an invalid or free handle
  int in_use() const;

 private:
  std::array<Entry, OS__HANDLES> entries_{};
};

// The process-wide pool.
HandlePool& handle_pool();

// The pool routines of the program, on the process-wide pool.
int igetlun(std::string_view name);
bool bgetlun(int& handle, std::string_view name);
int ifreelun(int handle);
int iscratchlun(int handle);  // returns 1 when the handle is in use
int ifreealllun();

// The stream attached to a handle (null when none) and attaching one (the pool closes it).
std::FILE* lun_file(int handle);
bool lun_attach(int handle, std::FILE* file, long recl = 0);
// The name the handle was taken for (empty for a free handle).
std::string lun_name(int handle);

// Reads the next line of a text handle without its line end (a trailing "\r" is dropped too).
// False at the end of the file or for a handle without a stream.
bool lun_read_line(int handle, std::string& line);
// Writes `text` (trimmed) and a line end. False when the write fails.
bool lun_write_line(int handle, std::string_view text);
// Reads record `record` (1-based) of a direct-access handle into `buffer` (the record length in
// bytes). False when the record is not there in full.
bool lun_read_record(int handle, long record, std::span<unsigned char> buffer);

// Owns a handle: releases it (ifreelun) when it goes out of scope.
class LunGuard {
 public:
  explicit LunGuard(int handle = 0) : handle_(handle) {}
  LunGuard(const LunGuard&) = delete;
  LunGuard& operator=(const LunGuard&) = delete;
  ~LunGuard() { reset(); }
  int get() const { return handle_; }
  int release() { int h = handle_; handle_ = 0; return h; }
  void reset(int handle = 0) { if (handle_ != 0) ifreelun(handle_); handle_ = handle; }
 private:
  int handle_;
};

}  // namespace zelk
