// Storage errors: the translation of every kind of failure, the technical
// detail, the friendly sentences and the representation for the error dialog.
#include "common/errors.h"
#include "s3/errors.h"
#include "s3/friendly.h"
#include "s3/wire/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <system_error>

namespace tamsel {
namespace {

using wire::ClientError;
using wire::CredentialError;

// MESSAGE is the caller's wording given to every translation in the Wrap suite. Rules that keep an
// underlying text append it after ": ", so the ConnectionRefused row expects MESSAGE followed by
// ": Could not connect to the endpoint URL: ...".
const std::string MESSAGE = "Could not read \"k\".";
// EXPIRED and RENEWAL copy the library's fixed sentences into strings so they compare directly
// with a translated error's message. A row expects one of them wherever that sentence replaces the
// caller's wording.
const std::string EXPIRED(EXPIRED_CREDENTIAL_MESSAGE);
const std::string RENEWAL(CREDENTIAL_RENEWAL_MESSAGE);

// One row of the translation table: a factory for the incoming failure, followed by every field
// the translated error must end up with.
struct WrapCase {
  std::string name;
  // A factory rather than a stored exception_ptr, so each call builds a new exception object with
  // std::make_exception_ptr.
  std::function<std::exception_ptr()> error;
  // What comes out.
  std::string type;
  std::string message;
  std::string code;
  std::string bucket;
  std::string key;
  std::string request_id;
  // Checked only when the result is a TransferCancelled. Every other row leaves both counts at
  // zero.
  std::int64_t deleted = 0;
  std::int64_t remaining = 0;
};

// A is deduced from the call, so the call sites pass std::string(...) to have the lambda capture
// string copies by value. Each call of the returned function constructs a new E from them.
template <typename E, typename... A> std::function<std::exception_ptr()> make(A... args) {
  return [=] { return std::make_exception_ptr(E(args...)); };
}

// The status 400, the operation "Op" and the reply text are fixed. The ServiceReply rows expect
// MESSAGE, not "the reply's own words", so the reply text must never reach the result. The default
// request id "RID1" is what those rows expect in request_id.
std::exception_ptr service(const std::string& code, const std::string& rid = "RID1") {
  return std::make_exception_ptr(wire::ServiceError(code, "the reply's own words", rid, 400, "Op"));
}

// Two parenthesised words appear here. The TextFailure row expects the code AccessDenied, the one
// after "An error occurred", not "Other", and expects the whole text to stay the message.
const char* UPLOAD_FAILURE = "Failed to upload /tmp/a to b/k: An error occurred (AccessDenied) "
                             "when calling the PutObject operation (Other): Access Denied";

// The numbers in the comments name the translation rules in the order they are tried. The fixed
// rows cover rules 1 to 4, 6 and 7, and the two loops below add rows for rule 3 with expired codes
// and for rule 5.
std::vector<WrapCase> wrap_cases() {
  std::vector<WrapCase> cases = {
      // 1: a TamselError of any subtype passes unchanged.
      {"AlreadyTranslated",
       make<TamselError>(std::string("Could not list objects in \"x\"."),
                         std::string("NoSuchBucket"), std::string("x")),
       "TamselError", "Could not list objects in \"x\".", "NoSuchBucket", "x", "", ""},
      {"CancellationKeepsItsCounts",
       [] {
         // Built by hand so the deleted and remaining counts, 1000 and 1500, can be given. The
         // test checks that they survive translation unchanged.
         return std::make_exception_ptr(
             TransferCancelled("Transfer cancelled.", "Cancelled", "", "", "", 1000, 1500));
       },
       "TransferCancelled", "Transfer cancelled.", "Cancelled", "", "", "", 1000, 1500},
      {"NoProfileStaysItself", make<NoProfileError>(std::string("No profile configured.")),
       "NoProfileError", "No profile configured.", "", "", "", ""},
      // 2: the transfer manager's cancellation.
      {"ManagerCancelled", make<wire::CancelledError>(), "TransferCancelled", "Transfer cancelled.",
       "Cancelled", "b", "k", ""},
      // 3: a service reply; its own message text is not used.
      {"ServiceReply", [] { return service("SlowDown"); }, "TamselError", MESSAGE, "SlowDown", "b",
       "k", "RID1"},
      {"ServiceReplyWithoutRequestId", [] { return service("NoSuchKey", ""); }, "TamselError",
       MESSAGE, "NoSuchKey", "b", "k", ""},
      // 4: a transfer failure known only as text.
      {"TextFailure", make<TransferFailedError>(std::string(UPLOAD_FAILURE)), "TamselError",
       UPLOAD_FAILURE, "AccessDenied", "b", "k", ""},
      {"TextFailureExpired",
       make<TransferFailedError>(std::string("An error occurred (ExpiredToken) when calling")),
       "TamselError", EXPIRED, "ExpiredToken", "b", "k", ""},
      {"TextFailureWithoutCode", make<TransferFailedError>(std::string("upload failed (no-code)")),
       "TamselError", "upload failed (no-code)", "", "b", "k", ""},
      // 6: the client layer without a reply: no code, no bucket, no key.
      {"ConnectionRefused",
       make<ClientError>(ClientError::Kind::ConnectFailed,
                         std::string("Could not connect to the endpoint URL: \"http://h/\"")),
       "TamselError", MESSAGE + ": Could not connect to the endpoint URL: \"http://h/\"", "", "",
       "", ""},
      {"InvalidSetting",
       make<ClientError>(ClientError::Kind::InvalidArgument, std::string("Invalid endpoint URL")),
       "TamselError", MESSAGE + ": Invalid endpoint URL", "", "", "", ""},
      // 7: anything else keeps bucket and key, also a local file failing
      // under the client layer.
      {"LocalBodyUnderTheClientLayer",
       make<ClientError>(ClientError::Kind::LocalIo,
                         std::string("The request body could not be read")),
       "TamselError", MESSAGE + ": The request body could not be read", "", "b", "k", ""},
      {"LocalFile",
       [] {
         // The expected message assumes std::system_error::what() joins the given text and the
         // error code's message with ": ", giving "Cannot open \"/x\": Permission denied" before
         // MESSAGE is prefixed.
         return std::make_exception_ptr(std::system_error(
             std::make_error_code(std::errc::permission_denied), "Cannot open \"/x\""));
       },
       "TamselError", MESSAGE + ": Cannot open \"/x\": Permission denied", "", "b", "k", ""},
      {"ProgrammingError", make<std::logic_error>(std::string("bad state")), "TamselError",
       MESSAGE + ": bad state", "", "b", "k", ""},
      {"NotAnException", [] { return std::make_exception_ptr(42); }, "TamselError",
       MESSAGE + ": unknown error", "", "b", "k", ""},
  };
  // 3 with an expired-credential code: the fixed message replaces the caller's.
  for (auto code : EXPIRED_CREDENTIAL_CODES)
    cases.push_back({"Expired" + std::string(code), [code] { return service(std::string(code)); },
                     "TamselError", EXPIRED, std::string(code), "b", "k", "RID1"});
  // 5: every renewal failure, tested before the client-layer rule.
  for (auto kind :
       {CredentialError::Kind::SSOTokenLoadError, CredentialError::Kind::TokenRetrievalError,
        CredentialError::Kind::CredentialRetrievalError,
        CredentialError::Kind::UnauthorizedSSOTokenError,
        CredentialError::Kind::RefreshWithMFAUnsupportedError}) {
    // The kind's name serves both as the row's name suffix and as the expected code. The code of a
    // renewal failure therefore comes from its kind, never from the text "token gone".
    std::string name = CredentialError::name_of(kind);
    cases.push_back({"Renewal" + name, make<CredentialError>(kind, std::string("token gone")),
                     "TamselError", RENEWAL, name, "b", "k", ""});
  }
  return cases;
}

// Parameterised fixture; each WrapCase becomes one test instance named after the row.
class Wrap : public testing::TestWithParam<WrapCase> {};

TEST_P(Wrap, FollowsTheFirstMatchingRule) {
  const WrapCase& c = GetParam();
  // Every row is translated with the same wording, bucket "b" and key "k". Rows that expect an
  // empty bucket or key thus show which rules drop them.
  std::exception_ptr out = TamselError::_wrap(c.error(), MESSAGE, "b", "k");
  // error_text(out) is printed only when the check fails, to show what came out instead of a
  // TamselError.
  ASSERT_TRUE(error_is<TamselError>(out)) << error_text(out);
  EXPECT_EQ(error_type_name(out), c.type);
  // First rethrow: the counts are checked only for TransferCancelled. Its handler comes before the
  // base one so the base handler cannot take it. The empty TamselError handler lets every other
  // subtype through to the second rethrow.
  try {
    std::rethrow_exception(out);
  } catch (const TransferCancelled& e) {
    EXPECT_EQ(e.deleted, c.deleted);
    EXPECT_EQ(e.remaining, c.remaining);
  } catch (const TamselError&) {
  }
  try {
    std::rethrow_exception(out);
  } catch (const TamselError& e) {
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.bucket, c.bucket);
    EXPECT_EQ(e.key, c.key);
    EXPECT_EQ(e.request_id, c.request_id);
    // what() must equal text_form(message, code). TextFormAndDetail shows that form is the
    // message, followed by " (code)" only when a code is present.
    EXPECT_EQ(std::string(e.what()), TamselError::text_form(c.message, c.code));
  }
}

// The name generator uses each row's name, so names must be unique and valid test identifiers.
// This includes those built from expired codes and credential kinds.
INSTANTIATE_TEST_SUITE_P(Rules, Wrap, testing::ValuesIn(wrap_cases()),
                         [](const auto& info) { return info.param.name; });

// A client-layer failure: the translated error remembers its kind, what the
// friendly sentence decides on. Other failures have none.
std::exception_ptr client_failure(ClientError::Kind kind, const std::string& text) {
  // Translates a client-layer failure with wording "m", bucket "b" and key "k", for tests that
  // look only at the remembered kind or the friendly sentence.
  return TamselError::_wrap(std::make_exception_ptr(ClientError(kind, text)), "m", "b", "k");
}

// Only TamselError is caught, so a result of any other type propagates out of the helper and fails
// the calling test.
std::optional<ClientError::Kind> kind_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TamselError& e) {
    return e.client_kind;
  }
}

TEST(Wrap, KeepsTheKindOfAClientLayerFailure) {
  for (auto kind : {ClientError::Kind::ConnectFailed, ClientError::Kind::ReadTimeout,
                    ClientError::Kind::Tls, ClientError::Kind::LocalIo})
    EXPECT_EQ(kind_of(client_failure(kind, "failed")), kind) << static_cast<int>(kind);
  // A service reply and a plain runtime_error are translated with the two-argument form. Neither
  // is a client-layer failure, so neither has a kind.
  EXPECT_EQ(kind_of(TamselError::_wrap(service("SlowDown"), "m")), std::nullopt);
  EXPECT_EQ(kind_of(TamselError::_wrap(std::make_exception_ptr(std::runtime_error("x")), "m")),
            std::nullopt);
  // An error translated already passes unchanged, its kind with it.
  const auto inner = client_failure(ClientError::Kind::NameResolution, "no such host");
  // The inner error keeps NameResolution even though it passes through a second translation with
  // other wording.
  EXPECT_EQ(kind_of(TamselError::_wrap(inner, "outer")), ClientError::Kind::NameResolution);
}

TEST(Wrap, AnAlreadyTranslatedErrorIsTheSameObject) {
  auto original = std::make_exception_ptr(TamselError("inner wording"));
  // Compared as exception_ptr values, so the result must be the very object passed in. The "outer
  // wording", bucket and key are not applied to it.
  EXPECT_EQ(TamselError::_wrap(original, "outer wording", "b", "k"), original);
}

TEST(TamselError, TextFormAndDetail) {
  // detail() puts each non-empty field on its own line in the order message, code, bucket, key,
  // request id. what() adds only the code, in parentheses.
  TamselError full("Could not list objects in \"b\".", "ExpiredToken", "b", "k/", "R1");
  EXPECT_STREQ(full.what(), "Could not list objects in \"b\". (ExpiredToken)");
  EXPECT_EQ(full.detail(), "Could not list objects in \"b\".\nError code: ExpiredToken\n"
                           "Bucket: b\nKey: k/\nRequest-ID: R1");
  TamselError bare("Transfer failed.");
  EXPECT_STREQ(bare.what(), "Transfer failed.");
  EXPECT_EQ(bare.detail(), "Transfer failed.");
  // With code and bucket empty, only the Key and Request-ID lines follow the message.
  TamselError some("m", "", "", "key", "R2");
  EXPECT_EQ(some.detail(), "m\nKey: key\nRequest-ID: R2");
}

TEST(ErrorRepr, NamesTheTypeAndEveryField) {
  EXPECT_EQ(error_repr(TransferCancelled()),
            "TransferCancelled(message='Transfer cancelled.', code='Cancelled', bucket='', "
            "key='', request_id='', deleted=0, remaining=0)");
  EXPECT_EQ(error_repr(NoProfileError("No profile configured.")),
            "NoProfileError(message='No profile configured.', code='', bucket='', key='', "
            "request_id='')");
  // Shows the quoting of field values. An apostrophe becomes \', a backslash is doubled, a newline
  // becomes \n and byte 1 becomes \x01.
  EXPECT_EQ(error_repr(TamselError("it's", "C", "b", "a\\b\nc\x01", "R")),
            "TamselError(message='it\\'s', code='C', bucket='b', key='a\\\\b\\nc\\x01', "
            "request_id='R')");
  // Errors outside the TamselError family show only their type and message as one quoted argument.
  // The exception_ptr form below gives the same text.
  EXPECT_EQ(error_repr(ValueError("invalid encryption method: x")),
            "ValueError('invalid encryption method: x')");
  EXPECT_EQ(error_repr(std::make_exception_ptr(LookupError("unknown profile: p"))),
            "LookupError('unknown profile: p')");
}

// ---- friendly sentences ------------------------------------------------------------

TEST(FriendlyMessage, EveryCodeOfTheTable) {
  // The table's size is pinned at 11, so adding or removing a row fails this test until the
  // expectations are revisited.
  ASSERT_EQ(FRIENDLY.size(), 11u);
  for (const auto& [code, sentence] : FRIENDLY) {
    // The message "Could not do it." plays no part. Only the code selects the sentence.
    TamselError e("Could not do it.", std::string(code), "b");
    EXPECT_EQ(friendly_message(e), std::string(sentence)) << code;
  }
  // AllAccessDisabled must give the same sentence as AccessDenied.
  EXPECT_EQ(friendly_message(TamselError("m", "AllAccessDisabled")),
            friendly_message(TamselError("m", "AccessDenied")));
  EXPECT_EQ(friendly_message(TamselError("m", "BucketNotEmpty")),
            "The bucket is not empty. Delete its objects first.");
}

struct FriendlyCase {
  std::string name;
  std::function<std::exception_ptr()> error;
  // std::nullopt means friendly_message offers no sentence for that failure.
  std::optional<std::string> sentence;
};

class Friendly : public testing::TestWithParam<FriendlyCase> {};

TEST_P(Friendly, Sentence) {
  // This overload takes an exception_ptr; the table test above passes a TamselError directly.
  EXPECT_EQ(friendly_message(GetParam().error()), GetParam().sentence);
}

const std::string UNREACHABLE_TEXT(UNREACHABLE);

INSTANTIATE_TEST_SUITE_P(
    Cases, Friendly,
    testing::Values(
        FriendlyCase{"Refused",
                     [] {
                       // ConnectFailed, ConnectTimeout and NameResolution are the kinds whose
                       // translated errors get the UNREACHABLE sentence. Each row gives a kind
                       // together with its own text.
                       return client_failure(ClientError::Kind::ConnectFailed,
                                             "Could not connect to the endpoint URL: \"http://x\"");
                     },
                     UNREACHABLE_TEXT},
        FriendlyCase{"ConnectTimeout",
                     [] {
                       return client_failure(ClientError::Kind::ConnectTimeout,
                                             "Connect timeout on endpoint URL");
                     },
                     UNREACHABLE_TEXT},
        FriendlyCase{"UnknownHost",
                     [] {
                       return client_failure(ClientError::Kind::NameResolution,
                                             "host x: Name or service not known");
                     },
                     UNREACHABLE_TEXT},
        // The kind decides, not words in the message.
        FriendlyCase{"WordsAloneAreNotUnreachable",
                     make<TamselError>(std::string("Could not list buckets.: COULD NOT CONNECT TO "
                                                   "THE ENDPOINT URL: \"http://x\"")),
                     std::nullopt},
        // A code means the service answered, whatever the message says.
        FriendlyCase{"CodeWinsOverMarkers",
                     make<TamselError>(std::string("m: connect timeout"), std::string("SlowDown")),
                     std::nullopt},
        FriendlyCase{"ReadTimeoutIsNotUnreachable",
                     [] {
                       // A read timeout is a client-layer failure too, yet it gets no unreachable
                       // sentence. The decision rests on the kind alone.
                       return client_failure(ClientError::Kind::ReadTimeout,
                                             "Read timeout on endpoint URL");
                     },
                     std::nullopt},
        FriendlyCase{"UnknownCode", make<TamselError>(std::string("m"), std::string("SlowDown")),
                     std::nullopt},
        FriendlyCase{"ExpiredWithoutRow", make<TamselError>(EXPIRED, std::string("RequestExpired")),
                     std::nullopt},
        FriendlyCase{"NoProfile", make<NoProfileError>(std::string("No profile configured.")),
                     std::nullopt},
        FriendlyCase{"NotAStorageError",
                     make<LookupError>(std::string("could not connect to the endpoint")),
                     std::nullopt},
        FriendlyCase{"NotAnException", [] { return std::make_exception_ptr(1); }, std::nullopt}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace tamsel
