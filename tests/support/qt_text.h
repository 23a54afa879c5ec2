#pragma once

// What the interface shows of a text, for tests of outside text that must
// never be read as markup.
#include <QString>
#include <QTextDocument>

namespace tamsel::test {

// The text a tool tip displays: Qt reads it as markup when it looks like
// markup, and as plain text otherwise.
inline QString shown_tool_tip(const QString& tip) {
  if (!Qt::mightBeRichText(tip))
    return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}

} // namespace tamsel::test
