// SPDX-License-Identifier: MIT
// Loaded with LD_PRELOAD, records the size of every write(2) to standard output that a program
// makes, as 32-bit numbers in the file named by QUORVANE_WRITE_LOG, so that the replay can make
// the very same calls later. Sizes are kept in memory and written out in blocks, to stay out of
// the way of the calls being measured.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using WriteCall = ssize_t (*)(int, const void*, std::size_t);

WriteCall g_realWrite = nullptr;
int g_log = -1;
std::uint32_t g_sizes[1 << 16];
std::size_t g_pending = 0;

void writeOut(const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = g_realWrite(g_log, at, size);
    if (put <= 0) {
      return;
    }
    at += put;
    size -= static_cast<std::size_t>(put);
  }
}

void flushSizes() {
  writeOut(g_sizes, g_pending * sizeof g_sizes[0]);
  g_pending = 0;
}

__attribute__((constructor)) void openLog() {
  g_realWrite = reinterpret_cast<WriteCall>(::dlsym(RTLD_NEXT, "write"));
  if (const char* path = std::getenv("QUORVANE_WRITE_LOG")) {
    g_log = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
}

__attribute__((destructor)) void closeLog() {
  if (g_log >= 0) {
    flushSizes();
    ::close(g_log);
  }
}

} // namespace

extern "C" ssize_t write(int fd, const void* data, std::size_t size) {
  const ssize_t written = g_realWrite(fd, data, size);
  if (fd == STDOUT_FILENO && written > 0 && g_log >= 0) {
    g_sizes[g_pending++] = static_cast<std::uint32_t>(written);
    if (g_pending == sizeof g_sizes / sizeof g_sizes[0]) {
      flushSizes();
    }
  }
  return written;
}
