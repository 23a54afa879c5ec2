#include "support/testdata.h"

#include "support/test_support.h"

#include <cctype>

namespace tamsel::test {

std::vector<TableCase> testdata_table(const std::string& file) {
  const nlohmann::json document = nlohmann::json::parse(read_file(testdata_dir() / file));
  const nlohmann::json& cases = document.is_array() ? document : document.at("tests");
  std::vector<TableCase> out;
  for (const nlohmann::json& c : cases) {
    std::string name = "case" + std::to_string(out.size()) + "_";
    for (char ch : c.value("docs", std::string()))
      name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    out.push_back({name, c});
  }
  return out;
}

} // namespace tamsel::test
