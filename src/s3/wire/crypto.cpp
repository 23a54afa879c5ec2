/*
 * Wraps OpenSSL's EVP digests and HMAC and adds hex and base64 encoders. Each one-shot helper
 * builds a Digest, feeds it the whole input once and returns the raw digest bytes. Digest itself
 * serves bodies that arrive in pieces. The State struct owns the EVP context and frees it when the
 * Digest is destroyed.
 */
#include "s3/wire/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace tamsel::wire {

struct Digest::State {
  EVP_MD_CTX* ctx = nullptr;
  // EVP_MD_CTX_free does nothing on null, so a State whose EVP_MD_CTX_new failed is still
  // destroyed without harm.
  ~State() { EVP_MD_CTX_free(ctx); }
};

Digest::Digest(Algorithm algorithm) : _state(std::make_unique<State>()) {
  _state->ctx = EVP_MD_CTX_new();
  // Any algorithm other than Sha256 or Md5 selects SHA-1.
  const EVP_MD* md = algorithm == Algorithm::Sha256 ? EVP_sha256()
                     : algorithm == Algorithm::Md5  ? EVP_md5()
                                                    : EVP_sha1();
  if (!_state->ctx || EVP_DigestInit_ex(_state->ctx, md, nullptr) != 1)
    throw std::runtime_error("cannot initialise a digest");
}

Digest::~Digest() = default;

void Digest::update(const void* data, std::size_t size) {
  // A zero-length update skips OpenSSL, so a null data pointer with size 0 is accepted.
  if (size && EVP_DigestUpdate(_state->ctx, data, size) != 1)
    throw std::runtime_error("digest update failed");
}

std::string Digest::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(_state->ctx, out, &len) != 1)
    throw std::runtime_error("digest failed");
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string sha256(std::string_view data) {
  Digest d(Digest::Algorithm::Sha256);
  d.update(data.data(), data.size());
  return d.finish();
}

std::string sha256_hex(std::string_view data) {
  return hex(sha256(data));
}

std::string md5(std::string_view data) {
  Digest d(Digest::Algorithm::Md5);
  d.update(data.data(), data.size());
  return d.finish();
}

std::string sha1(std::string_view data) {
  Digest d(Digest::Algorithm::Sha1);
  d.update(data.data(), data.size());
  return d.finish();
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len))
    throw std::runtime_error("HMAC failed");
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // The high nibble comes first: byte 0xA5 becomes "a5", and n input bytes give 2n characters.
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string base64(std::string_view bytes) {
  // Allows 4 output characters for each started group of 3 input bytes, plus the NUL that
  // EVP_EncodeBlock writes. For 5 bytes that is 4*((5+2)/3)+1 = 9, and the resize then trims to
  // the 8 characters returned.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

} // namespace tamsel::wire
