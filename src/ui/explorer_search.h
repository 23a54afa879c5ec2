#pragma once

// What a search of the Explorer looks for: a name pattern typed by the user.
#include <QRegularExpression>
#include <QString>
#include <QStringView>

namespace tamsel {

// A name pattern: a substring, or a shell wildcard when it holds `*`, `?` or
// `[` (the whole text must match then). Without "/" it is matched against
// the last segment of a key, the object's name; with "/", against the key
// below the folder searched. Case is ignored, as the filter ignores it.
class SearchPattern {
public:
  SearchPattern() = default;
  explicit SearchPattern(const QString& text);

  const QString& text() const { return _text; }
  bool wildcard() const { return _wildcard; }
  bool whole_path() const { return _whole_path; }
  // False for a wildcard Qt cannot turn into an expression.
  bool valid() const { return !_wildcard || _expression.isValid(); }
  // Whether `relative_key` (a key below the folder searched) matches.
  bool matches(QStringView relative_key) const;

private:
  QString _text;
  QString _needle; // lower-cased substring
  QRegularExpression _expression;
  bool _wildcard = false;
  bool _whole_path = false;
};

} // namespace tamsel
