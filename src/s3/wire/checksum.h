#pragma once

// The flexible checksums of S3 (x-amz-checksum-*): the algorithms, their
// header names and an incremental computation. CRC32 and CRC32C come from
// ISA-L (folding with carry-less multiplication, selected at run time for the
// CPU), SHA-1 and SHA-256 from OpenSSL; CRC64NVME, which no library of the
// platform offers, is computed here with tables.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::wire {

enum class ChecksumAlgorithm { Crc32, Crc32c, Crc64Nvme, Sha1, Sha256 };

// The one uploads carry: CRC32C, the fastest here (about 13 GB/s on one core
// against 8 GB/s for ISA-L's CRC32 and 2.4 GB/s for zlib's, see the
// transfer benchmark's notes), and the CRC that every server speaking the
// flexible checksums accepts for single and multipart uploads.
inline constexpr ChecksumAlgorithm UPLOAD_CHECKSUM = ChecksumAlgorithm::Crc32c;

// "CRC32C", as the API names it in headers, XML elements and values.
const char* checksum_name(ChecksumAlgorithm algorithm);
// "x-amz-checksum-crc32c"
std::string checksum_header(ChecksumAlgorithm algorithm);
// From the API's name, any letter case.
std::optional<ChecksumAlgorithm> checksum_from_name(std::string_view name);
// Whether two values over adjacent byte ranges can be joined into the
// value of both (the CRCs can, the digests cannot).
bool combinable(ChecksumAlgorithm algorithm);

// One checksum over bytes given in pieces.
class Checksum {
public:
  explicit Checksum(ChecksumAlgorithm algorithm);
  ~Checksum();
  Checksum(const Checksum&) = delete;
  Checksum& operator=(const Checksum&) = delete;

  ChecksumAlgorithm algorithm() const { return _algorithm; }
  void update(const void* data, std::size_t size);
  // Starts again from no bytes.
  void reset();
  // The value so far as the API writes it: base64 of the big-endian bytes.
  // Does not end the computation.
  std::string base64() const;
  // CRCs only: the value so far as a number.
  std::uint64_t crc() const;

private:
  struct Digests;
  ChecksumAlgorithm _algorithm;
  std::uint64_t _crc = 0;
  std::unique_ptr<Digests> _digests;
};

// The checksum (as the API writes it) of `length` bytes of a file from
// `offset`; throws std::system_error when they cannot all be read.
std::string file_checksum(const std::filesystem::path& path, std::int64_t offset,
                          std::int64_t length, ChecksumAlgorithm algorithm);

// The CRC of A followed by B from the CRC of A, the CRC of B and B's length.
std::uint64_t crc_combine(ChecksumAlgorithm algorithm, std::uint64_t crc_a, std::uint64_t crc_b,
                          std::int64_t length_b);
// A CRC value as the API writes it.
std::string crc_base64(ChecksumAlgorithm algorithm, std::uint64_t crc);

} // namespace tamsel::wire
