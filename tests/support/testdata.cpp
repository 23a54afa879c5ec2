/*
 * Turns a conformance table file into gtest parameter cases, one per JSON object. Any failure to
 * read or parse the file becomes a single error case rather than an exception.
 */
#include "support/testdata.h"

#include "support/test_support.h"

#include <cctype>
#include <exception>

namespace tamsel::test {

std::vector<TableCase> testdata_table(const std::string& file) {
  const std::filesystem::path path = testdata_dir() / file;
  std::vector<TableCase> out;
  try {
    const nlohmann::json document = nlohmann::json::parse(read_file(path));
    const nlohmann::json& cases = document.is_array() ? document : document.at("tests");
    if (!cases.is_array() || cases.empty())
      throw std::runtime_error("no cases in the table");
    for (const nlohmann::json& c : cases) {
      // The index prefix keeps names unique even when docs texts repeat or are missing. For
      // example, a third case with docs "a-b c" becomes "case2_a_b_c".
      std::string name = "case" + std::to_string(out.size()) + "_";
      for (char ch : c.value("docs", std::string()))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      out.push_back({name, c, {}});
    }
  } catch (const std::exception& e) {
    out.assign(1, {"unreadable", nullptr,
                   "conformance table " + path.string() + " could not be read: " + e.what()});
  }
  return out;
}

} // namespace tamsel::test
