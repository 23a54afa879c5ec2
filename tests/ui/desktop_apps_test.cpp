// The desktop's applications for a file: the command line an entry's Exec
// makes (field codes, quoting, hostile paths that stay one argument), and the
// entries found for a type in the data folders and mimeapps.list.
#include <gtest/gtest.h>

#include "support/qt_support.h"
#include "support/test_support.h"
#include "ui/desktop_apps.h"

#include <QFile>

#include <filesystem>
#include <string>

namespace tamsel {
namespace {

using test::texts;

struct ExecCase {
  const char* exec;
  const char* file;
  std::optional<QStringList> expected;
};

TEST(DesktopApps, ExecLineMakesOneArgumentPerFile) {
  const QString hostile = QStringLiteral("/c/$(touch x); rm -rf ~ `id` \"q\" 'a' %f.txt");
  const ExecCase cases[] = {
      {"gedit %U", "/c/a b.txt", texts({"gedit", "file:///c/a%20b.txt"})},
      {"gedit %F", "/c/a b.txt", texts({"gedit", "/c/a b.txt"})},
      {"vi -- %f", "/c/-rf", texts({"vi", "--", "/c/-rf"})},
      // No field code for the file: it comes last.
      {"viewer --new-window", "/c/a", texts({"viewer", "--new-window", "/c/a"})},
      // Quoting: blanks and the escaped characters inside quotes.
      {R"("/opt/my app/run" "say \"hi\" \$HOME \\ \`x\`" %f)", "/c/a",
       texts({"/opt/my app/run", R"(say "hi" $HOME \ `x`)", "/c/a"})},
      {"app   --flag=%f", "/c/a", texts({"app", "--flag=/c/a"})},
      {"app %i %c %k %%d %f", "/c/a",
       texts({"app", "--icon", "editor-icon", "Stand in", "/apps/s.desktop", "%d", "/c/a"})},
      // Deprecated codes go; the file once even when asked for twice.
      {"app %d %m %f %F", "/c/a", texts({"app", "/c/a"})},
      // Not valid: an unknown code, an open quote, nothing to run.
      {"app %x", "/c/a", std::nullopt},
      {"app \"open %f", "/c/a", std::nullopt},
      {"", "/c/a", std::nullopt},
      {"%f", "/c/a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    DesktopApp app{QStringLiteral("s.desktop"), QStringLiteral("Stand in"),
                   QString::fromUtf8(c.exec), QStringLiteral("editor-icon"),
                   QStringLiteral("/apps/s.desktop")};
    EXPECT_EQ(exec_arguments(app, QString::fromUtf8(c.file)), c.expected);
  }
  // A hostile file name is one argument as it is, whatever it holds.
  for (const char* exec : {"app %f", "app %F", "app"}) {
    SCOPED_TRACE(exec);
    DesktopApp app{{}, {}, QString::fromUtf8(exec), {}, {}};
    EXPECT_EQ(exec_arguments(app, hostile), (QStringList{QStringLiteral("app"), hostile}));
  }
  DesktopApp app{{}, {}, QStringLiteral("app %u"), {}, {}};
  const auto url = exec_arguments(app, hostile);
  ASSERT_TRUE(url && url->size() == 2);
  EXPECT_EQ(QUrl(url->at(1)).toLocalFile(), hostile);
}

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  test::write_file(path, text);
}

std::string entry(const std::string& name, const std::string& mime, const std::string& extra = {}) {
  return "# a comment\n[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + name +
         " %f\nMimeType=" + mime + "\n" + extra + "[Desktop Action new]\nExec=other\n";
}

TEST(DesktopApps, ApplicationsForATypeFromEntriesAndMimeapps) {
  test::TempDir home;
  test::ScopedEnv env;
  env.set("XDG_DATA_HOME", (home / "data").string());
  env.set("XDG_DATA_DIRS", (home / "system").string());
  env.set("XDG_CONFIG_HOME", (home / "config").string());
  env.set("XDG_CONFIG_DIRS", (home / "etc").string());
  env.set("XDG_CURRENT_DESKTOP", std::nullopt);
  const auto user = home / "data" / "applications";
  const auto system = home / "system" / "applications";
  // The system's MIME database stays in reach: it says what a type is a kind of.
  std::filesystem::create_directories(home / "system");
  std::filesystem::create_directory_symlink("/usr/share/mime", home / "system" / "mime");
  write(system / "zed.desktop", entry("Zed", "text/plain;"));
  write(system / "alpha.desktop", entry("Alpha", "text/plain;image/png;"));
  // The user's entry of an id hides the system's.
  write(system / "masked.desktop", entry("Masked", "text/plain;"));
  write(user / "masked.desktop", entry("Masked", "text/plain;", "Hidden=true\n"));
  write(system / "term.desktop", entry("Term", "text/plain;", "Terminal=true\n"));
  write(system / "gone.desktop", entry("Gone", "text/plain;", "TryExec=/no/such/program\n"));
  write(system / "png.desktop", entry("Png", "image/png;"));
  // Below a folder: the id takes the folder's name.
  write(system / "kde" / "kate.desktop", entry("Kate", "text/x-csrc;"));
  write(home / "config" / "mimeapps.list", "[Default Applications]\ntext/plain=zed.desktop;\n"
                                           "[Added Associations]\ntext/plain=png.desktop;\n"
                                           "[Removed Associations]\ntext/plain=alpha.desktop;\n");

  QStringList ids;
  for (const DesktopApp& app : applications_for(QStringLiteral("text/plain")))
    ids << app.id;
  EXPECT_EQ(ids, texts({"zed.desktop", "png.desktop"})) << ids.join(u' ').toStdString();

  ids.clear();
  for (const DesktopApp& app : applications_for(QStringLiteral("text/x-csrc")))
    ids << app.id;
  EXPECT_EQ(ids.front(), QStringLiteral("zed.desktop")) << ids.join(u' ').toStdString();
  EXPECT_TRUE(ids.contains(QStringLiteral("kde-kate.desktop"))) << ids.join(u' ').toStdString();

  const auto kate = read_desktop_entry(
      QString::fromStdString((system / "kde" / "kate.desktop").string()), QStringLiteral("k"));
  ASSERT_TRUE(kate);
  EXPECT_EQ(kate->exec, QStringLiteral("Kate %f")); // the first group's Exec, not an action's
}

} // namespace
} // namespace tamsel
