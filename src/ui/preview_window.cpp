/*
 * Builds the preview dialog from decoded preview content and shows table rows through a model that
 * turns cells into text only on request. RowsTableModel keeps the rows and reports the longest
 * row's length as its column count, so shorter rows end in blank cells. Both PreviewWindow
 * constructors end in _build: the raw-bytes one decodes with build_preview first and delegates.
 * _build stacks, top to bottom, an optional notice, an optional schema box, one body widget chosen
 * by content.kind, and an optional download button.
 */
#include "ui/preview_window.h"

#include "ui/theme/theme.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace tamsel {

namespace {

// Height cap in pixels for the schema box, so a long schema cannot push the body down.
constexpr int SCHEMA_MAX_HEIGHT = 160;

// Column count for ragged rows: rows of 2, 5 and 3 cells give 5; no rows, or only empty rows, give
// 0.
int longest_row(const PreviewRows& rows) {
  std::size_t longest = 0;
  for (const auto& row : rows)
    longest = std::max(longest, row.size());
  return static_cast<int>(longest);
}

// Parented to the dialog, so the widget tree deletes it with the window.
QPlainTextEdit* read_only_text(const std::string& text, QWidget* parent) {
  auto* edit = new QPlainTextEdit(parent);
  edit->setReadOnly(true);
  edit->setPlainText(QString::fromStdString(text));
  return edit;
}

} // namespace

// _columns is declared after _rows and so initialised after it: longest_row reads the moved-in
// rows, not the moved-from argument.
RowsTableModel::RowsTableModel(PreviewRows rows, QObject* parent)
    : QAbstractTableModel(parent), _rows(std::move(rows)), _columns(longest_row(_rows)) {}

// A flat table: a valid parent index means a cell, and cells have no children.
int RowsTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

int RowsTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : _columns;
}

QVariant RowsTableModel::data(const QModelIndex& index, int role) const {
  // Roles other than display get an invalid QVariant, leaving the view's defaults in place.
  if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 || index.column() < 0)
    return {};
  const auto row = static_cast<std::size_t>(index.row());
  const auto column = static_cast<std::size_t>(index.column());
  // With _columns 5 and a row of 3 cells, columns 3 and 4 of that row return nothing and show
  // empty.
  if (row >= _rows.size() || column >= _rows[row].size())
    return {};
  return QString::fromStdString(_rows[row][column]);
}

PreviewWindow::PreviewWindow(const QString& bucket, const QString& key, PreviewContent content,
                             QWidget* parent, DownloadAction on_download)
    : QDialog(parent), bucket(bucket), key(key) {
  _build(std::move(content), std::move(on_download));
}

// Decoding happens before delegation; if build_preview throws, no dialog is built.
PreviewWindow::PreviewWindow(const QString& bucket, const QString& key, std::string_view data,
                             QWidget* parent, DownloadAction on_download)
    : PreviewWindow(bucket, key, build_preview(key.toStdString(), data), parent,
                    std::move(on_download)) {}

void PreviewWindow::_build(PreviewContent content, DownloadAction on_download) {
  // Closing frees the window, so a caller must not use its pointer after close.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(tr("Preview — s3://%1/%2").arg(bucket, key));
  resize(900, 600);
  auto* layout = new QVBoxLayout(this);

  if (!content.notice.empty()) {
    notice_label = new QLabel(this);
    notice_label->setObjectName(QStringLiteral("notice_label"));
    notice_label->setTextFormat(Qt::PlainText);
    notice_label->setWordWrap(true);
    notice_label->setText(QString::fromStdString(content.notice));
    set_role(notice_label, QStringLiteral("warning"));
    layout->addWidget(notice_label);
  }

  if (!content.schema.empty()) {
    schema_label = new QLabel(tr("Schema"), this);
    schema_label->setObjectName(QStringLiteral("schema_label"));
    layout->addWidget(schema_label);
    schema_edit = read_only_text(content.schema, this);
    schema_edit->setObjectName(QStringLiteral("schema_edit"));
    schema_edit->setAccessibleName(tr("Schema"));
    schema_edit->setMaximumHeight(SCHEMA_MAX_HEIGHT);
    schema_label->setBuddy(schema_edit);
    layout->addWidget(schema_edit);
  }

  // Only "text" and "table" have bodies; any other kind, including empty, gets the empty label.
  if (content.kind == "text") {
    text_edit = read_only_text(content.text, this);
    text_edit->setObjectName(QStringLiteral("text_edit"));
    text_edit->setAccessibleName(tr("Preview text"));
    layout->addWidget(text_edit);
  } else if (content.kind == "table") {
    table_view = new QTableView(this);
    table_view->setObjectName(QStringLiteral("table_view"));
    table_view->setAccessibleName(tr("Preview table"));
    // Rows and columns keep the header's fixed default sizes: fitting them to
    // their contents would measure every row.
    table_view->setModel(new RowsTableModel(std::move(content.rows), table_view));
    layout->addWidget(table_view);
  } else {
    empty_label = new QLabel(tr("No preview available for this file type."), this);
    empty_label->setObjectName(QStringLiteral("empty_label"));
    layout->addWidget(empty_label);
  }

  if (on_download) {
    download_btn = new QPushButton(tr("Download…"), this);
    download_btn->setObjectName(QStringLiteral("download_btn"));
    download_btn->setToolTip(tr("Save this file to your computer"));
    // Return in the table must not start a download.
    download_btn->setAutoDefault(false);
    // The action is moved into the lambda, so the connection owns it for as long as the button
    // lives.
    connect(download_btn, &QPushButton::clicked, this,
            [action = std::move(on_download)] { action(); });
    layout->addWidget(download_btn, 0, Qt::AlignRight);
  }
}

} // namespace tamsel
