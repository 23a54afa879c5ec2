#pragma once

#include "s3/wire/config.h"
#include "s3/wire/errors.h"
#include "s3/wire/types.h"

#include <memory>
#include <optional>
#include <string>

namespace tamsel::wire {

namespace detail {
class Sender;
}

// The KMS client (JSON protocol). It uses the same custom endpoint URL as S3
// when one is set. Failures as for wire::S3.
class Kms {
public:
  explicit Kms(ClientConfig config);
  ~Kms();
  Kms(const Kms&) = delete;
  Kms& operator=(const Kms&) = delete;

  const std::string& region() const;
  // key_id is sent unchanged: a key ID, key ARN, "alias/..." name or alias ARN.
  KeyMetadata describe_key(const std::string& key_id, const RequestOptions& options = {});

private:
  std::unique_ptr<detail::Sender> _sender;
};

} // namespace tamsel::wire
