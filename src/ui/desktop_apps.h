#pragma once

// The applications the desktop registers for a type of file: desktop entries
// (the freedesktop.org format) found in the data folders, their MimeType
// lists and the users' and system's mimeapps.list, and the command line an
// entry's Exec key makes for one file, run without a shell.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tamsel {

struct DesktopApp {
  QString id;   // "org.gnome.gedit.desktop": the path below applications/, "/" as "-"
  QString name; // Name
  QString exec; // Exec, with the entry's own escapes undone
  QString icon; // Icon
  QString path; // the entry's file

  bool operator==(const DesktopApp&) const = default;
};

// The program and its arguments that `exec` makes for the local file `file`:
// split at unquoted blanks, quoted arguments with their escapes undone, field
// codes replaced (%f %F by the path, %u %U by its file URL, %i by --icon and
// the icon, %c by the name, %k by the entry's file, %% by %; deprecated ones
// dropped). The file is always one argument of its own, whatever it holds;
// an Exec without a field code for it gets it as the last argument. Absent
// for a line that is not valid (an unknown field code, an open quote, a
// reserved character outside quotes, nothing to run).
std::optional<QStringList> exec_arguments(const DesktopApp& app, const QString& file);

// The applications for `mime_type` (and the types it is a kind of), without
// those hidden, for a terminal, or without Exec; the defaults of the
// mimeapps.list files first, then the others by name.
QList<DesktopApp> applications_for(const QString& mime_type);

// Reads one desktop entry; absent when the file holds none.
std::optional<DesktopApp> read_desktop_entry(const QString& path, const QString& id,
                                             QStringList* mime_types = nullptr);

} // namespace tamsel
