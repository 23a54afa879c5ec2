/*
 * Builds a KMS client on a shared detail::Sender configured for the "kms" service, with JSON
 * service errors parsed by detail::json_error. describe_key sends one DescribeKey call as a JSON
 * 1.1 POST whose body holds only the key ID. It then copies the reply's KeyMetadata object field
 * by field into a KeyMetadata.
 */
#include "s3/wire/kms.h"

#include "s3/wire/sender.h"

#include <nlohmann/json.hpp>

namespace tamsel::wire {

namespace {

using nlohmann::json;

// Absent, null or non-string fields yield an empty string rather than throwing, so a sparse reply
// still maps.
std::string string_of(const json& j, const char* name) {
  auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ServiceError kms_error(const detail::Call& call, int status, const Headers& headers,
                       const std::string& body) {
  return detail::json_error(call.operation, status, headers, body);
}

} // namespace

Kms::Kms(ClientConfig config)
    : _sender(std::make_unique<detail::Sender>(std::move(config), "kms", kms_error)) {}

Kms::~Kms() = default;

const std::string& Kms::region() const {
  return _sender->region();
}

KeyMetadata Kms::describe_key(const std::string& key_id, const RequestOptions& options) {
  detail::Call c;
  c.operation = "DescribeKey";
  c.method = "POST";
  c.headers.emplace_back("Content-Type", "application/x-amz-json-1.1");
  c.headers.emplace_back("X-Amz-Target", "TrentService.DescribeKey");
  MemoryBody body(json{{"KeyId", key_id}}.dump());
  // The call only points at the local body, so the body must stay alive until send returns below.
  c.body = &body;
  detail::Reply reply = _sender->send(c, options);

  // With exceptions off, bad JSON parses to a discarded value that is not an object, so the check
  // below throws MalformedReply instead of a parse error.
  json j = json::parse(reply.body, nullptr, false);
  if (!j.is_object() || !j.contains("KeyMetadata") || !j["KeyMetadata"].is_object())
    throw ClientError(ClientError::Kind::MalformedReply,
                      "Unable to parse the DescribeKey reply: no KeyMetadata");
  const json& m = j["KeyMetadata"];
  KeyMetadata out;
  out.key_id = string_of(m, "KeyId");
  out.arn = string_of(m, "Arn");
  out.description = string_of(m, "Description");
  out.key_state = string_of(m, "KeyState");
  out.key_usage = string_of(m, "KeyUsage");
  out.key_spec = string_of(m, "KeySpec");
  out.key_manager = string_of(m, "KeyManager");
  auto enabled = m.find("Enabled");
  // A missing or non-boolean Enabled counts as false.
  out.enabled = enabled != m.end() && enabled->is_boolean() && enabled->get<bool>();
  return out;
}

} // namespace tamsel::wire
