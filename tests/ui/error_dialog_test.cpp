/*
 * Checks that the error box shows the readable sentence first, then the error's details, and
 * always carries the error's repr as its detailed text. A table of errors goes through show_error
 * while a dialog responder captures each request instead of opening a window. Each case expects
 * exactly one Critical dialog with the given parent and title. The responder is cleared at the end
 * so later tests get normal dialogs back. A second test checks that error_box_text yields some
 * text for any thrown value.
 */
#include "ui/error_dialog.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "common/errors.h"
#include "s3/errors.h"
#include "s3/friendly.h"
#include "ui/dialogs.h"

namespace tamsel {
namespace {

// One error with the exact box text expected; an empty details string means the detailed text is
// checked only against error_repr.
struct BoxCase {
  const char* name;
  std::exception_ptr error;
  QString text;
  QString details;
};

// The length is passed explicitly, so the view needs no terminating NUL and embedded bytes are
// kept.
QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

TEST(ShowError, SentenceFirstThenDetailAndTheRepresentationBehind) {
  const QString expired = q(EXPIRED_CREDENTIAL_MESSAGE);
  // A recognised code such as ExpiredToken puts a sentence and a blank line before the message,
  // while RequestExpired gets none. Bucket, Key and Request-ID lines appear only when non-empty:
  // the first case has an empty key and no Key line. A wrapped ConnectFailed client error gets the
  // UNREACHABLE sentence, and its text is the wrapper message, ": ", and the inner message. A
  // timeout message that has a code gets no such sentence. A non-Tamsel exception shows only its
  // what() text.
  const BoxCase cases[] = {
      {"expired token on a listing",
       std::make_exception_ptr(TamselError(std::string(EXPIRED_CREDENTIAL_MESSAGE), "ExpiredToken",
                                           "photos", "", "REQ1")),
       QStringLiteral("The session token has expired. Update the profile with a new one.\n\n") +
           expired + QStringLiteral("\nError code: ExpiredToken\nBucket: photos\nRequest-ID: REQ1"),
       QStringLiteral("TamselError(message='") + expired +
           QStringLiteral("', code='ExpiredToken', bucket='photos', key='', request_id='REQ1')")},
      {"expired code without a sentence",
       std::make_exception_ptr(
           TamselError(std::string(EXPIRED_CREDENTIAL_MESSAGE), "RequestExpired")),
       expired + QStringLiteral("\nError code: RequestExpired"), QString()},
      {"code without a row",
       std::make_exception_ptr(TamselError("Could not delete \"k\".", "SlowDown", "b", "k")),
       QStringLiteral("Could not delete \"k\".\nError code: SlowDown\nBucket: b\nKey: k"),
       QString()},
      {"unreachable endpoint",
       TamselError::_wrap(std::make_exception_ptr(wire::ClientError(
                              wire::ClientError::Kind::ConnectFailed,
                              "Could not connect to the endpoint URL: \"http://127.0.0.1:9/\"")),
                          "Could not list buckets. Check profile credentials and endpoint."),
       q(UNREACHABLE) +
           QStringLiteral("\n\nCould not list buckets. Check profile credentials and endpoint.: "
                          "Could not connect to the endpoint URL: \"http://127.0.0.1:9/\""),
       QString()},
      {"a code keeps the unreachable sentence away",
       std::make_exception_ptr(
           TamselError("Read timeout on endpoint, connect timeout", "SlowDown")),
       QStringLiteral("Read timeout on endpoint, connect timeout\nError code: SlowDown"),
       QString()},
      {"no profile",
       std::make_exception_ptr(NoProfileError(
           "No profile configured. Use Profiles \u2192 Manage profiles\u2026 to add one.")),
       QStringLiteral(
           "No profile configured. Use Profiles \u2192 Manage profiles\u2026 to add one."),
       QStringLiteral("NoProfileError(message='No profile configured. Use Profiles \u2192 Manage "
                      "profiles\u2026 to add one.', code='', bucket='', key='', request_id='')")},
      {"cancelled", std::make_exception_ptr(TransferCancelled()),
       QStringLiteral("Transfer cancelled.\nError code: Cancelled"),
       QStringLiteral("TransferCancelled(message='Transfer cancelled.', code='Cancelled', "
                      "bucket='', key='', request_id='', deleted=0, remaining=0)")},
      {"other error", std::make_exception_ptr(LookupError("unknown profile: dev")),
       QStringLiteral("unknown profile: dev"),
       QStringLiteral("LookupError('unknown profile: dev')")},
  };

  QWidget parent;
  std::vector<dialogs::Request> shown;
  // Every request is recorded and answered with Ok, so show_error never blocks on a real window.
  dialogs::set_responder([&](const dialogs::Request& r) {
    shown.push_back(r);
    return QMessageBox::Ok;
  });
  for (const BoxCase& c : cases) {
    shown.clear();
    show_error(&parent, QStringLiteral("Tamsel \u2014 S3 operation failed"), c.error);
    ASSERT_EQ(shown.size(), 1u) << c.name;
    EXPECT_EQ(shown[0].kind, dialogs::Kind::Critical) << c.name;
    EXPECT_EQ(shown[0].parent, &parent) << c.name;
    EXPECT_EQ(shown[0].title, QStringLiteral("Tamsel \u2014 S3 operation failed")) << c.name;
    EXPECT_EQ(shown[0].text, c.text) << c.name;
    // detailed_text must equal error_repr for every case; the literal below pins that repr only
    // where one is given.
    EXPECT_EQ(shown[0].detailed_text, q(error_repr(c.error))) << c.name;
    if (!c.details.isEmpty()) {
      EXPECT_EQ(shown[0].detailed_text, c.details) << c.name;
    }
  }
  // Restores the default dialogs so later tests are not answered by this lambda, which refers to
  // locals that are gone after return.
  dialogs::set_responder(nullptr);
}

TEST(ShowError, AnythingThrownHasAText) {
  // A thrown int is no std::exception and still yields the fixed fallback text; a TamselError with
  // only a message shows nothing but that message.
  EXPECT_EQ(error_box_text(std::make_exception_ptr(42)), QStringLiteral("Unknown error."));
  EXPECT_EQ(error_box_text(std::make_exception_ptr(TamselError("Only a message."))),
            QStringLiteral("Only a message."));
}

} // namespace
} // namespace tamsel
