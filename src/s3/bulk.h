#pragma once

// One change of a header, a metadata entry or a tag applied to several
// objects, each saved as its Properties would save it (a rewrite for headers
// and metadata, the tags alone for tags), with an outcome per object.

#include "s3/properties.h"
#include "s3/transfers.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tamsel {

class S3Client;

struct BulkChange {
  enum class Kind { Header, Metadata, Tag };
  Kind kind = Kind::Tag;
  std::string name;                 // ContentType, ... for a header
  std::optional<std::string> value; // absent removes it
};

// The edit the change makes of one object, or nothing when the object has
// it already.
std::optional<ObjectEdit> apply_change(const ObjectProperties& properties,
                                       const BulkChange& change);
// What the change does, in one sentence: "Set the tag env to prod.",
// "Remove the metadata entry owner."
std::string describe_change(const BulkChange& change);

struct BulkOutcome {
  std::string key;
  bool ok = false;
  std::string text; // "Changed.", "Unchanged: already so.", or the error's message
};

// Applies the change to each object in turn; a failure is that object's
// outcome and the others go on. `progress` gets the count done. Cancelled
// through the control between objects (TransferCancelled).
std::vector<BulkOutcome> apply_to_all(S3Client& client, const std::string& bucket,
                                      const std::vector<std::string>& keys,
                                      const BulkChange& change,
                                      const std::function<void(std::size_t)>& progress = nullptr,
                                      const TransferControl* control = nullptr);

} // namespace tamsel
