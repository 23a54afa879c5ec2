// Uploads and server-side copies: one request below their threshold,
// otherwise a multipart upload whose parts are read from the local file or
// copied from ranges of the source object.

#include "s3/wire/transfer_jobs.h"

#include <cerrno>
#include <system_error>
#include <vector>

namespace tamsel::wire {

namespace fs = std::filesystem;

namespace {

void set_arg(ExtraArgs& args, const std::string& name, const std::string& value) {
  if (value.empty())
    return;
  for (const auto& [n, v] : args)
    if (n == name)
      return;
  args.emplace_back(name, value);
}

// Creates the upload. Not cancellable once sent: an upload created by the
// server whose reply was cut off would stay open without anyone knowing its
// ID.
std::shared_ptr<MultipartState> start_multipart(const TransferContext& c, const TransferPtr& t,
                                                const CreateMultipartUploadRequest& request,
                                                std::int64_t size, std::int64_t part_size,
                                                const std::string& source_etag = {}) {
  if (t->stopping())
    throw CancelledError();
  auto state = std::make_shared<MultipartState>();
  state->bucket = request.bucket;
  state->key = request.key;
  state->size = size;
  state->part_size = part_size;
  state->source_etag = source_etag;
  state->parts.resize(static_cast<std::size_t>(part_count(size, part_size)));
  state->upload_id = c.s3.create_multipart_upload(request);
  // An endpoint that refused the declaration has the upload without one,
  // and its parts go with Content-MD5.
  state->checksum = request.checksum_algorithm && c.s3.upload_checksum()
                        ? request.checksum_algorithm
                        : std::nullopt;
  if (c.hooks.created)
    c.hooks.created(state->plan());
  return state;
}

// The state of a multipart upload that an earlier run began: its slots
// filled with the parts the server holds.
std::shared_ptr<MultipartState> resumed_multipart(const TransferPtr& t,
                                                  const MultipartResume& resume) {
  const MultipartPlan& p = resume.plan;
  if (p.part_size <= 0 || p.size < 0 || part_count(p.size, p.part_size) > MAX_PARTS)
    throw ClientError(ClientError::Kind::InvalidArgument,
                      "The multipart upload to resume of \"" + p.key + "\" has no valid plan");
  auto state = std::make_shared<MultipartState>();
  state->bucket = p.bucket;
  state->key = p.key;
  state->upload_id = p.upload_id;
  state->size = p.size;
  state->part_size = p.part_size;
  state->checksum = p.checksum;
  state->source_etag = p.source_etag;
  state->parts.resize(static_cast<std::size_t>(part_count(p.size, p.part_size)));
  std::int64_t done = 0;
  for (const CompletedPart& part : resume.parts) {
    const auto i = static_cast<std::size_t>(part.part_number - 1);
    if (part.part_number < 1 || i >= state->parts.size() || part.etag.empty() ||
        !state->parts[i].etag.empty())
      continue;
    state->parts[i] = part;
    done += state->length(static_cast<std::int64_t>(i));
  }
  t->set_size(p.size);
  t->progress(done);
  return state;
}

// Ends a multipart upload: completes it when every part went up, aborts it
// otherwise. Neither request can be cancelled, so a cancel never leaves an
// upload half-finished on the manager's side.
void end_multipart(const TransferContext& c, const TransferPtr& t, const MultipartState& state) {
  if (!t->failed()) {
    try {
      CompleteMultipartUploadRequest r{state.bucket, state.key, state.upload_id, state.parts,
                                       state.if_match};
      c.s3.complete_multipart_upload(r);
      if (c.hooks.completed)
        c.hooks.completed(state.upload_id);
      t->finish(true);
      return;
    } catch (...) {
      t->fail(std::current_exception());
    }
  }
  {
    try {
      c.s3.abort_multipart_upload(state.bucket, state.key, state.upload_id);
      if (c.hooks.aborted)
        c.hooks.aborted(state.upload_id);
    } catch (const std::exception& e) {
      transfer_logger()->warn("Could not abort the multipart upload of \"{}\" in \"{}\": {}",
                              state.key, state.bucket, e.what());
    }
  }
  t->finish(false);
}

// Sends every part of the upload that is not stored yet as its own job
// (`send(i)` stores part i + 1 and says what the server made of it), then
// ends the upload.
void send_parts(const TransferContext& c, const TransferPtr& t,
                const std::shared_ptr<MultipartState>& state,
                std::function<CompletedPart(std::int64_t)> send) {
  auto missing = std::make_shared<std::vector<std::int64_t>>();
  for (std::size_t i = 0; i < state->parts.size(); ++i)
    if (state->parts[i].etag.empty())
      missing->push_back(static_cast<std::int64_t>(i));
  if (missing->empty()) { // every part was stored before a restart
    end_multipart(c, t, *state);
    return;
  }
  run_parts(
      c, t, static_cast<std::int64_t>(missing->size()),
      [c, state, missing, send = std::move(send)](std::int64_t j) {
        const std::int64_t i = (*missing)[static_cast<std::size_t>(j)];
        CompletedPart done = send(i);
        if (c.hooks.part_completed)
          c.hooks.part_completed(state->upload_id, done);
        state->parts[static_cast<std::size_t>(i)] = std::move(done);
      },
      [c, t, state] { end_multipart(c, t, *state); });
}

void send_part_copies(const TransferContext& c, const TransferPtr& t,
                      const std::string& source_bucket, const std::string& source_key,
                      const std::shared_ptr<MultipartState>& state,
                      const std::string& source_version_id = {}) {
  // Every range comes from the source as it was at the HEAD that planned
  // the copy: a source replaced since fails the part instead of mixing two.
  const std::string etag = state->source_etag;
  send_parts(c, t, state,
             [c, t, source_bucket, source_key, state, etag, source_version_id](std::int64_t i) {
               const std::int64_t first = state->offset(i);
               const std::int64_t length = state->length(i);
               UploadPartCopyRequest r;
               r.source_bucket = source_bucket;
               r.source_key = source_key;
               r.source_version_id = source_version_id;
               r.copy_source_range =
                   "bytes=" + std::to_string(first) + "-" + std::to_string(first + length - 1);
               r.copy_source_if_match = etag;
               r.bucket = state->bucket;
               r.key = state->key;
               r.upload_id = state->upload_id;
               r.part_number = static_cast<int>(i + 1);
               CopyObjectResult done = c.s3.upload_part_copy(r, t->options(false));
               t->progress(length);
               // An upload that declared an algorithm is completed with each
               // part's checksum, which the service computed while copying it.
               if (state->checksum && done.checksum_algorithm == state->checksum)
                 return CompletedPart{r.part_number, done.etag, state->checksum, done.checksum};
               return CompletedPart{r.part_number, done.etag};
             });
}

} // namespace

void start_upload(const TransferContext& c, const TransferPtr& t, const fs::path& path,
                  const std::string& bucket, const std::string& key, const ExtraArgs& args,
                  const std::optional<MultipartResume>& resume) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec)
    fail_errno(ec.value(), "Cannot open", path);
  if (fs::is_directory(status))
    fail_errno(EISDIR, "Cannot open", path);
  FileBody whole(path); // fails here when the file cannot be read
  const std::int64_t size = whole.size();
  t->set_size(size);

  std::shared_ptr<MultipartState> state;
  if (resume) {
    if (size != resume->plan.size)
      throw std::system_error(std::make_error_code(std::errc::io_error),
                              "File \"" + path.string() + "\" changed size since its upload began");
    state = resumed_multipart(t, *resume);
  } else {
    // An object written back over itself keeps its checksum algorithm, and
    // replaces only the object of the ETag given: PutObject carries the
    // condition, a multipart upload its completion.
    std::optional<ChecksumAlgorithm> checksum = c.s3.upload_checksum();
    ExtraArgs put_args;
    std::string if_match;
    for (const auto& [name, value] : args) {
      if (name == "ChecksumAlgorithm") {
        if (checksum)
          checksum = checksum_from_name(value);
      } else {
        if (name == "IfMatch")
          if_match = value;
        put_args.emplace_back(name, value);
      }
    }
    if (size < c.config.multipart_threshold) {
      c.s3.put_object(PutObjectRequest{bucket, key, put_args, checksum}, whole, t->options(true));
      t->finish(true);
      return;
    }
    std::erase_if(put_args, [](const auto& arg) { return arg.first == "IfMatch"; });
    state = start_multipart(c, t, CreateMultipartUploadRequest{bucket, key, put_args, {}, checksum},
                            size, adjusted_part_size(size, c.config.part_size));
    state->if_match = if_match;
  }
  const std::optional<ChecksumAlgorithm> declared = state->checksum;
  send_parts(c, t, state, [c, t, path, state, declared](std::int64_t i) {
    const std::int64_t length = state->length(i);
    FileBody body(path, state->offset(i), length);
    if (body.size() != length)
      throw std::system_error(std::make_error_code(std::errc::io_error),
                              "File \"" + path.string() + "\" became shorter while reading");
    const int number = static_cast<int>(i + 1);
    UploadPartResult done = c.s3.upload_part(
        UploadPartRequest{state->bucket, state->key, state->upload_id, number, declared}, body,
        t->options(true));
    return CompletedPart{number, std::move(done.etag), declared, std::move(done.checksum)};
  });
}

void start_copy(const TransferContext& c, const TransferPtr& t, const std::string& source_bucket,
                const std::string& source_key, const std::string& bucket, const std::string& key,
                const ExtraArgs& args, std::optional<std::int64_t> listed_size,
                const std::optional<MultipartResume>& resume,
                const std::string& source_version_id) {
  if (resume) {
    send_part_copies(c, t, source_bucket, source_key, resumed_multipart(t, *resume));
    return;
  }
  const std::int64_t threshold = std::min(c.config.copy_threshold, MAX_SINGLE_COPY);
  // A source listed a moment ago as small enough for CopyObject needs no
  // HEAD: the request copies whatever the key holds when it arrives.
  const bool listed_single = listed_size && *listed_size >= 0 && *listed_size <= threshold;
  ObjectHead head;
  if (listed_single)
    head.content_length = *listed_size;
  else
    head = c.s3.head_object(HeadObjectRequest{source_bucket, source_key, source_version_id, {}},
                            t->options(false));
  const std::int64_t size = head.content_length;
  t->set_size(size);

  // A copy that replaces the metadata (an object's copy onto itself after an
  // edit) may keep the object's checksum algorithm instead of ours.
  ExtraArgs copy_args;
  std::optional<ChecksumAlgorithm> checksum = c.s3.upload_checksum();
  bool replace = false;
  bool keep_checksum = false;
  for (const auto& [name, value] : args) {
    if (name == "ChecksumAlgorithm") {
      if (checksum)
        checksum = checksum_from_name(value);
      keep_checksum = checksum.has_value();
    } else {
      replace |= name == "MetadataDirective" && value == "REPLACE";
      copy_args.emplace_back(name, value);
    }
  }

  if (size <= threshold) {
    CopyObjectRequest r;
    r.source_bucket = source_bucket;
    r.source_key = source_key;
    r.source_version_id = source_version_id;
    r.bucket = bucket;
    r.key = key;
    r.copy_source_if_match = head.etag;
    r.extra_args = copy_args;
    // The server computes the copy's checksum anew, as one of the whole
    // object, whatever the source had.
    r.checksum_algorithm = checksum;
    c.s3.copy_object(r, t->options(false));
    t->progress(size);
    t->finish(true);
    return;
  }

  // CopyObject keeps the source's headers and metadata by itself; a
  // multipart copy starts from nothing, so they are carried over here. The
  // directives are CopyObject's alone.
  CreateMultipartUploadRequest create{bucket, key, {}, {}};
  // A rewrite keeps the object's checksum algorithm; other copies leave the
  // parts to their ETags.
  if (keep_checksum)
    create.checksum_algorithm = checksum;
  for (auto& [name, value] : copy_args)
    if (name != "MetadataDirective" && name != "TaggingDirective")
      create.extra_args.emplace_back(name, value);
  // Unless the arguments replace them all.
  if (!replace) {
    create.metadata = head.metadata;
    set_arg(create.extra_args, "ContentType", head.content_type);
    set_arg(create.extra_args, "ContentEncoding", head.content_encoding);
    set_arg(create.extra_args, "ContentDisposition", head.content_disposition);
    set_arg(create.extra_args, "ContentLanguage", head.content_language);
    set_arg(create.extra_args, "CacheControl", head.cache_control);
  }

  send_part_copies(c, t, source_bucket, source_key,
                   start_multipart(c, t, create, size,
                                   adjusted_part_size(size, c.config.copy_part_size), head.etag),
                   source_version_id);
}

} // namespace tamsel::wire
