/*
 * Test doubles for the wire layer that need no network and no real waiting. FakeTransport replays
 * a queue of scripted replies or errors in the order they were pushed. It logs each request, with
 * its body read to the end, in sent_requests, and answers with an empty 200 once the script runs
 * out. FakeClock reports a fixed time that tests can change, and it records each requested sleep
 * instead of waiting. Tests can then count retries and inspect backoff delays without spending
 * real time.
 */
#pragma once

// A scripted transport and a clock that never waits, for the retry, redirect
// and skew tests of the wire layer.

#include "s3/wire/clock.h"
#include "s3/wire/errors.h"
#include "s3/wire/http.h"

#include <deque>
#include <mutex>
#include <variant>

namespace tamsel::wire::test {

struct FakeReply {
  int status = 200;
  Headers headers;
  std::string body;
};

struct SentRequest {
  std::string method;
  std::string url;
  Headers headers;
  std::string body;
  // Returns an empty string both when the header is absent and when it is present but empty, so
  // tests that need to tell these apart must search headers themselves.
  std::string header(const std::string& name) const {
    const std::string* v = find_header(headers, name);
    return v ? *v : std::string();
  }
};

class FakeTransport : public Transport {
public:
  // A reply, or a ClientError to throw after the body was read.
  void push(FakeReply reply) { _script.emplace_back(std::move(reply)); }
  void push(ClientError error) { _script.emplace_back(std::move(error)); }
  void push_n(int n, const FakeReply& reply) {
    for (int i = 0; i < n; ++i)
      push(reply);
  }

  HttpResult perform(const HttpRequest& request, ResponseHandler& handler) override {
    // The request body is read to the end before the script is consulted, so it is captured even
    // when the scripted entry is an error.
    SentRequest sent{request.method, request.url, request.headers, {}};
    if (request.body) {
      char buf[4096];
      while (std::size_t n = request.body->read(buf, sizeof buf))
        sent.body.append(buf, n);
    }
    std::variant<FakeReply, ClientError> next = FakeReply{};
    {
      // One lock covers both the request log and the script, so concurrent perform calls each pop
      // a different entry and each is logged once.
      std::scoped_lock lock(_mutex);
      sent_requests.push_back(sent);
      if (!_script.empty()) {
        next = std::move(_script.front());
        _script.pop_front();
      }
    }
    if (auto* e = std::get_if<ClientError>(&next))
      throw *e;
    auto& r = std::get<FakeReply>(next);
    handler.on_headers(r.status, r.headers);
    // An empty scripted body produces no on_body call at all, so handlers see only the headers.
    if (!r.body.empty())
      handler.on_body(r.body.data(), r.body.size());
    return HttpResult{r.status, r.headers, false};
  }

  std::vector<SentRequest> sent_requests;

private:
  std::mutex _mutex;
  std::deque<std::variant<FakeReply, ClientError>> _script;
};

class FakeClock : public Clock {
public:
  std::chrono::system_clock::time_point now() override { return time; }
  // Returns false only when a cancellation callback is given and reports true; an empty
  // std::function counts as never cancelled.
  bool sleep_for(std::chrono::milliseconds d, const std::function<bool()>& cancelled) override {
    sleeps.push_back(d);
    return !(cancelled && cancelled());
  }
  std::chrono::system_clock::time_point time = *parse_iso8601("2024-05-06T07:08:09Z");
  std::vector<std::chrono::milliseconds> sleeps;
};

} // namespace tamsel::wire::test
