// SPDX-License-Identifier: MIT
#ifndef QUORVANE_TESTS_TEMPORARY_FILE_H
#define QUORVANE_TESTS_TEMPORARY_FILE_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// A temporary regular file, removed when done with. Its descriptor is closed on exec, so that a
// program a test starts holds it only where the test puts it.
class TemporaryFile {
public:
  TemporaryFile() : fd_(::mkostemp(path_, O_CLOEXEC)) { EXPECT_GE(fd_, 0); }
  ~TemporaryFile() {
    ::close(fd_);
    ::unlink(path_);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const char* path() const { return path_; }
  std::string contents() const {
    std::string text;
    char chunk[65536];
    ssize_t got;
    ::lseek(fd_, 0, SEEK_SET);
    while ((got = ::read(fd_, chunk, sizeof chunk)) > 0) {
      text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
  }

private:
  char path_[32] = "/tmp/quorvane-test-XXXXXX";
  int fd_;
};

#endif
