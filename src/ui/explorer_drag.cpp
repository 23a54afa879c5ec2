// Rows dragged out of the object tree: moved or copied inside the program
// (onto a folder row, the ".." row, a crumb of the path bar or a bucket), or
// saved by a file manager where they are dropped.
#include "ui/explorer_drag.h"

#include "common/errors.h"
#include "s3/client.h"
#include "s3/errors.h"
#include "ui/explorer.h"
#include "ui/explorer_clipboard.h"
#include "ui/explorer_items.h"
#include "ui/explorer_local.h"
#include "ui/object_tree.h"
#include "ui/opened_files.h"

#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSysInfo>
#include <QTimer>
#include <QTreeView>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

namespace tamsel {

namespace fs = std::filesystem;

// ---- plain decisions ------------------------------------------------------------

std::vector<std::pair<QString, bool>> ObjectDrag::keys() const {
  // Drops the sizes, leaving the pairs of key and is_prefix that paste_targets and the selection
  // functions take.
  std::vector<std::pair<QString, bool>> out;
  out.reserve(items.size());
  for (const Entry& e : items)
    out.emplace_back(e.key, e.is_prefix);
  return out;
}

// Writes the compact JSON that decode_object_drag reads back: profile, endpoint and bucket once,
// then key, folder flag and size for each item, in the drag's order.
QByteArray encode_object_drag(const ObjectDrag& drag) {
  QJsonArray items;
  for (const ObjectDrag::Entry& e : drag.items)
    items.append(QJsonObject{{QStringLiteral("key"), e.key},
                             {QStringLiteral("folder"), e.is_prefix},
                             {QStringLiteral("size"), static_cast<qint64>(e.size)}});
  return QJsonDocument(QJsonObject{{QStringLiteral("profile"), drag.profile},
                                   {QStringLiteral("endpoint"), drag.endpoint},
                                   {QStringLiteral("bucket"), drag.bucket},
                                   {QStringLiteral("items"), items}})
      .toJson(QJsonDocument::Compact);
}

// Any missing or mistyped top-level field refuses the whole drag. Within an item only an empty key
// refuses it; a missing folder flag reads as false and a missing size as -1, which
// temp_copy_allowed then treats as a size it cannot add up.
std::optional<ObjectDrag> decode_object_drag(const QByteArray& data) {
  const QJsonDocument doc = QJsonDocument::fromJson(data);
  if (!doc.isObject())
    return std::nullopt;
  const QJsonObject o = doc.object();
  if (!o.value(QStringLiteral("profile")).isString() ||
      !o.value(QStringLiteral("endpoint")).isString() ||
      !o.value(QStringLiteral("bucket")).isString() || !o.value(QStringLiteral("items")).isArray())
    return std::nullopt;
  ObjectDrag drag{o.value(QStringLiteral("profile")).toString(),
                  o.value(QStringLiteral("endpoint")).toString(),
                  o.value(QStringLiteral("bucket")).toString(),
                  {}};
  for (const QJsonValue& v : o.value(QStringLiteral("items")).toArray()) {
    const QJsonObject item = v.toObject();
    const QString key = item.value(QStringLiteral("key")).toString();
    // One item without a key refuses the whole drag rather than being skipped, so a drop never
    // acts on just part of what was dragged.
    if (key.isEmpty())
      return std::nullopt;
    drag.items.push_back({key, item.value(QStringLiteral("folder")).toBool(),
                          item.value(QStringLiteral("size")).toInteger(-1)});
  }
  // An empty bucket or an empty item list also counts as not this program's drag, so a caller
  // never gets a drag with nothing in it.
  if (drag.bucket.isEmpty() || drag.items.empty())
    return std::nullopt;
  return drag;
}

std::optional<QString> drag_refusal(const ObjectDrag& drag, const QString& bucket,
                                    const QString& prefix) {
  // paste_targets places each dragged key under `prefix`; first_overlap picks the first item that
  // would land on or inside itself, and only that one is named in the message.
  const auto overlap = first_overlap(drag.bucket, bucket, paste_targets(drag.keys(), prefix));
  if (!overlap)
    return std::nullopt;
  const QString name = item_name(overlap->source_key);
  // Source key equal to destination key means the item was dropped onto the folder it already lies
  // in; any other overlap gets the into-itself text.
  if (overlap->source_key == overlap->destination_key)
    return ExplorerWidget::tr("\"%1\" is already in this folder. Drop it onto another folder.")
        .arg(name);
  return ExplorerWidget::tr("\"%1\" cannot be moved or copied into itself.").arg(name);
}

bool temp_copy_allowed(const ObjectDrag& drag, std::int64_t limit) {
  // The total is checked after each item, so the loop stops at the first folder, unknown size or
  // byte past the limit. Example: a limit of 256 MiB with files of 200 and 100 MiB fails at the
  // second, since 300 > 256.
  std::int64_t total = 0;
  for (const ObjectDrag::Entry& e : drag.items) {
    if (e.is_prefix || e.size < 0)
      return false;
    total += e.size;
    if (total > limit)
      return false;
  }
  // Reached only when every item passed, so this refuses just the empty drag.
  return !drag.items.empty();
}

QString direct_save_name(const ObjectDrag& drag) {
  // Only the first item's name is proposed: the target writes back a path built on it, and
  // _direct_save takes only that path's folder, into which every item goes.
  return drag.items.empty() ? QString() : cache_file_name(item_name(drag.items.front().key));
}

std::optional<QString> direct_save_folder(const QByteArray& uri) {
  // Targets write the URI encoded, or as the plain path in UTF-8.
  const QUrl url(QString::fromUtf8(uri.trimmed()), QUrl::TolerantMode);
  // Anything that is not a valid file: URI is refused, whether it came encoded or as a bare path.
  if (!url.isValid() || url.scheme() != QLatin1String("file"))
    return std::nullopt;
  // The host names the machine of the file; only this one is reachable.
  const QString host = url.host();
  // An empty host, "localhost" or this machine's host name (in any case) all mean this machine;
  // any other host is refused.
  if (!host.isEmpty() && host != QLatin1String("localhost") &&
      host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) != 0)
    return std::nullopt;
  const QString path = url.path();
  // A relative path, or one ending in "/", names no file whose folder could be taken.
  if (!path.startsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('/')))
    return std::nullopt;
  const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
  return folder.isEmpty() ? QStringLiteral("/") : folder;
}

// ---- the data of a drag -----------------------------------------------------------

ObjectDragData::ObjectDragData(ObjectDrag drag, bool offer_copy, std::function<QList<QUrl>()> copy,
                               std::function<QByteArray()> direct_save)
    : _drag(std::move(drag)), _offer_copy(offer_copy), _copy(std::move(copy)),
      _direct_save(std::move(direct_save)) {}

QStringList ObjectDragData::formats() const {
  // The uri-list format is listed only when the selection passed temp_copy_allowed, so a target
  // that cannot save directly sees no file list for folders or large selections.
  QStringList out{OBJECT_DRAG_MIME, DIRECT_SAVE_MIME};
  if (_offer_copy)
    out << URI_LIST_MIME;
  return out;
}

bool ObjectDragData::hasFormat(const QString& type) const {
  return formats().contains(type);
}

QVariant ObjectDragData::retrieveData(const QString& type, QMetaType) const {
  // Each format is produced only when a target asks for it: the temporary copy is downloaded then,
  // and the direct save runs then. Without a direct-save function the answer is "E", a refusal.
  if (type == OBJECT_DRAG_MIME)
    return encode_object_drag(_drag);
  if (type == DIRECT_SAVE_MIME)
    return _direct_save ? _direct_save() : QByteArray("E");
  if (type == URI_LIST_MIME && _offer_copy) {
    // Targets may ask more than once (some already while the drag moves).
    if (!_copied)
      _copied = _copy ? _copy() : QList<QUrl>();
    QVariantList urls;
    for (const QUrl& url : *_copied)
      urls << url;
    return urls;
  }
  return {};
}

// ---- the direct-save protocol on X11 ------------------------------------------------

namespace xds {

namespace {

xcb_connection_t* connection() {
  // Null when there is no application or it does not run on X11; offer and take_target_uri then do
  // nothing.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  // Passes 0 for only_if_exists, so the server creates the atom when it is missing; a failed reply
  // gives XCB_ATOM_NONE. Each call is a round trip to the server, and its reply is released with
  // free as XCB requires.
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(
          c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The window the drag runs from: the owner of the drag's selection, when it
// is one of this program's windows (made through its connection).
xcb_window_t drag_window(xcb_connection_t* c) {
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(c, "XdndSelection")),
                                    nullptr),
      &std::free);
  const xcb_setup_t* setup = xcb_get_setup(c);
  // A window belongs to this connection when its id, with the bits outside resource_id_mask kept,
  // equals resource_id_base; a selection owned by any other client gives XCB_WINDOW_NONE.
  if (!reply || (reply->owner & ~setup->resource_id_mask) != setup->resource_id_base)
    return XCB_WINDOW_NONE;
  return reply->owner;
}

} // namespace

void offer(const QString& name) {
  xcb_connection_t* c = connection();
  if (!c || name.isEmpty())
    return;
  const xcb_window_t window = drag_window(c);
  if (window == XCB_WINDOW_NONE)
    return;
  // The name goes out in the local file-name encoding as 8-bit text/plain, replacing any earlier
  // value, and the flush sends it at once so the target can read it during the drag.
  const QByteArray bytes = QFile::encodeName(name);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "XdndDirectSave0"),
                      atom(c, "text/plain"), 8, static_cast<std::uint32_t>(bytes.size()),
                      bytes.constData());
  xcb_flush(c);
}

QByteArray take_target_uri() {
  xcb_connection_t* c = connection();
  if (!c)
    return {};
  const xcb_window_t window = drag_window(c);
  if (window == XCB_WINDOW_NONE)
    return {};
  // Passes 1 for delete, so reading the property also removes it; the length, counted in 32-bit
  // units, allows up to 256 KiB of URI.
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(c,
                             xcb_get_property(c, 1, window, atom(c, "XdndDirectSave0"),
                                              XCB_GET_PROPERTY_TYPE_ANY, 0, 64 * 1024),
                             nullptr),
      &std::free);
  // A reply with anything but 8-bit data counts as no URI.
  if (!reply || reply->format != 8)
    return {};
  return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                    xcb_get_property_value_length(reply.get()));
}

} // namespace xds

// ---- drags from the tree ------------------------------------------------------------

namespace {

fs::path local_path(const QString& path) {
  // Both helpers go through the local 8-bit file-name encoding, so a path keeps its bytes between
  // Qt strings and std::filesystem.
  return fs::path(QFile::encodeName(path).toStdString());
}

QString local_text(const fs::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

} // namespace

void ExplorerWidget::_make_drag_source() {
  _drag_copy_limit = DRAG_COPY_LIMIT;
  tree->setDragEnabled(true);
  // A plain drag moves; the model then asks _drag_data for the data of each drag of rows.
  tree->setDefaultDropAction(Qt::MoveAction);
  _rows->set_drag_data([this](const QModelIndexList& indexes) { return _drag_data(indexes); });
}

std::optional<ObjectDrag> ExplorerWidget::_object_drag(const QModelIndexList& indexes) {
  // A folder shown as it was at a moment shows older versions: dragging
  // its rows would carry what the keys hold now.
  if (_current_bucket.isEmpty() || _busy() || _read_only())
    return std::nullopt;
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return std::nullopt;
  ObjectDrag drag{QString::fromStdString(c->profile_name()),
                  QString::fromStdString(c->endpoint_url().value_or(std::string())),
                  _current_bucket,
                  {}};
  // The view passes one index for each selected column of a row, so rows are taken once each and
  // sorted into view order.
  QList<int> rows;
  for (const QModelIndex& index : indexes)
    if (!rows.contains(index.row()))
      rows << index.row();
  std::sort(rows.begin(), rows.end());
  for (int row : rows) {
    // The parent row has no marks.
    const std::optional<std::uint8_t> marks = _rows->marks(row);
    // The ".." row and any row _is_object_row rejects are left out; when none remains, no drag
    // starts.
    if (!marks || !_is_object_row(*marks))
      continue;
    const QModelIndex name = _rows->index(row, 0);
    const bool folder = *marks & RowBlock::FOLDER;
    // The Size column's ROLE_SORT is empty for folders, so a folder or a row without a size gets
    // -1.
    const QVariant size = _rows->index(row, 1).data(ROLE_SORT);
    drag.items.push_back({name.data(ROLE_KEY).toString(), folder,
                          folder || !size.isValid() ? -1 : size.toLongLong()});
  }
  if (drag.items.empty())
    return std::nullopt;
  return drag;
}

QMimeData* ExplorerWidget::_drag_data(const QModelIndexList& indexes) {
  std::optional<ObjectDrag> drag = _object_drag(indexes);
  if (!drag)
    return nullptr;
  // The callbacks hold a QPointer, so a drop answered after the widget is gone gets no files and
  // "E" instead of reaching it. The target's URI is read only when the target asks for the direct
  // save.
  const QPointer<ExplorerWidget> self(this);
  const bool offer_copy = temp_copy_allowed(*drag, _drag_copy_limit);
  auto* data = new ObjectDragData(
      *drag, offer_copy,
      [self, drag = *drag] { return self ? self->_temp_copy(drag) : QList<QUrl>(); },
      [self, drag = *drag] {
        return self ? self->_direct_save(drag, xds::take_target_uri()) : QByteArray("E");
      });
  // The drag's window exists once the drag has started, in its own loop.
  QTimer::singleShot(0, this, [name = direct_save_name(*drag)] { xds::offer(name); });
  return data;
}

QList<QUrl> ExplorerWidget::_temp_copy(const ObjectDrag& drag) {
  // Runs while the drop target waits for the file list. The conditions are checked again because
  // the request may come long after the drag started.
  if (!temp_copy_allowed(drag, _drag_copy_limit))
    return {};
  if (_busy()) {
    Q_EMIT status_message(
        tr("Another operation is still running. Drag the items again when it has finished."));
    return {};
  }
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return {};
  QString error;
  // An empty folder means it could not be made; `error` then holds the reason, which is shown.
  const QString folder = _opened_files->new_folder(&error);
  if (folder.isEmpty()) {
    _background->_show_error(std::make_exception_ptr(TamselError(error.toStdString())));
    return {};
  }
  Items items;
  for (const ObjectDrag::Entry& e : drag.items)
    items.emplace_back(ObjectRef{drag.bucket.toStdString(), e.key.toStdString(),
                                 cache_file_name(e.key).toStdString()});
  std::vector<fs::path> targets;
  try {
    // Every item's local target is worked out before any download starts; whatever this throws is
    // shown, and the copy ends with no files.
    targets = checked_download_targets(local_path(folder), items);
  } catch (...) {
    _background->_show_error(std::current_exception());
    return {};
  }
  // The drop waits for the copy; the window goes on meanwhile, with the
  // transfer's row and its Cancel.
  auto done = std::make_shared<bool>(false);
  auto ok = std::make_shared<bool>(false);
  QEventLoop loop;
  // The QPointer lets `finish` run after the loop is gone without touching it.
  QPointer<QEventLoop> waiting(&loop);
  auto finish = [done, waiting] {
    *done = true;
    if (waiting)
      waiting->quit();
  };
  const auto n = static_cast<int>(items.size());
  // The job downloads the items one after another, each with its progress numbered i + 1 of count,
  // into the target paths in the same order as the items.
  const bool started = _background->_run_transfer(
      tr("Downloading %n file(s)", nullptr, n),
      [c, items, targets](const ProgressCallback& progress, TransferControl* control) {
        const int count = static_cast<int>(items.size());
        for (int i = 0; i < count; ++i) {
          const auto at = static_cast<std::size_t>(i);
          const auto& object = std::get<ObjectRef>(items[at]);
          c->download_file(object.bucket, object.key, targets[at],
                           _numbered(progress, i + 1, count), control);
        }
      },
      [ok, finish] {
        *ok = true;
        finish();
      },
      [this, finish](const std::exception_ptr& e) {
        finish();
        if (!error_is<TransferCancelled>(e))
          _background->_show_error(e);
      },
      false);
  if (!started)
    return {};
  // Blocks here with the event loop running, so the window stays live, until success or failure
  // calls `finish`.
  if (!*done)
    loop.exec();
  if (!*ok)
    return {};
  // Local URLs are returned only after the whole transfer succeeded.
  QList<QUrl> urls;
  for (const fs::path& target : targets)
    urls << QUrl::fromLocalFile(local_text(target));
  return urls;
}

QByteArray ExplorerWidget::_direct_save(const ObjectDrag& drag, const QByteArray& uri) {
  // The result is the direct-save answer, "S" or "E". An empty URI means the target wrote nothing
  // back, so the local-folder message goes only with a URI that was written but cannot be used.
  const std::optional<QString> folder = direct_save_folder(uri);
  if (!folder) {
    if (!uri.isEmpty())
      Q_EMIT status_message(tr("The items can only be saved into a local folder."));
    return "E";
  }
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return "E";
  // The download runs with the current client, so a drag made under another profile is refused.
  if (QString::fromStdString(c->profile_name()) != drag.profile) {
    Q_EMIT status_message(
        tr("The profile changed since the drag began. Drag the items again to save them."));
    return "E";
  }
  // Every item is in the folder of the first, where the drag began.
  QString base = drag.items.front().key;
  // The base is the folder part of the first key. Example: "docs/old/" drops its "/" to
  // "docs/old", then keeps up to the last "/", giving "docs/"; a top-level "a.txt" has no "/", so
  // the base is empty.
  if (base.endsWith(QLatin1Char('/')))
    base.chop(1);
  base.truncate(base.lastIndexOf(QLatin1Char('/')) + 1);
  std::vector<std::pair<std::string, bool>> items;
  for (const ObjectDrag::Entry& e : drag.items)
    items.emplace_back(e.key.toStdString(), e.is_prefix);
  // A false result is taken to mean that another operation is still running.
  if (!_download_selection_to(c, drag.bucket, base, items, *folder)) {
    Q_EMIT status_message(
        tr("Another operation is still running. Drag the items again when it has finished."));
    return "E";
  }
  return "S";
}

// ---- drops of dragged rows ------------------------------------------------------------

void ExplorerWidget::_drop_objects(const ObjectDrag& drag, const QString& bucket,
                                   const QString& prefix, bool copy) {
  // The checks run in order: running operation, read-only view of the target bucket, drop onto
  // itself, client, then profile and endpoint. Each refusal only sets the status message.
  if (_busy()) {
    Q_EMIT status_message(
        tr("Another operation is still running. Drop the items again when it has finished."));
    return;
  }
  // Only a drop into the current bucket is blocked by the read-only view; a drop onto another
  // bucket goes ahead.
  if (_read_only() && bucket == _current_bucket) {
    Q_EMIT status_message(
        tr("This folder is shown as it was at a moment and cannot be changed. Uncheck "
           "Show as of\u2026 in the Object menu to drop items here."));
    return;
  }
  if (const std::optional<QString> refused = drag_refusal(drag, bucket, prefix)) {
    Q_EMIT status_message(*refused);
    return;
  }
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  // Copies run with the current client, which must be the one the items
  // were dragged under.
  if (QString::fromStdString(c->profile_name()) != drag.profile ||
      QString::fromStdString(c->endpoint_url().value_or(std::string())) != drag.endpoint) {
    Q_EMIT status_message(tr("Items can only be moved or copied within the profile they come "
                             "from. Download them and upload them instead."));
    return;
  }
  // The last argument is true for a move, which is any drop made without copy.
  _transfer_items(std::move(c), drag.bucket, bucket, paste_targets(drag.keys(), prefix), !copy);
}

} // namespace tamsel
