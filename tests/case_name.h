// SPDX-License-Identifier: MIT
#ifndef QUORVANE_TESTS_CASE_NAME_H
#define QUORVANE_TESTS_CASE_NAME_H

#include <gtest/gtest.h>

#include <string>

// Names each row of a table of cases after its `name` field, in ctest's list and in failure
// output: pass CaseName() as the last argument of INSTANTIATE_TEST_SUITE_P.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

#endif
