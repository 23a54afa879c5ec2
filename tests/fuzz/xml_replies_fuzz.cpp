// Fuzzing of the XML reply parsers. With clang's -fsanitize=fuzzer this is a
// libFuzzer target; otherwise main() below is a bounded mutation driver, meant
// to be built with AddressSanitizer (target fuzz_xml_replies):
//   fuzz_xml_replies [seconds=60] [seed=1]
// Only ClientError may leave a parser; anything else, a crash or a sanitizer
// report is a finding.
#include "s3/wire/errors.h"
#include "s3/wire/xml_replies.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tamsel::wire;

// Every parser sees the same input. parse_error is called outside the guard, so any exception it
// throws, ClientError included, leaves run_all and counts as a finding.
void run_all(std::string_view input) {
  // Only ClientError is swallowed. Any other exception propagates out of the fuzz entry point or
  // out of main, where it ends the run.
  auto guarded = [&](auto&& parse) {
    try {
      parse(input);
    } catch (const ClientError&) {
    }
  };
  (void)parse_error(input);
  guarded(parse_list_buckets);
  guarded(parse_list_objects_v2);
  guarded(parse_list_multipart_uploads);
  guarded(parse_delete_objects);
  guarded(parse_bucket_encryption);
  guarded(parse_create_multipart_upload);
  guarded(parse_copy_result);
  guarded(parse_complete_multipart_upload);
}

} // namespace

// The bytes are viewed in place as characters, not copied. The return value is always 0, so no
// input is ever rejected from libFuzzer's corpus.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  run_all(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

#ifndef TAMSEL_LIBFUZZER
// A non-numeric duration parses as 0 through atoi. The deadline is then already reached, so the
// loop runs no input and the summary reports 0 inputs. A non-numeric seed becomes 0 through
// strtoull.
int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  std::mt19937_64 rng(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
  // Each parser gets at least one well-formed reply. Edge cases are mixed in: undecodable percent
  // escapes, impossible dates, leading whitespace, a numeric character reference and nested
  // DOCTYPE entities.
  const std::vector<std::string> seeds = {
      "<ListBucketResult><EncodingType>url</EncodingType><IsTruncated>true</IsTruncated>"
      "<NextContinuationToken>t</NextContinuationToken><Contents><Key>a%20b%ZZ%</Key>"
      "<Size>12</Size><LastModified>2024-01-02T03:04:05.678Z</LastModified></Contents>"
      "<CommonPrefixes><Prefix>p%2F</Prefix></CommonPrefixes></ListBucketResult>",
      "<ListAllMyBucketsResult><Owner><ID>o</ID></Owner><Buckets><Bucket><Name>a</Name>"
      "<CreationDate>2020-01-01T00:00:00+01:30</CreationDate></Bucket></Buckets>"
      "</ListAllMyBucketsResult>",
      "  \n<Error><Code>SlowDown</Code><Message>m</Message><Region>r</Region></Error>",
      "<DeleteResult><Deleted><Key>k</Key></Deleted><Error><Key>&#10;&amp;</Key><Code>c</Code>"
      "</Error></DeleteResult>",
      "<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>"
      "<SSEAlgorithm>aws:kms</SSEAlgorithm><KMSMasterKeyID>k</KMSMasterKeyID>"
      "</ApplyServerSideEncryptionByDefault><BucketKeyEnabled>true</BucketKeyEnabled></Rule>"
      "</ServerSideEncryptionConfiguration>",
      "<InitiateMultipartUploadResult><UploadId>u</UploadId></InitiateMultipartUploadResult>",
      "\n\n<CopyPartResult><ETag>\"e\"</ETag><LastModified>bad</LastModified></CopyPartResult>",
      "<CompleteMultipartUploadResult><ETag>e</ETag></CompleteMultipartUploadResult>",
      "<ListMultipartUploadsResult><EncodingType>url</EncodingType><Upload><Key>%</Key>"
      "<UploadId>u</UploadId><Initiated>2024-13-45T99:99:99Z</Initiated></Upload>"
      "</ListMultipartUploadsResult>",
      "<!DOCTYPE x [<!ENTITY a \"aaaa\"><!ENTITY b "
      "\"&a;&a;&a;\">]><Error><Code>&b;</Code></Error>"};
  // Tokens that break XML structure, entity and encoding rules, numeric ranges and percent
  // escapes, inserted at random positions by mutation case 1.
  const std::vector<std::string> fragments = {"<",
                                              ">",
                                              "</",
                                              "/>",
                                              "&",
                                              "&amp;",
                                              "&#0;",
                                              "&#x110000;",
                                              "<![CDATA[",
                                              "]]>",
                                              "<?xml",
                                              "\0",
                                              "\xff",
                                              "\xc3",
                                              "<Contents>",
                                              "<Key>",
                                              "<Size>",
                                              "-1",
                                              "99999999999999999999",
                                              "<IsTruncated>true</IsTruncated>",
                                              "%",
                                              "%0",
                                              "<!--",
                                              "-->",
                                              "\"",
                                              "'",
                                              " xmlns=\"u\""};

  // Works on its own copy of the string, applying 1 to 8 random edits. pos may equal s.size(),
  // which makes insert, erase and resize append or do nothing.
  auto mutate = [&](std::string s) {
    int rounds = 1 + static_cast<int>(rng() % 8);
    for (int r = 0; r < rounds; ++r) {
      std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
      switch (rng() % 7) {
      case 0: // flip a byte
        // pos can be one past the end, so it is reduced modulo the size before a byte is
        // overwritten.
        if (!s.empty())
          s[pos % s.size()] = static_cast<char>(rng());
        break;
      case 1: // insert a fragment
        s.insert(pos, fragments[rng() % fragments.size()]);
        break;
      case 2: // cut
        // erase clamps the count to the characters left after pos, so a cut near the end just
        // shortens the string.
        s.erase(pos, rng() % 32);
        break;
      case 3: // truncate
        s.resize(pos);
        break;
      case 4: { // duplicate a slice
        std::size_t len = rng() % 64;
        // substr clamps len the same way. At the end of the string it copies nothing.
        s.insert(pos, s.substr(pos, len));
        break;
      }
      case 5: { // deep nesting
        std::string open, close;
        // Up to 4999 levels. When rng() % 2 is 0, the close.size() * 0 multiplier drops every
        // closing tag, so the elements stay unclosed.
        std::size_t depth = rng() % 5000;
        for (std::size_t i = 0; i < depth; ++i) {
          open += "<a>";
          close += "</a>";
        }
        s.insert(pos, open + close.substr(0, close.size() * (rng() % 2)));
        break;
      }
      default: // splice with another seed
        // Every seed is longer than 40 characters, so the random start offset stays inside it and
        // substr cannot throw.
        s.insert(pos, seeds[rng() % seeds.size()].substr(rng() % 40));
      }
    }
    return s;
  };

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::uint64_t runs = 0;
  // Mutated inputs join the corpus, so later rounds mutate earlier mutants and the edits compound.
  std::vector<std::string> corpus = seeds;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string input = mutate(corpus[rng() % corpus.size()]);
    run_all(input);
    // About one input in 16 is kept, up to 2000 entries. Each is truncated to 64 KiB so repeated
    // nesting and splicing cannot grow the corpus without bound.
    if (corpus.size() < 2000 && rng() % 16 == 0)
      corpus.push_back(input.substr(0, 1 << 16));
    ++runs;
  }
  // Reached only if no input ended the process, hence the "no finding" wording.
  std::printf("xml reply parsers: %llu inputs in %d s, no finding\n",
              static_cast<unsigned long long>(runs), seconds);
  return 0;
}
#endif
