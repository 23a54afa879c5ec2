// Writing back an object that was opened in a desktop application: the
// edited file replaces the object only while it is the one that was opened.
#include "s3/open.h"

#include "common/log.h"
#include "s3/client.h"
#include "s3/wire/s3.h"

#include <algorithm>

namespace tamsel {

namespace {

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

} // namespace

ObjectProperties write_back(S3Client& client, const std::filesystem::path& file,
                            const ObjectProperties& opened, const std::string& key,
                            const ProgressCallback& progress, TransferControl* control) {
  const std::string& bucket = opened.bucket;
  // False means a save under another key of the same bucket, which must not overwrite anything.
  const bool over_itself = key == opened.key;
  // What a copy onto itself would carry, less what only a copy takes.
  std::vector<ExtraArg> args = rewrite_args(opened, edit_of(opened));
  // The directives only mean something to a copy; an upload takes the rest as they are: headers,
  // metadata, storage class, encryption, tags and checksum algorithm.
  std::erase_if(args, [](const ExtraArg& a) {
    return a.name == "MetadataDirective" || a.name == "TaggingDirective";
  });
  if (over_itself)
    args.push_back({"IfMatch", opened.etag});

  // Stays empty when the HEAD answers 404, which means nothing is stored under the key.
  std::optional<std::string> stored;
  try {
    stored = wire::S3(client._client_config())
                 .head_object(wire::HeadObjectRequest{bucket, key, {}, {}, false})
                 .etag;
  } catch (const wire::ServiceError& e) {
    // A 404 is the answer "nothing there"; every other failure of the check stops the write back,
    // wrapped with the bucket and key.
    if (e.http_status != 404)
      std::rethrow_exception(TamselError::_wrap(
          std::current_exception(), "Could not check " + quoted(key) + ".", bucket, key));
  } catch (...) {
    std::rethrow_exception(TamselError::_wrap(std::current_exception(),
                                              "Could not check " + quoted(key) + ".", bucket, key));
  }
  // No ETag means the object was removed; another ETag means it was replaced. Either way nothing
  // is uploaded.
  if (over_itself && stored != opened.etag)
    throw ObjectChanged(quoted(key) + (stored ? " was changed" : " was removed") +
                            " on the server since it was opened, so it was not overwritten.",
                        "PreconditionFailed", bucket, key);
  if (!over_itself && stored)
    throw ObjectChanged(quoted(key) + " exists already. Choose another key.", "KeyExists", bucket,
                        key);
  try {
    client.upload_file(file, bucket, key, args, progress, control);
  } catch (const TamselError& e) {
    // Only a refused If-Match becomes ObjectChanged; every other failure of the upload is rethrown
    // unchanged.
    if (e.code != "PreconditionFailed")
      throw;
    throw ObjectChanged(quoted(key) +
                            " was changed on the server since it was opened, so it was not "
                            "overwritten.",
                        e.code, bucket, key, e.request_id);
  }
  log::get("tamsel.s3")->info("wrote {} back to {}/{}", file.string(), bucket, key);
  // The properties are read again after the upload, so the caller holds the new ETag that a later
  // write back must match.
  return client.object_properties(bucket, key);
}

} // namespace tamsel
