#include "ui/opened_files.h"

#include "s3/properties.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tamsel {

namespace {

// Whether the process of that id still runs (one we may not signal runs too).
bool running(qint64 pid) {
  if (pid <= 0)
    return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace

QString cache_file_name(const QString& key) {
  QString name = key.section(u'/', -1);
  for (QChar& c : name)
    if (c.category() == QChar::Other_Control || c == u'/')
      c = u'_';
  // A name of 255 bytes at most, cut between characters.
  while (name.toUtf8().size() > 255) {
    name.chop(1);
    if (!name.isEmpty() && name.back().isHighSurrogate())
      name.chop(1);
  }
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
    return QStringLiteral("object");
  return name;
}

OpenedFiles::OpenedFiles(QString root, QObject* parent)
    : QObject(parent), _root(std::move(root)),
      _run_prefix(QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-')),
      _watcher(new QFileSystemWatcher(this)), _settle(new QTimer(this)) {
  // Folders are named "{pid}-{random}"; those of processes that are gone
  // were left by a run that ended without emptying the cache.
  const QDir dir(_root);
  for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
    bool ok = false;
    const qint64 pid = name.section(u'-', 0, 0).toLongLong(&ok);
    if (ok && !running(pid))
      QDir(dir.filePath(name)).removeRecursively();
  }
  // Editors write in bursts (and replace files by rename); one look after
  // the burst.
  _settle->setSingleShot(true);
  _settle->setInterval(300);
  connect(_settle, &QTimer::timeout, this, &OpenedFiles::_check);
  connect(_watcher, &QFileSystemWatcher::fileChanged, _settle, qOverload<>(&QTimer::start));
  connect(_watcher, &QFileSystemWatcher::directoryChanged, _settle, qOverload<>(&QTimer::start));
  // The window may end the process without destroying this object.
  connect(qApp, &QCoreApplication::aboutToQuit, this, &OpenedFiles::clear);
}

OpenedFiles::~OpenedFiles() {
  clear();
}

QString OpenedFiles::default_root() {
  return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/open");
}

QString OpenedFiles::new_folder(QString* error) {
  if (!QDir().mkpath(_root)) {
    *error = tr("Could not create the folder %1.").arg(_root);
    return {};
  }
  ::chmod(QFile::encodeName(_root).constData(), 0700);
  QByteArray path = QFile::encodeName(QDir(_root).filePath(_run_prefix + QStringLiteral("XXXXXX")));
  // mkdtemp makes the folder with mode 0700 under a name nobody else has.
  if (!::mkdtemp(path.data())) {
    *error = tr("Could not create a folder in %1: %2")
                 .arg(_root, QString::fromLocal8Bit(std::strerror(errno)));
    return {};
  }
  const QString folder = QFile::decodeName(path);
  _folders << folder;
  return folder;
}

void OpenedFiles::watch(const QString& file, std::shared_ptr<const ObjectProperties> object) {
  const QFileInfo info(file);
  _opened << OpenedObject{file, std::move(object), info.size(), info.lastModified()};
  _watcher->addPath(file);
  _watcher->addPath(info.absolutePath()); // a file replaced by rename
}

void OpenedFiles::written(const QString& file, std::shared_ptr<const ObjectProperties> object) {
  for (OpenedObject& o : _opened)
    if (o.file == file)
      o.object = std::move(object);
}

const OpenedObject* OpenedFiles::find(const QString& file) const {
  for (const OpenedObject& o : _opened)
    if (o.file == file)
      return &o;
  return nullptr;
}

void OpenedFiles::_check() {
  QStringList changed;
  for (OpenedObject& o : _opened) {
    const QFileInfo info(o.file);
    if (!info.exists())
      continue; // in the middle of a replacement: its directory tells again
    // A file replaced by rename is a new file: watched anew.
    if (!_watcher->files().contains(o.file))
      _watcher->addPath(o.file);
    if (info.size() == o.size && info.lastModified() == o.modified)
      continue;
    o.size = info.size();
    o.modified = info.lastModified();
    changed << o.file;
  }
  // Told after the look: a receiver may change the openings.
  for (const QString& file : changed)
    Q_EMIT saved(file);
}

void OpenedFiles::clear() {
  if (!_watcher->files().isEmpty())
    _watcher->removePaths(_watcher->files());
  if (!_watcher->directories().isEmpty())
    _watcher->removePaths(_watcher->directories());
  _opened.clear();
  for (const QString& folder : std::as_const(_folders))
    QDir(folder).removeRecursively();
  _folders.clear();
}

} // namespace tamsel
