#pragma once

// The tables of the shared conformance data (testdata_dir()): each case a
// JSON object, named for its "docs" text so that a failure says which.

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace tamsel::test {

struct TableCase {
  std::string name; // "case{n}_" and the docs text, letters and digits only
  nlohmann::json data;
  friend void PrintTo(const TableCase& c, std::ostream* os) { *os << c.data.dump(); }
};

// The cases of a table file ("aws-config/ecs-tests.json"): its "tests" array,
// or the document itself when that is the array.
std::vector<TableCase> testdata_table(const std::string& file);

// The name generator of INSTANTIATE_TEST_SUITE_P for such cases.
struct TableCaseName {
  template <typename Info> std::string operator()(const Info& info) const {
    return info.param.name;
  }
};

} // namespace tamsel::test
