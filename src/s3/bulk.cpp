/*
 * Applies one BulkChange to many objects. apply_change turns an object's current properties into
 * an edit through edit_of and keeps it only when that edit would rewrite the object or change its
 * tags. describe_change words the change as one sentence. apply_to_all reads each key's properties
 * in turn, saves the edit when there is one and records one outcome per key. A TamselError becomes
 * that key's outcome and the loop goes on, while a cancellation, checked before each key, ends the
 * whole call.
 */
#include "s3/bulk.h"

#include "s3/client.h"

#include <algorithm>

namespace tamsel {

std::optional<ObjectEdit> apply_change(const ObjectProperties& p, const BulkChange& c) {
  ObjectEdit e = edit_of(p);
  switch (c.kind) {
  case BulkChange::Kind::Header:
    if (c.value)
      e.headers[c.name] = *c.value;
    else
      e.headers.erase(c.name);
    break;
  case BulkChange::Kind::Metadata:
    if (c.value)
      e.metadata[c.name] = *c.value;
    else
      e.metadata.erase(c.name);
    break;
  // Tags are a list of name and value pairs, not a map, so only the first tag with the name is
  // found, by a linear search; removing a tag the object lacks leaves the list untouched.
  case BulkChange::Kind::Tag: {
    auto it = std::find_if(e.tags.begin(), e.tags.end(),
                           [&](const auto& tag) { return tag.first == c.name; });
    if (!c.value) {
      if (it != e.tags.end())
        e.tags.erase(it);
    } else if (it != e.tags.end()) {
      it->second = *c.value;
    } else {
      e.tags.emplace_back(c.name, *c.value);
    }
    break;
  }
  }
  // Only an edit that rewrites_object or changes_tags counts as a change; otherwise nothing is
  // returned and the caller sends no request for this object.
  if (!rewrites_object(p, e) && !changes_tags(p, e))
    return std::nullopt;
  return e;
}

std::string describe_change(const BulkChange& c) {
  const char* what = c.kind == BulkChange::Kind::Header     ? "the header "
                     : c.kind == BulkChange::Kind::Metadata ? "the metadata entry "
                                                            : "the tag ";
  if (!c.value)
    return "Remove " + std::string(what) + c.name + ".";
  return "Set " + std::string(what) + c.name + " to \"" + *c.value + "\".";
}

std::vector<BulkOutcome> apply_to_all(S3Client& client, const std::string& bucket,
                                      const std::vector<std::string>& keys,
                                      const BulkChange& change,
                                      const std::function<void(std::size_t)>& progress,
                                      const TransferControl* control) {
  std::vector<BulkOutcome> out;
  out.reserve(keys.size());
  for (const std::string& key : keys) {
    // Checked before each key, so a cancellation throws out of the call and the outcomes gathered
    // so far never reach the caller.
    S3Client::_check_cancelled(control);
    BulkOutcome outcome{key, false, {}};
    try {
      const ObjectProperties p = client.object_properties(bucket, key);
      if (auto edit = apply_change(p, change)) {
        client.save_properties(p, *edit);
        outcome.text = "Changed.";
      } else {
        outcome.text = "Unchanged: already so.";
      }
      outcome.ok = true;
    } catch (const TamselError& e) {
      outcome.text = e.message;
    }
    out.push_back(std::move(outcome));
    // Receives the number of outcomes so far, failed ones included: 3 after the third key.
    if (progress)
      progress(out.size());
  }
  return out;
}

} // namespace tamsel
