/*
 * Starts feed_server.py serving from a fresh temporary folder, then reads the JSON line it prints
 * first to get the CA file and the five ports. Each address method builds a loopback URL from one
 * of those ports. publish writes a file into the served folder before returning its HTTPS address.
 */
#include "support/feed_server.h"

#include <nlohmann/json.hpp>

namespace tamsel::test {

namespace {

std::string loopback(int port, const char* scheme, const std::string& path) {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
}

} // namespace

FeedServer::FeedServer() : _process("feed_server.py", {_dir.path().string()}) {
  // json::at throws when the helper's line lacks a key, so a helper that reports no port for one
  // of its servers fails construction.
  const auto info = nlohmann::json::parse(_process.first_line());
  ca_file = info.at("ca_file").get<std::string>();
  _https = info.at("https").get<int>();
  _http = info.at("http").get<int>();
  _untrusted = info.at("untrusted").get<int>();
  _wrong_host = info.at("wrong_host").get<int>();
  _silent = info.at("silent").get<int>();
}

std::string FeedServer::publish(const std::string& name, const std::string& body) const {
  write_file(_dir / "feeds" / name, body);
  return https("/feeds/" + name);
}

std::string FeedServer::https(const std::string& path) const {
  return loopback(_https, "https", path);
}
std::string FeedServer::http(const std::string& path) const {
  return loopback(_http, "http", path);
}
std::string FeedServer::untrusted(const std::string& path) const {
  return loopback(_untrusted, "https", path);
}
std::string FeedServer::wrong_host(const std::string& path) const {
  return loopback(_wrong_host, "https", path);
}
std::string FeedServer::silent(const std::string& path) const {
  return loopback(_silent, "https", path);
}

} // namespace tamsel::test
