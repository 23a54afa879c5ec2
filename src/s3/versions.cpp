#include "s3/versions.h"

#include <algorithm>
#include <map>
#include <set>

namespace tamsel {

namespace {

using Clock = std::chrono::system_clock;

// Each key's entries, newest first, keys sorted. Servers differ in how they
// interleave versions and delete markers, and times may be whole seconds:
// of entries of the same instant the latest goes first, the others keep the
// listing's order, which puts the newer first.
std::map<std::string, std::vector<const ObjectVersion*>>
by_key(const std::vector<ObjectVersion>& listing) {
  std::map<std::string, std::vector<const ObjectVersion*>> keys;
  for (const ObjectVersion& v : listing)
    keys[v.key].push_back(&v);
  for (auto& [key, entries] : keys)
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ObjectVersion* a, const ObjectVersion* b) {
                       const auto ta = a->last_modified.value_or(Clock::time_point{});
                       const auto tb = b->last_modified.value_or(Clock::time_point{});
                       return ta != tb ? ta > tb : a->is_latest && !b->is_latest;
                     });
  return keys;
}

// The entry that was the latest at the moment, delete markers included.
const ObjectVersion* latest_at(const std::vector<const ObjectVersion*>& entries,
                               std::chrono::system_clock::time_point moment) {
  for (const ObjectVersion* v : entries)
    if (v->last_modified && *v->last_modified <= moment)
      return v;
  return nullptr;
}

// The entry that is the latest now: the one marked so, else the newest.
const ObjectVersion* latest_now(const std::vector<const ObjectVersion*>& entries) {
  for (const ObjectVersion* v : entries)
    if (v->is_latest)
      return v;
  return entries.empty() ? nullptr : entries.front();
}

} // namespace

std::vector<ObjectVersion> versions_as_of(const std::vector<ObjectVersion>& listing,
                                          std::chrono::system_clock::time_point moment) {
  std::vector<ObjectVersion> out;
  for (const auto& [key, entries] : by_key(listing))
    if (const ObjectVersion* v = latest_at(entries, moment); v && !v->is_delete_marker)
      out.push_back(*v);
  return out;
}

std::vector<VersionRef> latest_delete_markers(const std::vector<ObjectVersion>& listing) {
  std::vector<VersionRef> out;
  for (const ObjectVersion& v : listing)
    if (v.is_latest && v.is_delete_marker)
      out.push_back({v.key, v.version_id});
  return out;
}

RestorePlan plan_restore(const std::vector<ObjectVersion>& listing,
                         std::chrono::system_clock::time_point moment) {
  RestorePlan plan;
  for (const auto& [key, entries] : by_key(listing)) {
    const ObjectVersion* then = latest_at(entries, moment);
    if (then && then->is_delete_marker)
      then = nullptr;
    const ObjectVersion* now = latest_now(entries);
    if (now && now->is_delete_marker)
      now = nullptr;
    if (then && now && then->version_id == now->version_id) {
      ++plan.unchanged;
      continue;
    }
    if (then)
      plan.restores.push_back(*then);
    else if (now)
      plan.later.push_back(*now);
    else
      continue;
    // Copying the "null" version back writes the same data under its ID.
    const bool holds_null = std::any_of(entries.begin(), entries.end(), [](const ObjectVersion* v) {
      return !v->is_delete_marker && v->version_id == "null";
    });
    if (holds_null && (!then || then->version_id != "null"))
      plan.holding_null.push_back(key);
  }
  return plan;
}

std::vector<std::string> RestorePlan::replacing_null(bool delete_later) const {
  std::set<std::string> written;
  for (const ObjectVersion& v : restores)
    written.insert(v.key);
  if (delete_later)
    for (const ObjectVersion& v : later)
      written.insert(v.key);
  std::vector<std::string> out;
  for (const std::string& key : holding_null)
    if (written.contains(key))
      out.push_back(key);
  return out;
}

std::vector<RestoreChange> RestorePlan::changes(bool delete_later) const {
  std::vector<RestoreChange> out;
  for (const ObjectVersion& v : restores)
    out.push_back({RestoreChange::Kind::restore, v.key, v.version_id, v.last_modified, v.size});
  const auto later_kind =
      delete_later ? RestoreChange::Kind::delete_key : RestoreChange::Kind::keep;
  for (const ObjectVersion& v : later)
    out.push_back({later_kind, v.key, v.version_id, v.last_modified, v.size});
  return out;
}

} // namespace tamsel
