/*
 * Computes the S3 flexible checksums incrementally. A Checksum sends each update to ISA-L for
 * CRC32 and CRC32C, to the table-driven CRC64NVME below, or to an OpenSSL digest context for SHA-1
 * and SHA-256. CRC state is kept in _crc as the finished value, so each update undoes and redoes
 * the final inversion and a value can be read at any point. crc_combine joins the CRCs of adjacent
 * ranges with polynomial arithmetic modulo the generator. crc_base64 writes CRCs as big-endian
 * bytes in base64, and file_checksum feeds a byte range of a file through one Checksum.
 */
#include "s3/wire/checksum.h"

#include "common/text.h"
#include "s3/wire/crypto.h"

#include <isa-l/crc.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace tamsel::wire {

namespace {

// The reflected polynomials and widths of the three CRCs. Each starts from
// all ones and ends inverted.
constexpr std::uint64_t CRC32_POLY = 0xEDB88320u;
constexpr std::uint64_t CRC32C_POLY = 0x82F63B78u;
constexpr std::uint64_t CRC64NVME_POLY = 0x9A6C9329AC4BC9B5ull;

// Only CRC64NVME is 64 bits wide, and the digests also get 32, so the answer only means something
// for CRCs.
int width_of(ChecksumAlgorithm a) {
  return a == ChecksumAlgorithm::Crc64Nvme ? 64 : 32;
}

std::uint64_t poly_of(ChecksumAlgorithm a) {
  switch (a) {
  case ChecksumAlgorithm::Crc32:
    return CRC32_POLY;
  case ChecksumAlgorithm::Crc32c:
    return CRC32C_POLY;
  case ChecksumAlgorithm::Crc64Nvme:
    return CRC64NVME_POLY;
  // Reached when crc_combine is given a digest algorithm.
  default:
    throw std::logic_error("not a CRC");
  }
}

// Slicing by eight: eight tables of 256 entries, eight bytes per step.
struct Crc64Tables {
  std::array<std::array<std::uint64_t, 256>, 8> t{};
  Crc64Tables() {
    for (std::uint64_t i = 0; i < 256; ++i) {
      std::uint64_t c = i;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? (c >> 1) ^ CRC64NVME_POLY : c >> 1;
      t[0][i] = c;
    }
    for (std::size_t i = 0; i < 256; ++i)
      for (std::size_t s = 1; s < 8; ++s)
        t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xff];
  }
};

// Takes and returns a finished CRC, inverting on entry and exit so that calls chain. A start value
// of 0 becomes the all-ones register the CRC begins from.
std::uint64_t crc64nvme_update(std::uint64_t crc, const unsigned char* p, std::size_t n) {
  static const Crc64Tables tables;
  const auto& t = tables.t;
  std::uint64_t c = ~crc;
  while (n >= 8) {
    std::uint64_t v = c;
    for (int i = 0; i < 8; ++i)
      v ^= static_cast<std::uint64_t>(p[i]) << (8 * i);
    // Byte j of v is looked up in table 7-j because 7-j more bytes still pass after it; the top
    // byte (j=7) needs only t[0].
    c = t[7][v & 0xff] ^ t[6][(v >> 8) & 0xff] ^ t[5][(v >> 16) & 0xff] ^ t[4][(v >> 24) & 0xff] ^
        t[3][(v >> 32) & 0xff] ^ t[2][(v >> 40) & 0xff] ^ t[1][(v >> 48) & 0xff] ^ t[0][v >> 56];
    p += 8;
    n -= 8;
  }
  // A tail of fewer than eight bytes goes one byte at a time through t[0].
  while (n--)
    c = (c >> 8) ^ t[0][(c ^ *p++) & 0xff];
  return ~c;
}

// Arithmetic modulo the polynomial, in the reflected bit order of the CRC
// (the method of zlib's crc32_combine, for any width and polynomial).
std::uint64_t multmodp(std::uint64_t a, std::uint64_t b, std::uint64_t poly, int width) {
  std::uint64_t m = std::uint64_t(1) << (width - 1);
  std::uint64_t p = 0;
  while (m) {
    if (a & m) {
      p ^= b;
      if ((a & (m - 1)) == 0)
        break;
    }
    m >>= 1;
    b = (b & 1) ? (b >> 1) ^ poly : b >> 1;
  }
  return p;
}

// x^(n * 8) modulo the polynomial: the shift of n zero bytes.
std::uint64_t x8nmodp(std::int64_t n, std::uint64_t poly, int width) {
  const std::uint64_t one = std::uint64_t(1) << (width - 1); // x^0
  std::uint64_t power = one >> 1;                            // x^(2^0)
  for (int k = 0; k < 3; ++k)                                // x^(2^3): one byte
    power = multmodp(power, power, poly, width);
  std::uint64_t p = one;
  auto u = static_cast<std::uint64_t>(n);
  while (u) {
    if (u & 1)
      p = multmodp(power, p, poly, width);
    u >>= 1;
    power = multmodp(power, power, poly, width);
  }
  return p;
}

// Only reached for digests; anything other than SHA-1 gets SHA-256.
const EVP_MD* md_of(ChecksumAlgorithm a) {
  return a == ChecksumAlgorithm::Sha1 ? EVP_sha1() : EVP_sha256();
}

bool is_crc(ChecksumAlgorithm a) {
  return a == ChecksumAlgorithm::Crc32 || a == ChecksumAlgorithm::Crc32c ||
         a == ChecksumAlgorithm::Crc64Nvme;
}

} // namespace

const char* checksum_name(ChecksumAlgorithm a) {
  switch (a) {
  case ChecksumAlgorithm::Crc32:
    return "CRC32";
  case ChecksumAlgorithm::Crc32c:
    return "CRC32C";
  case ChecksumAlgorithm::Crc64Nvme:
    return "CRC64NVME";
  case ChecksumAlgorithm::Sha1:
    return "SHA1";
  case ChecksumAlgorithm::Sha256:
    return "SHA256";
  }
  return "";
}

std::string checksum_header(ChecksumAlgorithm a) {
  return "x-amz-checksum-" + ascii_lower(checksum_name(a));
}

// Compares lowercase forms against each of the five API names, so "crc32c" and "CRC32C" give the
// same algorithm; an unknown name gives nullopt.
std::optional<ChecksumAlgorithm> checksum_from_name(std::string_view name) {
  const std::string lower = ascii_lower(std::string(name));
  for (auto a : {ChecksumAlgorithm::Crc32, ChecksumAlgorithm::Crc32c, ChecksumAlgorithm::Crc64Nvme,
                 ChecksumAlgorithm::Sha1, ChecksumAlgorithm::Sha256})
    if (lower == ascii_lower(checksum_name(a)))
      return a;
  return std::nullopt;
}

bool combinable(ChecksumAlgorithm a) {
  return is_crc(a);
}

struct Checksum::Digests {
  EVP_MD_CTX* ctx = nullptr;
  ~Digests() { EVP_MD_CTX_free(ctx); }
};

// Only digest algorithms get an OpenSSL context; reset() then sets the starting state for either
// kind.
Checksum::Checksum(ChecksumAlgorithm algorithm) : _algorithm(algorithm) {
  if (!is_crc(algorithm)) {
    _digests = std::make_unique<Digests>();
    _digests->ctx = EVP_MD_CTX_new();
  }
  reset();
}

Checksum::~Checksum() = default;

void Checksum::reset() {
  // 0 is the finished CRC of no bytes for all three CRCs, because the all-ones start, once
  // inverted, is zero.
  _crc = 0;
  if (_digests && EVP_DigestInit_ex(_digests->ctx, md_of(_algorithm), nullptr) != 1)
    throw std::runtime_error("cannot initialise a digest");
}

void Checksum::update(const void* data, std::size_t size) {
  auto* p = static_cast<const unsigned char*>(data);
  switch (_algorithm) {
  case ChecksumAlgorithm::Crc32:
    // ISA-L's gzip CRC32 is given the finished value and returns one, so _crc needs no inversion
    // here.
    _crc = crc32_gzip_refl(static_cast<std::uint32_t>(_crc), p, size);
    break;
  case ChecksumAlgorithm::Crc32c: {
    // ISA-L's iSCSI CRC works on the raw register and takes an int length.
    auto reg = ~static_cast<std::uint32_t>(_crc);
    while (size) {
      // Chunks of at most 2^30 bytes keep each length within int.
      const std::size_t n = std::min<std::size_t>(size, std::size_t(1) << 30);
      reg = crc32_iscsi(const_cast<unsigned char*>(p), static_cast<int>(n), reg);
      p += n;
      size -= n;
    }
    _crc = ~reg;
    break;
  }
  case ChecksumAlgorithm::Crc64Nvme:
    _crc = crc64nvme_update(_crc, p, size);
    break;
  default:
    // Zero-byte updates skip OpenSSL.
    if (size && EVP_DigestUpdate(_digests->ctx, data, size) != 1)
      throw std::runtime_error("digest update failed");
  }
}

std::uint64_t Checksum::crc() const {
  return _crc;
}

std::string Checksum::base64() const {
  if (is_crc(_algorithm))
    return crc_base64(_algorithm, _crc);
  // The digest is finished on a copy of the context, so _digests->ctx stays open for more update()
  // calls; the copy is freed before any throw.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const bool ok = copy && EVP_MD_CTX_copy_ex(copy, _digests->ctx) == 1 &&
                  EVP_DigestFinal_ex(copy, out, &len) == 1;
  EVP_MD_CTX_free(copy);
  if (!ok)
    throw std::runtime_error("digest failed");
  return wire::base64(std::string_view(reinterpret_cast<const char*>(out), len));
}

std::uint64_t crc_combine(ChecksumAlgorithm algorithm, std::uint64_t crc_a, std::uint64_t crc_b,
                          std::int64_t length_b) {
  const int width = width_of(algorithm);
  const std::uint64_t poly = poly_of(algorithm);
  // crc(A then B) = crc(A)·x^(8·length_b) xor crc(B). The initial and final inversions cancel in
  // this sum, so finished values combine directly.
  return multmodp(x8nmodp(length_b, poly, width), crc_a, poly, width) ^ crc_b;
}

std::string crc_base64(ChecksumAlgorithm algorithm, std::uint64_t crc) {
  const int bytes = width_of(algorithm) / 8;
  std::string raw(static_cast<std::size_t>(bytes), '\0');
  // Big-endian: the CRC32 value 0x01020304 gives raw bytes 01 02 03 04 before base64, and
  // CRC64NVME gives eight bytes.
  for (int i = 0; i < bytes; ++i)
    raw[static_cast<std::size_t>(i)] = static_cast<char>((crc >> (8 * (bytes - 1 - i))) & 0xff);
  return wire::base64(raw);
}

std::string file_checksum(const std::filesystem::path& path, std::int64_t offset,
                          std::int64_t length, ChecksumAlgorithm algorithm) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw std::system_error(errno, std::generic_category(), "Cannot open \"" + path.string() + "\"");
  Checksum sum(algorithm);
  std::string buffer(1 << 20, '\0');
  int err = 0;
  // A length of zero or less skips the loop and returns the checksum of no bytes.
  while (length > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(length, 1 << 20));
    // pread at an explicit offset leaves the descriptor's own position unused; each read asks for
    // at most 1 MiB, the buffer size.
    const ssize_t n = ::pread(fd, buffer.data(), want, offset);
    if (n < 0 && errno == EINTR)
      continue;
    // A zero return before the range is done means the file ended early and becomes EIO; the
    // descriptor is closed before either error is thrown.
    if (n <= 0) {
      err = n < 0 ? errno : EIO; // a file shorter than the range
      break;
    }
    sum.update(buffer.data(), static_cast<std::size_t>(n));
    offset += n;
    length -= n;
  }
  ::close(fd);
  if (err)
    throw std::system_error(err, std::generic_category(), "Cannot read \"" + path.string() + "\"");
  return sum.base64();
}

} // namespace tamsel::wire
