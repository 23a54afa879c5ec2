#pragma once

// What moving whole folders between the local disk and storage decides, as
// plain functions: which local path each object of a folder download takes,
// and which local files a drop uploads under which key.

#include "flows/runner.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tamsel {

// A folder download: the objects with their path below the chosen folder, and
// the folders that only placeholders stand for (so empty folders come along).
struct FolderDownload {
  Items files;                      // ObjectRef with `relative` below the chosen folder
  std::vector<std::string> folders; // relative paths, without the final "/"
};

// The plan for `keys`, all below `base` (the folder the selection is in): a
// key keeps its path below `base`; a placeholder ("…/") becomes a folder.
FolderDownload folder_download_plan(const std::string& bucket, const std::string& base,
                                    const std::vector<std::string>& keys);

// A folder download ready to start: the plan with every target checked, and
// which files are there already. Made on a worker, as checking means walking
// the disk once per file.
struct FolderDownloadTargets {
  FolderDownload plan;
  Items folders;                              // placeholders, as objects
  std::vector<std::filesystem::path> targets; // of plan.files
  std::vector<std::filesystem::path> folder_targets;
  std::vector<bool> existing; // of plan.files: something is at its target
};

// The checked targets of `plan` below `folder`, all below `base` of `bucket`;
// throws the refusal of the first target that is not allowed.
FolderDownloadTargets folder_download_targets(const std::filesystem::path& folder,
                                              const std::string& bucket, const std::string& base,
                                              FolderDownload plan);

// A local file a drop uploads, and the key it goes to.
struct DropFile {
  std::filesystem::path path;
  std::string key;

  bool operator==(const DropFile&) const = default;
};

// What a drop of local paths onto `prefix` does: every regular file, those of
// dropped folders at any depth, go to prefix + their path from the dropped
// item's parent ("/"-separated). Symbolic links and special files (devices,
// sockets, pipes) are not followed and are listed in `skipped`; folders that
// cannot be read, or paths that are gone, are listed in `unreadable`.
struct DropPlan {
  std::vector<DropFile> files;
  std::vector<std::string> folders; // placeholders ("…/") for empty folders
  std::vector<std::filesystem::path> skipped;
  std::vector<std::filesystem::path> unreadable;
};
DropPlan drop_plan(const std::vector<std::filesystem::path>& paths, const std::string& prefix);

} // namespace tamsel

namespace tamsel {

// download_targets() (flows/runner.h) whose refusal names the object it is
// about: a TamselError "Could not download "{key}"." with the reason as its
// detail. Targets that collide are refused as a whole.
std::vector<std::filesystem::path> checked_download_targets(const std::filesystem::path& folder,
                                                            const Items& items);

} // namespace tamsel
