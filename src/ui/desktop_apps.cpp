/*
 * Finds the desktop applications for a MIME type and builds the argument list that launches one on
 * a local file. read_group parses one group of a key file, and read_desktop_entry turns a .desktop
 * file into a DesktopApp. applications_for collects entries from the application folders, then
 * orders them by the mimeapps.list preferences, followed by the remaining matches sorted by name.
 * exec_arguments splits an entry's Exec with split_exec and substitutes its field codes, producing
 * arguments meant to be run without a shell.
 */
#include "ui/desktop_apps.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QMimeType>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace tamsel {

namespace {

// The escapes of a desktop entry's string values: \s \n \t \r \\.
QString unescape_value(const QString& value) {
  QString out;
  out.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    // A backslash at the very end is kept as it is.
    if (c != u'\\' || i + 1 == value.size()) {
      out += c;
      continue;
    }
    const QChar n = value[++i];
    if (n == u's')
      out += u' ';
    else if (n == u'n')
      out += u'\n';
    else if (n == u't')
      out += u'\t';
    else if (n == u'r')
      out += u'\r';
    else if (n == u'\\')
      out += u'\\';
    else
      out += QString(c) + n; // left for the Exec quoting to read
  }
  return out;
}

// The keys of one group of a key file ("[Desktop Entry]", "[Added
// Associations]"), values as written.
QHash<QString, QString> read_group(const QString& path, const QString& group) {
  QHash<QString, QString> keys;
  QFile file(path);
  // A missing or unreadable file gives an empty hash, the same as a file without the group.
  if (!file.open(QIODevice::ReadOnly))
    return keys;
  bool inside = false;
  const QString header = QLatin1Char('[') + group + QLatin1Char(']');
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith(u'#'))
      continue;
    if (line.startsWith(u'[')) {
      // A second group header ends the read, so a later group with the same name is ignored.
      if (inside)
        break;
      inside = line == header;
      continue;
    }
    if (!inside)
      continue;
    const qsizetype eq = line.indexOf(u'=');
    // Lines without "=" and lines starting with "=" are skipped. Values stay escaped; callers
    // unescape them.
    if (eq <= 0)
      continue;
    const QString key = line.left(eq).trimmed();
    if (!keys.contains(key)) // the first of a key given twice
      keys.insert(key, line.mid(eq + 1).trimmed());
  }
  return keys;
}

QStringList list_value(const QString& value) {
  // Empty and blank items are dropped: "a.desktop;;b.desktop;" gives two ids.
  QStringList out;
  for (const QString& item : value.split(u';', Qt::SkipEmptyParts))
    if (!item.trimmed().isEmpty())
      out << item.trimmed();
  return out;
}

// Splits an Exec value into arguments: blanks separate them outside double
// quotes; inside, a backslash keeps the next of " ` $ \ as it is.
std::optional<QStringList> split_exec(const QString& exec) {
  QStringList args;
  QString current;
  bool in_arg = false;
  bool quoted = false;
  for (qsizetype i = 0; i < exec.size(); ++i) {
    const QChar c = exec[i];
    if (quoted) {
      if (c == u'"') {
        quoted = false;
      } else if (c == u'\\' && i + 1 < exec.size() &&
                 QStringView(u"\"`$\\").contains(exec[i + 1])) {
        current += exec[++i];
      } else {
        current += c;
      }
    } else if (c == u' ' || c == u'\t' || c == u'\n') {
      // in_arg keeps runs of blanks from producing empty arguments.
      if (in_arg)
        args << std::exchange(current, QString());
      in_arg = false;
    } else if (c == u'"') {
      // Setting in_arg here lets `""` stand as an (empty) argument of its own.
      quoted = true;
      in_arg = true;
    } else if (c == u'\\' && i + 1 < exec.size()) {
      // Outside quotes, a backslash takes the next character literally.
      current += exec[++i];
      in_arg = true;
    } else {
      current += c;
      in_arg = true;
    }
  }
  // An unclosed quote makes the whole line invalid.
  if (quoted)
    return std::nullopt;
  if (in_arg)
    args << current;
  return args;
}

} // namespace

std::optional<QStringList> exec_arguments(const DesktopApp& app, const QString& file) {
  const auto split = split_exec(app.exec);
  // The program itself is never a field code's value.
  if (!split || split->isEmpty() || split->front().contains(u'%'))
    return std::nullopt;
  const QString url = QString::fromUtf8(QUrl::fromLocalFile(file).toEncoded());
  QStringList out;
  bool file_given = false;
  for (const QString& arg : *split) {
    // A field code alone is an argument of its own; the file is never split.
    if (arg == QLatin1String("%f") || arg == QLatin1String("%F") || arg == QLatin1String("%u") ||
        arg == QLatin1String("%U")) {
      // Only the first standalone file code inserts the file, so `app %f %f` passes the path once.
      if (!file_given)
        out << (arg.endsWith(u'u', Qt::CaseInsensitive) ? url : file);
      file_given = true;
      continue;
    }
    if (arg == QLatin1String("%i")) {
      // %i expands to two arguments, or to none when the entry has no icon.
      if (!app.icon.isEmpty())
        out << QStringLiteral("--icon") << app.icon;
      continue;
    }
    QString expanded;
    // only_dropped stays true when an argument has nothing but deprecated codes, or nothing at
    // all. Such an argument is left out, while "%c" with an empty name stays as "". A code inside
    // a word, as in "--file=%f", is replaced in place.
    bool only_dropped = true;
    for (qsizetype i = 0; i < arg.size(); ++i) {
      if (arg[i] != u'%') {
        expanded += arg[i];
        only_dropped = false;
        continue;
      }
      // A "%" with nothing after it is invalid.
      if (i + 1 == arg.size())
        return std::nullopt;
      const QChar code = arg[++i];
      switch (code.unicode()) {
      case u'%':
        expanded += u'%';
        break;
      case u'f':
      case u'F':
        expanded += file;
        file_given = true;
        break;
      case u'u':
      case u'U':
        expanded += url;
        file_given = true;
        break;
      case u'c':
        expanded += app.name;
        break;
      case u'k':
        expanded += app.path;
        break;
      case u'i':
        expanded += app.icon;
        break;
      case u'd':
      case u'D':
      case u'n':
      case u'N':
      case u'v':
      case u'm':
        continue; // deprecated: dropped
      default:
        return std::nullopt;
      }
      only_dropped = false;
    }
    if (!expanded.isEmpty() || !only_dropped)
      out << expanded;
  }
  // The program must remain a non-empty first argument.
  if (out.isEmpty() || out.front().isEmpty())
    return std::nullopt;
  // An Exec without a file code gets the file appended as the last argument.
  if (!file_given)
    out << file;
  return out;
}

std::optional<DesktopApp> read_desktop_entry(const QString& path, const QString& id,
                                             QStringList* mime_types) {
  const auto keys = read_group(path, QStringLiteral("Desktop Entry"));
  // "No entry" (nullopt) differs from an entry whose exec was cleared.
  if (keys.isEmpty())
    return std::nullopt;
  DesktopApp app;
  app.id = id;
  app.path = path;
  app.name = unescape_value(keys.value(QStringLiteral("Name")));
  app.exec = unescape_value(keys.value(QStringLiteral("Exec")));
  app.icon = unescape_value(keys.value(QStringLiteral("Icon")));
  if (mime_types)
    *mime_types = list_value(keys.value(QStringLiteral("MimeType")));
  const auto truth = [&](const char* key) {
    return keys.value(QLatin1String(key)) == QLatin1String("true");
  };
  if (keys.value(QStringLiteral("Type")) != QLatin1String("Application") || truth("Hidden") ||
      truth("Terminal") || app.exec.isEmpty())
    app.exec.clear(); // an entry that masks others of its id, but offers nothing
  const QString try_exec = unescape_value(keys.value(QStringLiteral("TryExec")));
  // TryExec is searched on PATH, and an absolute path is accepted if it is executable; otherwise
  // the entry offers nothing.
  if (!try_exec.isEmpty() && QStandardPaths::findExecutable(try_exec).isEmpty() &&
      !(QFileInfo(try_exec).isAbsolute() && QFileInfo(try_exec).isExecutable()))
    app.exec.clear();
  return app;
}

QList<DesktopApp> applications_for(const QString& mime_type) {
  QMimeDatabase db;
  const QMimeType type = db.mimeTypeForName(mime_type);
  // An unknown type name is still matched literally.
  QStringList types{type.isValid() ? type.name() : mime_type};
  if (type.isValid()) {
    // Aliases and ancestors are included, so an application registered for a parent type also
    // matches.
    types << type.aliases();
    types << type.allAncestors();
  }

  // Every entry by its id; the first folder that has an id wins.
  const QStringList folders =
      QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
  QHash<QString, std::pair<DesktopApp, QStringList>> entries;
  for (const QString& folder : folders) {
    QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
      const QString path = it.next();
      // A file "kde/foo.desktop" below a folder gets the id "kde-foo.desktop".
      QString id = QDir(folder).relativeFilePath(path);
      id.replace(u'/', u'-');
      if (entries.contains(id))
        continue;
      QStringList mimes;
      if (auto app = read_desktop_entry(path, id, &mimes))
        entries.insert(id, {*app, mimes});
    }
  }

  // mimeapps.list, the most important first: the configuration folders (a
  // desktop's own list before the common one), then the data folders.
  QStringList lists;
  QStringList desktops;
  for (const QString& d :
       qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts))
    desktops << d.toLower();
  for (const QString& folder :
       QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
    // With XDG_CURRENT_DESKTOP "GNOME:Unity", each config folder gives gnome-mimeapps.list, then
    // unity-mimeapps.list, then mimeapps.list.
    for (const QString& d : desktops)
      lists << folder + QLatin1Char('/') + d + QStringLiteral("-mimeapps.list");
    lists << folder + QStringLiteral("/mimeapps.list");
  }
  for (const QString& folder : folders)
    lists << folder + QStringLiteral("/mimeapps.list");
  QStringList preferred;
  QSet<QString> removed;
  for (const QString& list : lists) {
    const auto defaults = read_group(list, QStringLiteral("Default Applications"));
    const auto added = read_group(list, QStringLiteral("Added Associations"));
    const auto gone = read_group(list, QStringLiteral("Removed Associations"));
    for (const QString& t : types) {
      for (const QString& id : list_value(defaults.value(t)) + list_value(added.value(t)))
        if (!removed.contains(id) && !preferred.contains(id))
          preferred << id;
      // An id is added to removed only after this list's defaults and additions are taken, so a
      // removal affects only what is read after it. An id that is already preferred stays.
      for (const QString& id : list_value(gone.value(t)))
        removed.insert(id);
    }
  }

  QList<DesktopApp> out;
  QSet<QString> taken;
  auto offer = [&](const QString& id) {
    const auto it = entries.constFind(id);
    // Unknown ids, entries without exec and repeats are skipped, so each application appears once.
    if (it == entries.constEnd() || it->first.exec.isEmpty() || taken.contains(id))
      return;
    taken.insert(id);
    out << it->first;
  };
  for (const QString& id : preferred)
    offer(id);
  QList<DesktopApp> others;
  for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
    if (removed.contains(it.key()) || taken.contains(it.key()) || it->first.exec.isEmpty())
      continue;
    // A match is any of the searched types appearing in the entry's MimeType list.
    if (std::any_of(types.begin(), types.end(),
                    [&](const QString& t) { return it->second.contains(t); }))
      others << it->first;
  }
  // QHash iteration order is arbitrary; sorting by locale-aware name, with ties broken by id,
  // gives a fixed order.
  std::sort(others.begin(), others.end(), [](const DesktopApp& a, const DesktopApp& b) {
    const int byName = a.name.localeAwareCompare(b.name);
    return byName != 0 ? byName < 0 : a.id < b.id;
  });
  for (const DesktopApp& app : others)
    offer(app.id);
  return out;
}

} // namespace tamsel
