#pragma once

// What the Explorer's commands decide, as plain functions over plain values:
// the overwrite plan of an upload, the texts of the questions, the name of a
// new folder.

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tamsel {

class ConfigStore;
class S3Client;

// The answer to the overwrite question.
enum class OverwriteAnswer { overwrite, skip, cancel };

// The text after the key's last "/" (the key itself when it has none).
QString last_name_segment(const QString& key);

// The file name of a local path (its last component).
QString local_file_name(const QString& path);

// The overwrite question for these names: the count, the first five names and
// "and {m} more" for the rest.
QString overwrite_question_text(const QStringList& names);

// The file names of the chosen files whose key (prefix + file name) is among
// the existing keys, in the chosen order.
QStringList upload_clashes(const QStringList& paths, const QString& prefix,
                           const QSet<QString>& existing_keys);

// The files to upload after the answer, in the chosen order: all of them,
// those that do not clash, or none.
QStringList upload_plan(const QStringList& paths, const QString& prefix,
                        const QSet<QString>& existing_keys, OverwriteAnswer answer);

// The folder that "New folder" creates from the user's input: white space,
// then "/" trimmed at both ends; empty when nothing is left. Inner "/" stay.
QString folder_name_from_input(const QString& input);

// The file name the save dialog proposes for one version of an object: the
// version ID before the extension ("report.<id>.pdf"), after the whole name
// when there is none; characters a file name cannot hold become "_".
QString version_file_name(const QString& name, const QString& version_id);

// The question before a restore writes over a key's version "null", of
// which a bucket with suspended versioning keeps no copy. `current`: that
// version is the key's latest.
QString replace_null_question(const QString& key, bool current);
// The same before a folder is restored to a moment, for `count` such keys.
QString replace_null_folder_question(const QString& folder, std::int64_t count);

// Whether a bucket's folders list their versions ("Show versions"), kept in
// config.json under "versions_shown".
bool versions_shown(ConfigStore& store, const std::string& bucket);
void set_versions_shown(ConfigStore& store, const std::string& bucket, bool shown);

// Title and text of the delete confirmation for the selection (pairs of key
// and is_prefix) and the number of keys it covers.
std::pair<QString, QString> delete_question(const std::vector<std::pair<QString, bool>>& selected,
                                            std::int64_t count);

// Every key a selection (pairs of key and is_prefix) stands for: an object's
// key, and every key under a folder, listed. Storage calls: for workers only.
std::vector<std::string> keys_of_selection(S3Client& client, const std::string& bucket,
                                           const std::vector<std::pair<std::string, bool>>& items);

} // namespace tamsel
