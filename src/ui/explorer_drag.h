#pragma once

// Rows dragged out of the object tree: what a drag carries, and what the
// places it can be dropped decide. Inside the program a drop moves (or, with
// Ctrl, copies) the items; a file manager either saves them where they are
// dropped through the direct-save protocol of X11 file managers, or takes a
// temporary copy of small selections as local files.

#include <QByteArray>
#include <QList>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tamsel {

// The format of the program's own drags; only they carry it, so a drop of
// anything else is never taken for a move.
inline const QString OBJECT_DRAG_MIME = QStringLiteral("application/x-tamsel-objects");
// The direct-save protocol's type and property (XDS, version 0).
inline const QString DIRECT_SAVE_MIME = QStringLiteral("XdndDirectSave0");
inline const QString URI_LIST_MIME = QStringLiteral("text/uri-list");

// Selections up to this many bytes in all are offered as a temporary copy to
// drop targets that do not save directly. The copy is downloaded while the
// drop waits, so the limit keeps that wait to seconds on a fast link and the
// cache small; larger selections go through direct save or Download.
inline constexpr std::int64_t DRAG_COPY_LIMIT = 256LL * 1024 * 1024;

// What a drag of rows carries: the profile it was made under (its name and
// endpoint), the bucket, and the items with their sizes (-1 for a folder).
struct ObjectDrag {
  QString profile;
  QString endpoint;
  QString bucket;
  struct Entry {
    QString key;
    bool is_prefix = false;
    std::int64_t size = -1;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> items;

  bool operator==(const ObjectDrag&) const = default;
  std::vector<std::pair<QString, bool>> keys() const;
};

QByteArray encode_object_drag(const ObjectDrag& drag);
// None when `data` is not a drag of this program's making.
std::optional<ObjectDrag> decode_object_drag(const QByteArray& data);

// Why the items cannot go to bucket/prefix: into themselves, into a folder
// below themselves, or into the folder they are in already. None when they can.
std::optional<QString> drag_refusal(const ObjectDrag& drag, const QString& bucket,
                                    const QString& prefix);

// Whether the selection may be offered as a temporary copy: only files, at
// most `limit` bytes in all.
bool temp_copy_allowed(const ObjectDrag& drag, std::int64_t limit);

// The file name a direct save proposes for the drag: the name of its one item,
// or of the first when there are several (they all go to that folder).
QString direct_save_name(const ObjectDrag& drag);

// The local folder a drop target named by writing back a direct-save URI
// ("file://host/path/name"): the folder of that file. None for anything but
// an absolute local file URI (another host, another scheme, a bare name).
std::optional<QString> direct_save_folder(const QByteArray& uri);

// The data of a drag of rows. The temporary copy and the direct save are done
// on request of the drop target, through the functions the Explorer gives.
class ObjectDragData : public QMimeData {
  Q_OBJECT
public:
  // `copy` downloads the temporary copy and returns its files (empty when it
  // failed or was refused); `direct_save` answers a target's direct-save
  // request: "S" when the save was started, "E" when it was refused.
  ObjectDragData(ObjectDrag drag, bool offer_copy, std::function<QList<QUrl>()> copy,
                 std::function<QByteArray()> direct_save);

  const ObjectDrag& drag() const { return _drag; }
  QStringList formats() const override;
  bool hasFormat(const QString& type) const override;

protected:
  QVariant retrieveData(const QString& type, QMetaType preferred) const override;

private:
  ObjectDrag _drag;
  bool _offer_copy;
  std::function<QList<QUrl>()> _copy;
  std::function<QByteArray()> _direct_save;
  mutable std::optional<QList<QUrl>> _copied;
};

// The X11 side of the direct-save protocol. Both do nothing without an X11
// connection (another platform, or none, as in tests).
namespace xds {
// Sets the proposed file name on the window that owns the drag.
void offer(const QString& name);
// The URI the drop target wrote back, and the property removed; empty when
// there is none.
QByteArray take_target_uri();
} // namespace xds

} // namespace tamsel
