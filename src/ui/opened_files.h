#pragma once

// Objects opened in desktop applications: each downloaded into a private
// folder of its own in the program's cache, watched until the program ends,
// and the folders removed then (and, for a run that ended without doing so,
// at the next start).

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QFileSystemWatcher;
class QTimer;

namespace tamsel {

struct ObjectProperties;

// The local file name for an object's key: its last segment with what a
// file name cannot hold (control characters, "/") replaced, never "", "." or
// "..", at most 255 bytes; "object" when nothing is left.
QString cache_file_name(const QString& key);

// One object opened: the file it was downloaded to, and the object as read
// at opening (its ETag is what a write-back must still find).
struct OpenedObject {
  QString file;
  std::shared_ptr<const ObjectProperties> object;
  qint64 size = -1;
  QDateTime modified;
};

class OpenedFiles : public QObject {
  Q_OBJECT
public:
  // Removes the folders that runs which are gone left in `root`.
  explicit OpenedFiles(QString root, QObject* parent = nullptr);
  // Removes every folder of this run.
  ~OpenedFiles() override;

  // Where the folders are: "open" in the user's cache folder of the program.
  static QString default_root();
  QString root() const { return _root; }

  // A new private folder (mode 0700) for one opening; empty, with `error`
  // set, when none can be made.
  QString new_folder(QString* error);
  // Watches `file`, just downloaded for `object`, for saves.
  void watch(const QString& file, std::shared_ptr<const ObjectProperties> object);
  // The file was written back as `object`: its state now is the one saved.
  void written(const QString& file, std::shared_ptr<const ObjectProperties> object);
  // The opening of `file`, or null.
  const OpenedObject* find(const QString& file) const;
  // Removes the folders of this run and forgets every opening.
  void clear();

Q_SIGNALS:
  // A watched file was saved (its size or time changed, also by a new file
  // renamed over it).
  void saved(const QString& file);

private:
  void _check();

  QString _root;
  QString _run_prefix; // "{pid}-": the names of this run's folders start with it
  QList<QString> _folders;
  QList<OpenedObject> _opened;
  QFileSystemWatcher* _watcher = nullptr;
  QTimer* _settle = nullptr;
};

} // namespace tamsel
