#pragma once

#include "ui/preview/preview.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <functional>
#include <string_view>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace tamsel {

// Read-only rows of a preview. Cells become text only when the view asks for
// them: no item per cell, so a table at the row limit costs no more than its
// rows already do.
class RowsTableModel : public QAbstractTableModel {
  Q_OBJECT
public:
  explicit RowsTableModel(PreviewRows rows, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  // The cell's text for the display role where its row has that column;
  // nothing otherwise.
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  const PreviewRows _rows;
  const int _columns; // length of the longest row
};

// One previewed object in a window of its own, not modal. It only renders:
// the content was decoded on a worker (unless it is handed raw bytes). It
// deletes itself when closed, so create it with new.
class PreviewWindow : public QDialog {
  Q_OBJECT
public:
  using DownloadAction = std::function<void()>;

  PreviewWindow(const QString& bucket, const QString& key, PreviewContent content,
                QWidget* parent = nullptr, DownloadAction on_download = {});
  // Raw bytes of the object's head: decoded here, on the calling thread, with
  // the default limits. Throws what build_preview throws.
  PreviewWindow(const QString& bucket, const QString& key, std::string_view data,
                QWidget* parent = nullptr, DownloadAction on_download = {});

  const QString bucket;
  const QString key;

  // Present according to the content; null where absent.
  QLabel* notice_label = nullptr;
  QLabel* schema_label = nullptr;
  QPlainTextEdit* schema_edit = nullptr;
  QPlainTextEdit* text_edit = nullptr; // kind "text"
  QTableView* table_view = nullptr;    // kind "table"
  QLabel* empty_label = nullptr;       // any other kind
  QPushButton* download_btn = nullptr; // only with a download action

private:
  void _build(PreviewContent content, DownloadAction on_download);
};

} // namespace tamsel
