// The flexible checksums: the check values of each algorithm, pieces that
// add up to the whole, and CRCs of adjacent ranges joined into the whole.
#include "s3/wire/checksum.h"
#include "s3/wire/crypto.h"

#include <gtest/gtest.h>

#include <random>

namespace tamsel::wire {
namespace {

// Emits the low `bytes` bytes of value most significant first, for example raw_of(0x0102, 2) gives
// "\x01\x02". Comparing its base64 with Checksum::base64 therefore also fixes the byte order of
// the CRC output.
std::string raw_of(std::uint64_t value, int bytes) {
  std::string raw;
  for (int i = bytes - 1; i >= 0; --i)
    raw.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  return raw;
}

// A fresh Checksum fed the whole view in one update, rendered in the base64 form that every
// expectation compares against.
std::string checksum_of(ChecksumAlgorithm a, std::string_view data) {
  Checksum c(a);
  c.update(data.data(), data.size());
  return c.base64();
}

TEST(Checksum, CheckValuesAndNames) {
  // The catalogue's check values of "123456789", and the digests' own.
  const std::string nine = "123456789";
  EXPECT_EQ(checksum_of(ChecksumAlgorithm::Crc32, nine), base64(raw_of(0xCBF43926, 4)));
  EXPECT_EQ(checksum_of(ChecksumAlgorithm::Crc32c, nine), base64(raw_of(0xE3069283, 4)));
  EXPECT_EQ(checksum_of(ChecksumAlgorithm::Crc64Nvme, nine),
            base64(raw_of(0xAE8B14860A799888ull, 8)));
  EXPECT_EQ(checksum_of(ChecksumAlgorithm::Sha1, nine), base64(sha1(nine)));
  EXPECT_EQ(checksum_of(ChecksumAlgorithm::Sha256, nine), base64(sha256(nine)));
  EXPECT_EQ(checksum_of(ChecksumAlgorithm::Crc32c, ""), "AAAAAA==");

  EXPECT_EQ(checksum_header(ChecksumAlgorithm::Crc64Nvme), "x-amz-checksum-crc64nvme");
  // The lookup accepts "crc32C" for Crc32c and returns nullopt for a name outside the supported
  // set, such as MD5.
  EXPECT_EQ(checksum_from_name("crc32C"), ChecksumAlgorithm::Crc32c);
  EXPECT_EQ(checksum_from_name("MD5"), std::nullopt);
}

TEST(Checksum, PiecesAndJoinedRangesGiveTheWhole) {
  // The fixed seed makes the data and the cuts the same on every run, so a failure reproduces.
  std::mt19937_64 rng(7);
  std::string data(3 * 1024 * 1024 + 17, '\0');
  for (auto& c : data)
    c = static_cast<char>(rng());
  for (auto a : {ChecksumAlgorithm::Crc32, ChecksumAlgorithm::Crc32c, ChecksumAlgorithm::Crc64Nvme,
                 ChecksumAlgorithm::Sha1, ChecksumAlgorithm::Sha256}) {
    SCOPED_TRACE(checksum_name(a));
    const std::string whole = checksum_of(a, data);
    for (int round = 0; round < 20; ++round) {
      // Random cuts, empty pieces included.
      std::vector<std::size_t> cuts{0, data.size()};
      for (int i = 0; i < 4; ++i)
        cuts.push_back(rng() % (data.size() + 1));
      std::sort(cuts.begin(), cuts.end());
      Checksum streamed(a);
      std::optional<std::uint64_t> joined;
      for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        std::string_view piece(data.data() + cuts[i], cuts[i + 1] - cuts[i]);
        streamed.update(piece.data(), piece.size());
        // For CRC algorithms each piece is also checksummed alone and folded into the running
        // value. crc_combine takes the appended piece's own length, and an empty piece is combined
        // with length 0. The first piece only seeds the value.
        if (combinable(a)) {
          Checksum alone(a);
          alone.update(piece.data(), piece.size());
          joined =
              joined ? crc_combine(a, *joined, alone.crc(), static_cast<std::int64_t>(piece.size()))
                     : alone.crc();
        }
      }
      EXPECT_EQ(streamed.base64(), whole);
      if (combinable(a)) {
        EXPECT_EQ(crc_base64(a, *joined), whole);
      }
    }
    // reset must discard the earlier "x", or the reused object would not match the checksum of the
    // whole data.
    Checksum again(a);
    again.update("x", 1);
    again.reset();
    again.update(data.data(), data.size());
    EXPECT_EQ(again.base64(), whole);
  }
}

} // namespace
} // namespace tamsel::wire
