// SPDX-License-Identifier: MIT
#ifndef QUORVANE_TESTS_PAGE_FAULT_WATCH_H
#define QUORVANE_TESTS_PAGE_FAULT_WATCH_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/resource.h>
#include <thread>

// While it lives, counts the minor page faults of the test process from the moment it was made;
// past `limit` it ends the process with a failure that names the test, so that code which reads
// far more memory than it should fails as it does so, not once it has done it all. A fault is a
// page touched for the first time, read or written, so the count is the memory's cost whatever
// the machine's speed.
class PageFaultWatch {
public:
  explicit PageFaultWatch(long long limit)
      : limit_(limit), start_(minorFaultsSoFar()), thread_([this] { watch(); }) {}
  ~PageFaultWatch() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    thread_.join();
  }
  PageFaultWatch(const PageFaultWatch&) = delete;
  PageFaultWatch& operator=(const PageFaultWatch&) = delete;

  // The minor faults since the watch was made.
  long long faults() const { return minorFaultsSoFar() - start_; }

private:
  static long long minorFaultsSoFar() {
    rusage usage{};
    (void)::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
  }

  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_.wait_for(lock, std::chrono::milliseconds(1), [this] { return finished_; })) {
      const long long seen = faults();
      if (seen <= limit_) {
        continue;
      }
      const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
      (void)std::fprintf(stderr, "Failure: %s.%s took %lld minor page faults, more than %lld\n",
                         test != nullptr ? test->test_suite_name() : "?",
                         test != nullptr ? test->name() : "?", seen, limit_);
      (void)std::fflush(nullptr);
      std::_Exit(1);
    }
  }

  long long limit_;
  long long start_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

#endif
