// Requests of wire::S3 on a scripted transport: what an error reply without a
// body becomes.
#include "fakes.h"
#include "s3/wire/s3.h"

#include <gtest/gtest.h>

namespace tamsel::wire {
namespace {

using test::FakeClock;
using test::FakeReply;
using test::FakeTransport;

std::unique_ptr<S3> scripted_s3(const std::shared_ptr<FakeTransport>& transport) {
  ClientConfig c;
  c.credentials =
      std::make_shared<StaticCredentialsProvider>(Credentials{"AKID", "SECRET", "", {}});
  c.region = "us-east-1";
  c.endpoint_url = "http://s3.test:9000";
  c.use_environment_endpoint = false;
  c.transport = transport;
  c.clock = std::make_shared<FakeClock>();
  c.max_attempts = 1;
  return std::make_unique<S3>(c);
}

struct BodylessCase {
  const char* name;
  int status;
  bool head; // HeadObject, else GetObject
  const char* code;
};

class BodylessReply : public testing::TestWithParam<BodylessCase> {};

// A HEAD reply never has a body: the status says what the request makes
// plain, in the codes the service would have written. Other bodyless replies
// (a proxy, a server that is no S3) keep the status's name.
TEST_P(BodylessReply, GetsTheCodeItsRequestMakesPlain) {
  const BodylessCase& c = GetParam();
  auto transport = std::make_shared<FakeTransport>();
  transport->push(FakeReply{c.status, {{"x-amz-request-id", "RID"}}, ""});
  auto s3 = scripted_s3(transport);
  try {
    if (c.head)
      s3->head_object({.bucket = "b", .key = "k"});
    else
      s3->get_object_bytes({.bucket = "b", .key = "k"});
    FAIL() << "no error";
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.http_status, c.status);
    EXPECT_EQ(e.request_id, "RID");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BodylessReply,
                         testing::Values(BodylessCase{"Head404", 404, true, "NoSuchKey"},
                                         BodylessCase{"Head403", 403, true, "AccessDenied"},
                                         BodylessCase{"Head412", 412, true, "PreconditionFailed"},
                                         BodylessCase{"Head400", 400, true, "BadRequest"},
                                         BodylessCase{"Get404", 404, false, "NotFound"},
                                         BodylessCase{"Get403", 403, false, "Forbidden"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tamsel::wire
