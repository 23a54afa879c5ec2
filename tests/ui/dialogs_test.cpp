/*
 * Checks the message-box wrappers in dialogs, and plain_tool_tip, against text full of markup
 * characters. With no responder set, each wrapper opens a real modal box. A zero-delay timer
 * queued before the call runs inside that box's event loop, inspects the box and clicks a button.
 * That click lets the wrapper return, so its result can be compared with the button pressed.
 */
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "support/qt_support.h"

namespace tamsel {
namespace {

// Outside text (keys, profile names, error texts) that would format as markup.
const QString HOSTILE = QStringLiteral("Could not delete \"<b>report</b> & <i>co</i>.csv\".");

struct BoxCase {
  const char* name;
  // Captureless lambdas convert to this function pointer, so each case adapts one wrapper to a
  // common signature; the question lambda states Button as its return type.
  QMessageBox::StandardButton (*show)(QWidget*, const QString&, const QString&);
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton press;
};

// Without a responder the real box comes up: its text is plain text, with
// the buttons of Qt's own boxes, and the button pressed comes back.
TEST(Dialogs, RealBoxesShowOutsideTextLiterally) {
  using Button = QMessageBox::StandardButton;
  const BoxCase cases[] = {
      {"information",
       [](QWidget* p, const QString& t, const QString& x) { return dialogs::information(p, t, x); },
       QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok},
      {"warning",
       [](QWidget* p, const QString& t, const QString& x) { return dialogs::warning(p, t, x); },
       QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok},
      {"critical",
       [](QWidget* p, const QString& t, const QString& x) { return dialogs::critical(p, t, x); },
       QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok},
      {"question",
       [](QWidget* p, const QString& t, const QString& x) -> Button {
         return dialogs::question(p, t, x);
       },
       QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool seen = false;
    // The timer fires once the box's modal loop is running, so activeModalWidget is the box. The
    // click ends that loop and lets the call below return; seen confirms the checks ran at all.
    QTimer::singleShot(0, qApp, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      seen = true;
      EXPECT_EQ(box->textFormat(), Qt::PlainText);
      EXPECT_EQ(box->text(), HOSTILE);
      EXPECT_EQ(box->windowTitle(), QStringLiteral("Tamsel"));
      EXPECT_EQ(box->icon(), c.icon);
      EXPECT_EQ(box->standardButtons(), c.buttons);
      // The inner label's format is checked as well as the box's, since the label is the widget
      // that renders the text.
      auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
      box->button(c.press)->click();
    });
    EXPECT_EQ(c.show(nullptr, QStringLiteral("Tamsel"), HOSTILE), c.press);
    EXPECT_TRUE(seen);
  }
}

TEST(Dialogs, PlainToolTipsShowTheirText) {
  for (const QString& text : {HOSTILE, QStringLiteral("a  b\nc"), QStringLiteral("plain")})
    EXPECT_EQ(test::shown_tool_tip(dialogs::plain_tool_tip(text)), text);
  // An empty text must give an empty tool tip, which Qt treats as no tip at all.
  EXPECT_TRUE(dialogs::plain_tool_tip(QString()).isEmpty());
}

} // namespace
} // namespace tamsel
