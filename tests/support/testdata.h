#pragma once

// The tables of the conformance data in tests/data (testdata_dir()): each case
// a JSON object, named for its "docs" text so that a failure says which.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace tamsel::test {

struct TableCase {
  std::string name; // "case{n}_" and the docs text, letters and digits only
  nlohmann::json data;
  // Set, instead of data, when the table could not be read: which file, and why.
  std::string error;
  friend void PrintTo(const TableCase& c, std::ostream* os) {
    *os << (c.error.empty() ? c.data.dump() : c.error);
  }
};

// The cases of a table file ("aws-config/ecs-tests.json"): its "tests" array,
// or the document itself when that is the array. Tables are read while the
// tests register, where an exception would end the whole program: a table
// that cannot be read or parsed gives one case named "unreadable" that
// carries the error instead.
std::vector<TableCase> testdata_table(const std::string& file);

// Tests over a table: the case of an unreadable table fails with its error
// before the test body runs.
class TableTest : public testing::TestWithParam<TableCase> {
protected:
  void SetUp() override {
    if (!GetParam().error.empty())
      GTEST_FAIL() << GetParam().error;
  }
};

// The name generator of INSTANTIATE_TEST_SUITE_P for such cases.
struct TableCaseName {
  template <typename Info> std::string operator()(const Info& info) const {
    return info.param.name;
  }
};

} // namespace tamsel::test
