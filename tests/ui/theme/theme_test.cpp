/*
 * Tests for the theme built from TOKENS: build_qss's style sheet, build_palette's colours, and
 * apply_theme's effect on widgets, seen through their resolved palettes and fonts and through
 * pixels grabbed from rendered widgets. token_colours gathers the only colours the style sheet may
 * name. Tests under the Themed fixture apply the theme to qApp before each test and clear the
 * application style sheet after, so each one starts themed and leaves no sheet behind for later
 * tests.
 */
#include "ui/theme/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <cstdlib>

namespace tamsel::theme {
namespace {

// All colour strings of a Tokens' color group, spelled as written; the sheet check compares exact
// text, so a hex colour in another letter case would not match.
QSet<QString> token_colours(const Tokens& t = TOKENS) {
  const Colors& c = t.color;
  QSet<QString> out;
  for (const char* v :
       {c.base_900, c.base_800, c.base_700, c.base_600, c.base_500, c.line_900, c.line_700,
        c.text_100, c.text_300, c.text_500, c.accent_500, c.accent_600, c.accent_200, c.select_bg,
        c.select_bg_inactive, c.warning, c.danger, c.success})
    out.insert(QString::fromLatin1(v));
  return out;
}

TEST(StyleSheet, SeventyRulesOnlyTokenColours) {
  const QString qss = build_qss();
  // Counts opening braces, one per rule block, so adding or removing a rule changes this number.
  EXPECT_EQ(qss.count(QLatin1Char('{')), 70);
  const QSet<QString> allowed = token_colours();
  // Any 3- to 8-digit hex colour in the sheet must be one of the token colours; rgb() forms are
  // refused outright below.
  QRegularExpression hex(QStringLiteral("#[0-9a-fA-F]{3,8}\\b"));
  for (auto it = hex.globalMatch(qss); it.hasNext();) {
    const QString found = it.next().captured();
    EXPECT_TRUE(allowed.contains(found)) << found.toStdString();
  }
  EXPECT_FALSE(qss.contains(QStringLiteral("rgb")));
  // Order matters: the default button's accent border comes after the disabled rule.
  EXPECT_LT(qss.indexOf(QStringLiteral("QPushButton:disabled")),
            qss.indexOf(QStringLiteral("QPushButton:default")));
}

TEST(StyleSheet, HeadingSizeFollowsTheUiSize) {
  EXPECT_TRUE(build_qss().contains(QStringLiteral(
      "*[role=\"heading\"] { color: #e9ecef; font-size: 17px; font-weight: 600; }")));
  Tokens bigger;
  bigger.type.ui_size = 15;
  // Raising ui_size to 15 raises the heading to 19px, so the heading size is built from ui_size
  // rather than fixed.
  EXPECT_TRUE(build_qss(bigger).contains(QStringLiteral("font-size: 19px; font-weight: 600;")));
}

TEST(Palette, RolesAndDisabledGroup) {
  const QPalette p = build_palette();
  // Compared with literal colours, so a change to a token value must be mirrored here.
  EXPECT_EQ(p.color(QPalette::Active, QPalette::Window), QColor(QStringLiteral("#121416")));
  EXPECT_EQ(p.color(QPalette::Inactive, QPalette::Highlight), QColor(QStringLiteral("#2b4a78")));
  EXPECT_EQ(p.color(QPalette::Active, QPalette::BrightText), QColor(QStringLiteral("#e05252")));
  EXPECT_EQ(p.color(QPalette::Disabled, QPalette::ButtonText), QColor(QStringLiteral("#6c757d")));
  EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Base), QColor(QStringLiteral("#212529")));
}

class Themed : public ::testing::Test {
protected:
  void SetUp() override { apply_theme(*qApp); }
  void TearDown() override { qApp->setStyleSheet(QString()); }
};

TEST_F(Themed, RoleChangeRestylesAtOnce) {
  QLabel label(QStringLiteral("state"));
  set_role(&label, QStringLiteral("muted"));
  // Polished once only; after each later set_role the palette is already updated, with no further
  // polish call.
  label.ensurePolished();
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(QStringLiteral("#adb5bd")));
  set_role(&label, QStringLiteral("danger"));
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(QStringLiteral("#e05252")));
  set_role(&label, QStringLiteral("no-such-role"));
  // An unknown role falls back to the default text colour.
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(QStringLiteral("#e9ecef")));
}

TEST_F(Themed, PasswordFieldsUseTheMonospaceFamily) {
  QLineEdit plain, password;
  password.setEchoMode(QLineEdit::Password);
  plain.ensurePolished();
  password.ensurePolished();
  // value(0) gives an empty string when no family is set, so a missing font fails the comparison
  // rather than the test run.
  EXPECT_EQ(password.font().families().value(0), QStringLiteral("JetBrains Mono"));
  EXPECT_EQ(plain.font().families().value(0), QStringLiteral("Inter"));
}

TEST_F(Themed, DisabledButtonsUseTheMutedText) {
  QPushButton primary(QStringLiteral("Run"));
  set_role(&primary, QStringLiteral("primary"));
  primary.setEnabled(false);
  primary.ensurePolished();
  EXPECT_EQ(primary.palette().color(QPalette::Disabled, QPalette::ButtonText),
            QColor(QStringLiteral("#6c757d")));
}

// The style sheet makes check boxes and radio buttons transparent; their box
// must still stand out from the window, checked or not, enabled or not.
TEST_F(Themed, CheckAndRadioIndicatorsStandOutFromTheWindow) {
  const QColor window(QString::fromLatin1(TOKENS.color.base_900));
  for (const bool radio : {false, true}) {
    for (const bool checked : {false, true}) {
      for (const bool enabled : {true, false}) {
        SCOPED_TRACE(testing::Message() << (radio ? "radio" : "check box") << " checked " << checked
                                        << " enabled " << enabled);
        // A new page for each of the eight combinations, so no state from one rendering carries
        // into the next.
        QWidget page;
        auto* layout = new QVBoxLayout(&page);
        QAbstractButton* button =
            radio ? static_cast<QAbstractButton*>(new QRadioButton(&page)) : new QCheckBox(&page);
        button->setText(QStringLiteral("Option"));
        button->setChecked(checked);
        button->setEnabled(enabled);
        layout->addWidget(button);
        page.resize(160, 40);
        const QImage image = page.grab().toImage();
        QStyleOptionButton option;
        option.initFrom(button);
        // The style gives the indicator rectangle in button coordinates; translating by the
        // button's position puts it in the page coordinates of the grabbed image.
        const QRect box = button->style()
                              ->subElementRect(radio ? QStyle::SE_RadioButtonIndicator
                                                     : QStyle::SE_CheckBoxIndicator,
                                               &option, button)
                              .translated(button->pos());
        ASSERT_FALSE(box.isEmpty());
        // The frame alone is about the box's perimeter of pixels.
        int standing_out = 0;
        // A pixel stands out when its lightness differs from the window's by at least 60 when
        // enabled, or 25 when disabled.
        for (int y = box.top(); y <= box.bottom(); ++y)
          for (int x = box.left(); x <= box.right(); ++x)
            standing_out += std::abs(image.pixelColor(x, y).lightness() - window.lightness()) >=
                                    (enabled ? 60 : 25)
                                ? 1
                                : 0;
        // For a 16-pixel-wide box, whose perimeter is 60 pixels, at least 32 must stand out.
        EXPECT_GE(standing_out, 2 * box.width());
      }
    }
  }
}

} // namespace
} // namespace tamsel::theme
