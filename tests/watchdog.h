// SPDX-License-Identifier: MIT
#ifndef QUORVANE_TESTS_WATCHDOG_H
#define QUORVANE_TESTS_WATCHDOG_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

// While it lives, ends the test process with a failure that names the test if the test is still
// running after `limit`: code that loops without making a call the test can see fails with a
// message, long before ctest's deadline.
class Watchdog {
public:
  explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(10))
      : thread_([this, limit] { watch(limit); }) {}
  ~Watchdog() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

private:
  void watch(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (done_.wait_for(lock, limit, [this] { return finished_; })) {
      return;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    (void)std::fprintf(stderr, "Failure: %s.%s made no progress: still running after %lld s\n",
                       test != nullptr ? test->test_suite_name() : "?",
                       test != nullptr ? test->name() : "?", static_cast<long long>(limit.count()));
    (void)std::fflush(nullptr);
    std::_Exit(1);
  }

  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

#endif
