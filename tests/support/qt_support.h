#pragma once

// Small helpers of the interface tests.
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTextDocument>

#include <initializer_list>
#include <utility>

namespace tamsel::test {

// Every wait of an interface test gives up after this long.
inline constexpr int WAIT_TIMEOUT_MS = 120000;

// Runs the event loop until `done` holds; false when WAIT_TIMEOUT_MS are up.
template <typename Predicate> bool wait_for(Predicate done) {
  return QTest::qWaitFor(std::move(done), WAIT_TIMEOUT_MS);
}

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
