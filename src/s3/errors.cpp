/*
 * Turns any failure of a storage operation into a TamselError and renders errors as text. _wrap
 * hands a non-null exception_ptr to translate, which rethrows it and takes the first catch that
 * matches its dynamic type, so an existing TamselError or subtype comes back as it was. Service
 * replies keep their code and request id, and text-only transfer failures get a code parsed from
 * their words. Expired-credential codes swap the message for a fixed sentence. detail and
 * error_repr read the same fields back out, one per line or as name=value pairs.
 */
#include "s3/errors.h"

#include "common/errors.h"
#include "common/text.h"
#include "s3/wire/errors.h"

#include <algorithm>
#include <regex>

namespace tamsel {

namespace {

// The first "(Word)" of a text-only transfer failure, which is where the
// service's error code ends up when the failure was flattened into words.
std::string parenthesised_code(const std::string& text) {
  // Static, so the pattern is compiled once. \w takes no spaces, so "Upload failed (AccessDenied)"
  // yields AccessDenied, while "(not found)" never matches.
  static const std::regex word(R"(\((\w+)\))");
  std::smatch m;
  if (std::regex_search(text, m, word))
    return m[1].str();
  return {};
}

std::string joined(const std::string& message, const std::string& text) {
  return message + ": " + text;
}

// Every branch builds its result inside; an allocation failure while doing so
// still leaves the caller with an error to raise.
std::exception_ptr translate(const std::exception_ptr& error, const std::string& message,
                             const std::string& bucket, const std::string& key) {
  try {
    std::rethrow_exception(error);
  } catch (const TamselError&) {
    // The pointer itself goes back, so the subtype and all its fields stay as they were.
    return error;
  } catch (const wire::CancelledError&) {
    return std::make_exception_ptr(
        TransferCancelled("Transfer cancelled.", "Cancelled", bucket, key));
  } catch (const wire::ServiceError& e) {
    // The code and request id are kept either way, so friendly_message can still look the code up.
    std::string msg =
        is_expired_credential_code(e.code) ? std::string(EXPIRED_CREDENTIAL_MESSAGE) : message;
    return std::make_exception_ptr(TamselError(msg, e.code, bucket, key, e.request_id));
  } catch (const TransferFailedError& e) {
    std::string text = e.what();
    // For "Copy failed (RequestExpired)" the code is RequestExpired and the message becomes the
    // fixed expired-credential sentence. Otherwise the failure's whole text, not the operation's
    // sentence, is the message.
    std::string code = parenthesised_code(text);
    std::string msg =
        is_expired_credential_code(code) ? std::string(EXPIRED_CREDENTIAL_MESSAGE) : text;
    return std::make_exception_ptr(TamselError(msg, code, bucket, key));
  } catch (const wire::CredentialError& e) {
    return std::make_exception_ptr(
        TamselError(std::string(CREDENTIAL_RENEWAL_MESSAGE), e.kind_name(), bucket, key));
  } catch (const wire::ClientError& e) {
    // A local file behind a request body or download is the program's side,
    // like any other file it reads or writes.
    if (e.kind == wire::ClientError::Kind::LocalIo) {
      TamselError translated(joined(message, e.what()), {}, bucket, key);
      // client_kind is set after construction because the constructor takes no parameter for it;
      // friendly_message decides on it.
      translated.client_kind = e.kind;
      return std::make_exception_ptr(std::move(translated));
    }
    // Nothing came back from the service, so the bucket and key say nothing
    // about the cause; the client layer's text and kind do.
    TamselError translated(joined(message, e.what()));
    translated.client_kind = e.kind;
    return std::make_exception_ptr(std::move(translated));
  } catch (const wire::Error& e) {
    return std::make_exception_ptr(TamselError(joined(message, e.what())));
  } catch (const std::exception& e) {
    // Anything else keeps the bucket and key, with the operation's sentence in front of its text.
    return std::make_exception_ptr(TamselError(joined(message, e.what()), {}, bucket, key));
  } catch (...) {
    return std::make_exception_ptr(TamselError(joined(message, "unknown error"), {}, bucket, key));
  }
}

} // namespace

bool is_expired_credential_code(std::string_view code) {
  return std::find(EXPIRED_CREDENTIAL_CODES.begin(), EXPIRED_CREDENTIAL_CODES.end(), code) !=
         EXPIRED_CREDENTIAL_CODES.end();
}

std::string TamselError::text_form(const std::string& message, const std::string& code) {
  // For ("Upload failed", "NoSuchBucket") this gives "Upload failed (NoSuchBucket)".
  return code.empty() ? message : message + " (" + code + ")";
}

TamselError::TamselError(std::string message_, std::string code_, std::string bucket_,
                         std::string key_, std::string request_id_)
    : std::runtime_error(text_form(message_, code_)), message(std::move(message_)),
      code(std::move(code_)), bucket(std::move(bucket_)), key(std::move(key_)),
      request_id(std::move(request_id_)) {}

std::string TamselError::detail() const {
  std::string out = message;
  // Each line is added only when its field is non-empty, so an error with just a message yields
  // just the message.
  if (!code.empty())
    out += "\nError code: " + code;
  if (!bucket.empty())
    out += "\nBucket: " + bucket;
  if (!key.empty())
    out += "\nKey: " + key;
  if (!request_id.empty())
    out += "\nRequest-ID: " + request_id;
  return out;
}

std::exception_ptr TamselError::_wrap(const std::exception_ptr& error, const std::string& message,
                                      const std::string& bucket, const std::string& key) {
  // With no failure to translate, the operation's sentence alone becomes the error, with bucket
  // and key.
  if (!error)
    return std::make_exception_ptr(TamselError(message, {}, bucket, key));
  try {
    return translate(error, message, bucket, key);
  } catch (...) {
    // Out of memory while translating: whatever was thrown is still an error
    // the caller can raise.
    return std::current_exception();
  }
}

TransferCancelled::TransferCancelled(std::string message_, std::string code_, std::string bucket_,
                                     std::string key_, std::string request_id_,
                                     std::int64_t deleted_, std::int64_t remaining_)
    : TamselError(std::move(message_), std::move(code_), std::move(bucket_), std::move(key_),
                  std::move(request_id_)),
      deleted(deleted_), remaining(remaining_) {}

std::string error_repr(const std::exception& error) {
  std::string out = error_type_name(error) + "(";
  // Only a TamselError prints its fields; every value goes through append_quoted, empty ones
  // included.
  if (const auto* t = dynamic_cast<const TamselError*>(&error)) {
    const std::pair<const char*, const std::string*> fields[] = {{"message", &t->message},
                                                                 {"code", &t->code},
                                                                 {"bucket", &t->bucket},
                                                                 {"key", &t->key},
                                                                 {"request_id", &t->request_id}};
    bool first = true;
    for (const auto& [name, value] : fields) {
      if (!first)
        out += ", ";
      first = false;
      out += name;
      out += '=';
      append_quoted(out, *value);
    }
    // A TransferCancelled also shows its counts after the five common fields.
    if (const auto* c = dynamic_cast<const TransferCancelled*>(&error))
      out +=
          ", deleted=" + std::to_string(c->deleted) + ", remaining=" + std::to_string(c->remaining);
  } else {
    append_quoted(out, error.what());
  }
  return out + ")";
}

std::string error_repr(const std::exception_ptr& error) {
  // A null pointer gives an empty string rather than a representation.
  if (!error)
    return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return error_repr(e);
  } catch (...) {
    // A thrown value that is not a std::exception still reads as a type name followed by the text
    // unknown error.
    std::string out = error_type_name(error) + "(";
    append_quoted(out, "unknown error");
    return out + ")";
  }
}

} // namespace tamsel
