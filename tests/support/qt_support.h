#pragma once

// Small helpers of the interface tests.
#include <QString>
#include <QStringList>

#include <initializer_list>

namespace tamsel::test {

// A list of texts from UTF-8 literals (the build forbids implicit conversions).
inline QStringList texts(std::initializer_list<const char*> items) {
  QStringList out;
  for (const char* item : items)
    out << QString::fromUtf8(item);
  return out;
}

} // namespace tamsel::test
