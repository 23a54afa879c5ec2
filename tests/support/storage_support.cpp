/*
 * Builds the shared key list once, on first use, and fills in transfer settings.
 * ProgressRecorder's callback appends snapshots under its mutex, and finished filters them
 * afterwards.
 */
#include "support/storage_support.h"

namespace tamsel::test {

const std::vector<std::string>& hostile_keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k = {"with space",
                                  "plus+sign",
                                  "per%cent",
                                  "question?mark",
                                  "hash#tag",
                                  "amp&ersand",
                                  "equals=sign",
                                  "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
                                  "emoji \xf0\x9f\x98\x80",
                                  "double//slash",
                                  "a/../b",
                                  "./x",
                                  "trailing/",
                                  "new\nline",
                                  "tab\there",
                                  "~tilde*star'quote(paren)",
                                  "cr\rctl\x01"};
    std::string long_key;
    // Each sign is three bytes, so 341 signs give 1,023 bytes; one more would make 1,026.
    while (long_key.size() + 3 <= 1024)
      long_key += "\xe2\x82\xac"; // 341 euro signs
    k.push_back(long_key);
    return k;
  }();
  return keys;
}

// Every threshold and part size is PART, and the other fields keep TransferConfig's defaults.
wire::TransferConfig small_parts(int concurrency) {
  wire::TransferConfig c;
  c.multipart_threshold = PART;
  c.part_size = PART;
  c.copy_threshold = PART;
  c.copy_part_size = PART;
  c.max_concurrency = concurrency;
  return c;
}

ProgressCallback ProgressRecorder::callback() {
  // The callback captures `this`, so the recorder must outlive every transfer that uses the
  // callback.
  return [this](const TransferProgress& p) {
    {
      std::scoped_lock lock(mutex);
      all.push_back(p);
    }
    // `on` runs after the lock is released, so it may call finished() without deadlocking on the
    // non-recursive mutex.
    if (on)
      on(p);
  };
}

std::vector<TransferProgress> ProgressRecorder::finished() {
  std::scoped_lock lock(mutex);
  std::vector<TransferProgress> out;
  for (const auto& p : all)
    if (p.finished)
      out.push_back(p);
  return out;
}

} // namespace tamsel::test
