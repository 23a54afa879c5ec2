#pragma once

// What the Explorer's clipboard, paste and rename decide, as plain functions
// over plain values: where each pasted item goes, whether a target overlaps
// its source, which rename input is a name, and the texts of the question and
// of the summary after a failure.

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace tamsel {

// One item of a paste or rename: copied (or moved) from source_key to
// destination_key. For a folder both keys end in "/".
struct TransferTarget {
  QString source_key;
  bool is_prefix = false;
  QString destination_key;

  bool operator==(const TransferTarget&) const = default;
};

// The name an item shows in its folder: the key without its trailing "/",
// after the last "/" ("a/b/" gives "b", "a/c.txt" gives "c.txt").
QString item_name(const QString& key);

// The targets of a paste of `items` (key, is_prefix) into the folder `prefix`:
// each item keeps its name, a folder gets its "/" back.
std::vector<TransferTarget> paste_targets(const std::vector<std::pair<QString, bool>>& items,
                                          const QString& prefix);

// True when the target would copy onto its own source or, for a folder, into
// or above itself; only within one bucket.
bool overlaps(const QString& source_bucket, const QString& bucket, const TransferTarget& target);

// The first target that overlaps, or none.
std::optional<TransferTarget> first_overlap(const QString& source_bucket, const QString& bucket,
                                            const std::vector<TransferTarget>& targets);

// The new name of a rename from the user's input: trimmed of white space; none
// when that leaves nothing, ".", "..", or a name with a "/".
std::optional<QString> rename_name(const QString& input);

// Moving the item `key` to `name` in the folder `prefix`.
TransferTarget rename_target(const QString& key, bool is_prefix, const QString& prefix,
                             const QString& name);

// Title and text of the question before a paste or rename: every target, and
// what errors and cancellation leave behind.
std::pair<QString, QString> transfer_question(const QString& source_bucket, const QString& bucket,
                                              const std::vector<TransferTarget>& targets,
                                              bool move);

// Title of the transfer row ("Moving 2 selected item(s)") and the status
// message after success ("Moved 2 selected item(s)").
QString transfer_title(int count, bool move);
QString transfer_done_message(int completed, bool move);

// What a paste that stopped did: the items completed, where it stopped, how
// many were not started, then `detail`, the technical text of the error.
QString transfer_summary(const std::vector<TransferTarget>& targets, const QStringList& completed,
                         const QString& detail);

} // namespace tamsel
