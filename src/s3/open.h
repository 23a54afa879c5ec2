#pragma once

// Writing back an object that was opened in a desktop application and saved
// there: the edited file replaces the object only while it is still the one
// that was opened.

#include "s3/errors.h"
#include "s3/properties.h"
#include "s3/transfers.h"

#include <filesystem>
#include <string>

namespace tamsel {

class S3Client;

// An object to be written back was changed or removed on the server since it
// was read, or the other key chosen for it is taken: nothing was written.
class ObjectChanged : public TamselError {
public:
  using TamselError::TamselError;
};

// Writes `file` to `key` of the opened object's bucket with the properties
// `opened` recorded at opening: headers, metadata, tags, storage class,
// encryption and checksum algorithm. Over the opened object itself only
// while the key still holds the object of `opened.etag`: a HEAD checks first,
// as some servers ignore conditions on writes, and the upload carries
// If-Match for the moment between; either refusal is ObjectChanged. Under
// another key only where nothing is stored yet (ObjectChanged otherwise).
// Returns the properties of the object written.
ObjectProperties write_back(S3Client& client, const std::filesystem::path& file,
                            const ObjectProperties& opened, const std::string& key,
                            const ProgressCallback& progress = nullptr,
                            TransferControl* control = nullptr);

} // namespace tamsel
