// The plain functions of the Workflows tab: the node types that may follow,
// the texts of cards, connectors, notes, the confirmation and the log, and
// the lines of the source-files field.
#include "ui/workflow.h"

#include <QStringList>

namespace tamsel {

namespace {

// Same conversion as the editor's: pointer and length, read as UTF-8.
QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

std::vector<std::string> allowed_types(const WorkflowDocument& document) {
  const auto& nodes = document.at("nodes");
  std::vector<std::string> allowed;
  if (nodes.empty()) {
    allowed = {"List", "Upload"};
  } else {
    // Only the last node's type decides. Example: List, Download allows only Upload; an Upload
    // allows the five object steps; after a Delete the list stays empty.
    const std::string last = nodes.back().at("type");
    if (last == "Download")
      allowed = {"Upload"};
    else if (last != "Delete")
      allowed = {"Filter", "Copy", "Move", "Delete", "Download"};
  }
  return allowed;
}

QString node_note(std::string_view type) {
  if (type == "List")
    return WorkflowWidget::tr("Lists all objects below the prefix, including sub-folders.");
  if (type == "Filter")
    return WorkflowWidget::tr("Case-sensitive glob on the path relative to the List prefix.");
  if (type == "Copy")
    return WorkflowWidget::tr("Relative paths are kept. Encryption follows the bucket setting.");
  if (type == "Move")
    return WorkflowWidget::tr("Sources are deleted only after every copy succeeded. Encryption "
                              "follows the bucket setting.");
  if (type == "Delete")
    return WorkflowWidget::tr("Deletes all selected objects.");
  if (type == "Upload")
    return WorkflowWidget::tr("No directory recursion. Encryption follows the bucket setting.");
  if (type == "Download")
    return WorkflowWidget::tr("Unsafe paths and collisions are rejected before downloading.");
  // A type without a note gets an empty string.
  return {};
}

QString param_label(std::string_view name) {
  // Example: "key_prefix" becomes "key prefix" and then "Key prefix".
  QString label = qs(name).replace(QLatin1Char('_'), QLatin1Char(' ')).toLower();
  if (!label.isEmpty())
    label[0] = label[0].toUpper();
  return label;
}

std::vector<std::string> split_lines(const QString& text) {
  std::vector<std::string> lines;
  QString line;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
      // A CR directly followed by LF counts as one line end.
      if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
        ++i;
      lines.push_back(line.toStdString());
      line.clear();
    } else {
      line += c;
    }
  }
  // A last line without a line end is still kept. Example: "a\r\nb\r\rc\n" gives "a", "b", "" and
  // "c", and an empty text gives no entries.
  if (!line.isEmpty())
    lines.push_back(line.toStdString());
  return lines;
}

QString card_text(int number, const WorkflowDocument& node) {
  // Example: number 2 with a Filter node gives "2  Filter  " followed by the compact form of its
  // params.
  return QString::number(number) + QStringLiteral("  ") + qs(node.at("type").get<std::string>()) +
         QStringLiteral("  ") + qs(compact_json(node.at("params")));
}

QString connector_text(const WorkflowDocument& previous, bool type_mismatch) {
  QString kind;
  if (type_mismatch) {
    kind = WorkflowWidget::tr("type mismatch");
  } else {
    const NodeFields* fields = find_fields(previous.at("type").get<std::string>());
    // A type with no field description falls back to the objects output.
    kind = fields ? qs(fields->output) : qs(OUTPUT_OBJECTS);
  }
  // Two lines: a vertical stroke, then a down arrow followed by the kind.
  return QStringLiteral("\u2502\n\u25bc ") + kind;
}

QString confirmation_text(const WorkflowDocument& document, const QString& profile) {
  QStringList lines;
  lines << WorkflowWidget::tr("Run \"%1\" with profile \"%2\"?")
               .arg(qs(document.at("name").get<std::string>()), profile);
  lines << QString();
  const auto& nodes = document.at("nodes");
  // Nodes are numbered from 1, like the cards.
  for (std::size_t i = 0; i < nodes.size(); ++i)
    lines << QString::number(i + 1) + QLatin1Char(' ') +
                 qs(nodes[i].at("type").get<std::string>()) + QStringLiteral(": ") +
                 qs(compact_json(nodes[i].at("params")));
  lines << QString();
  lines << WorkflowWidget::tr("Existing objects/files at write targets are overwritten.");
  lines << WorkflowWidget::tr("Move/Delete remove sources. Stops at the first error.");
  lines << WorkflowWidget::tr("Completed changes are not rolled back; restarting may repeat them.");
  return lines.join(QLatin1Char('\n'));
}

QString log_text(const RunEvent& event) {
  const QString gap = QStringLiteral("  ");
  // A missing key gives an empty field, so the gaps stay in place.
  return qs(event.value("time", "")) + gap + qs(event.value("node_type", "")) + gap +
         qs(event.value("state", "")) + gap + qs(event.value("message", ""));
}

} // namespace tamsel
