// SPDX-License-Identifier: MIT
// The physical limit of a session's output: replays recorded write(2) calls to standard output,
// the same sizes in the same order with the same bytes, and nothing between them.
//
//   quorvane-replay SIZES BYTES
//
// SIZES holds each call's size as a 32-bit number (see write_log.cpp); BYTES holds everything
// those calls wrote. Both are mapped, not read, so a replay into /dev/null, which never looks at
// the bytes, costs the calls alone.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Maps the whole of path read-only; null for an empty file, and exits on any failure.
const void* mapFile(const char* path, std::size_t* size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat status{};
  if (fd < 0 || ::fstat(fd, &status) != 0) {
    std::perror(path);
    ::_exit(2);
  }
  *size = static_cast<std::size_t>(status.st_size);
  if (*size == 0) {
    return nullptr;
  }
  void* mapped = ::mmap(nullptr, *size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) {
    std::perror(path);
    ::_exit(2);
  }
  ::close(fd);
  return mapped;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    (void)std::fputs("usage: quorvane-replay SIZES BYTES\n", stderr);
    return 2;
  }
  std::size_t sizesBytes = 0;
  std::size_t total = 0;
  const auto* sizes = static_cast<const std::uint32_t*>(mapFile(argv[1], &sizesBytes));
  const char* bytes = static_cast<const char*>(mapFile(argv[2], &total));
  const std::size_t calls = sizesBytes / sizeof(std::uint32_t);
  std::size_t at = 0;
  for (std::size_t i = 0; i < calls; ++i) {
    if (at + sizes[i] > total || ::write(STDOUT_FILENO, bytes + at, sizes[i]) != sizes[i]) {
      return 1;
    }
    at += sizes[i];
  }
  return at == total ? 0 : 1;
}
