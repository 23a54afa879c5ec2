#pragma once

// Small helpers of the interface tests.
#include <QString>
#include <QStringList>
#include <QTextDocument>

#include <initializer_list>

namespace tamsel::test {

// A list of texts from UTF-8 literals (the build forbids implicit conversions).
inline QStringList texts(std::initializer_list<const char*> items) {
  QStringList out;
  for (const char* item : items)
    out << QString::fromUtf8(item);
  return out;
}

// The text a tool tip displays: Qt reads it as markup when it looks like
// markup, and as plain text otherwise (for tests of outside text).
inline QString shown_tool_tip(const QString& tip) {
  if (!Qt::mightBeRichText(tip))
    return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}

} // namespace tamsel::test
