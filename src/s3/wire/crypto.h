#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tamsel::wire {

// Digests on OpenSSL. Raw digests are returned as byte strings.
std::string sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
std::string md5(std::string_view data);
std::string sha1(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);
std::string hex(std::string_view bytes);
std::string base64(std::string_view bytes);

// An incremental digest for bodies that are streamed (files, file ranges).
class Digest {
public:
  enum class Algorithm { Sha256, Md5, Sha1 };
  explicit Digest(Algorithm algorithm);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  void update(const void* data, std::size_t size);
  std::string finish(); // the raw digest

private:
  struct State;
  std::unique_ptr<State> _state;
};

} // namespace tamsel::wire
