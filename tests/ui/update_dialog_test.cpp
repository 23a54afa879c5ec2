/*
 * Tests UpdateDialog from the outside: each case builds the dialog from a LatestRelease value and
 * inspects its labels, download buttons and button box. layout_texts flattens the dialog's
 * top-level layout into one list of strings, so a whole screen can be compared in a single
 * expectation. UrlRecorder takes the place of the desktop's handler for https links, so clicks on
 * download buttons can be observed without a browser. The cases cover a release with mixed link
 * schemes, clicking links while the dialog stays open, and a release without notes or downloads
 * whose version text must come out escaped.
 */
#include "ui/update_dialog.h"

#include <gtest/gtest.h>

#include "common/version.h"
#include "support/qt_support.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace tamsel {
namespace {

// Stands in for the desktop's browser: records what the dialog asks to open.
class UrlRecorder : public QObject {
  Q_OBJECT
public:
  // Addresses in click order; the second test compares the whole list, so the order of appends
  // matters.
  QList<QUrl> opened;
public Q_SLOTS:
  // QDesktopServices calls this slot by the method name given to setUrlHandler, through the
  // meta-object system, which is why the class has Q_OBJECT and the file includes its moc output
  // at the end.
  void open(const QUrl& url) { opened.append(url); }
};

// The texts of the layout's widgets, top to bottom (buttons as "[text]").
QStringList layout_texts(const UpdateDialog& dialog) {
  QStringList texts;
  auto* layout = dialog.layout();
  // Only the layout's direct items are visited; an item that holds no widget gives null, which
  // every cast below rejects, so it adds no text.
  for (int i = 0; i < layout->count(); ++i) {
    QWidget* w = layout->itemAt(i)->widget();
    if (auto* label = qobject_cast<QLabel*>(w))
      texts << label->text();
    // Brackets keep a button apart from a label with the same text; no widget is both a QLabel and
    // a QPushButton, so at most one of these two branches adds an entry.
    if (auto* button = qobject_cast<QPushButton*>(w))
      texts << QLatin1Char('[') + button->text() + QLatin1Char(']');
    // The button box becomes one marker; its standard buttons are checked on their own at the end
    // of the first test.
    if (qobject_cast<QDialogButtonBox*>(w))
      texts << QStringLiteral("<buttons>");
  }
  return texts;
}

TEST(UpdateDialog, ShowsVersionNotesAndOneButtonPerDownload) {
  // Four downloads: plain https, https with the scheme in capitals, http, and ftp with a tag in
  // its path. The first two are expected enabled, the last two disabled.
  LatestRelease release{"2.0.0",
                        "Faster <b>listing</b> & more.",
                        {{"Windows", "https://dl.example.invalid/w.exe"},
                         {"Linux & BSD", "HTTPS://DL.example.invalid/l.tar.gz"},
                         {"macOS", "http://dl.example.invalid/m.dmg"},
                         {"Mirror", "ftp://dl.example.invalid/<b>all</b>"}},
                        "2025-01-01"};
  UpdateDialog dialog(release);
  // The heading inserts the running build's version, so the expected text reads it too instead of
  // a fixed number.
  const QString current = QString::fromUtf8(version());
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Update available"));
  EXPECT_TRUE(dialog.isModal());
  EXPECT_EQ(dialog.heading->textFormat(), Qt::RichText);
  // Notes are shown literally, never as markup.
  ASSERT_NE(dialog.notes_label, nullptr);
  EXPECT_EQ(dialog.notes_label->textFormat(), Qt::PlainText);
  EXPECT_TRUE(dialog.notes_label->wordWrap());
  // The heading is rich text, so its bold tags are expected as they are; a button doubles the
  // ampersand of "Linux & BSD" so Qt does not take it as a mnemonic marker.
  EXPECT_EQ(
      layout_texts(dialog),
      (QStringList{QStringLiteral("<b>Tamsel 2.0.0</b> is available (you have %1).").arg(current),
                   QStringLiteral("Faster <b>listing</b> & more."), QStringLiteral("Download:"),
                   QStringLiteral("[Windows]"), QStringLiteral("[Linux && BSD]"),
                   QStringLiteral("[macOS]"), QStringLiteral("[Mirror]"),
                   QStringLiteral("<buttons>")}));

  ASSERT_EQ(dialog.download_buttons.size(), 4);
  EXPECT_TRUE(dialog.download_buttons[0]->isEnabled());
  EXPECT_TRUE(dialog.download_buttons[1]->isEnabled()); // scheme in capitals
  // Indices 2 and 3 are the http and ftp links.
  for (int i : {2, 3}) {
    EXPECT_FALSE(dialog.download_buttons[i]->isEnabled());
    // The address shows as it is, a tag in it included.
    EXPECT_EQ(test::shown_tool_tip(dialog.download_buttons[i]->toolTip()),
              QStringLiteral("Ignored non-HTTPS link: ") +
                  QString::fromStdString(release.downloads[static_cast<std::size_t>(i)].second));
  }
  EXPECT_EQ(dialog.button_box->standardButtons(), QDialogButtonBox::Close);
}

TEST(UpdateDialog, OpensLinksInTheBrowserAndStaysOpen) {
  UrlRecorder browser;
  // Every https address the dialog opens through QDesktopServices now reaches the recorder's open
  // slot.
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
  UpdateDialog dialog(
      LatestRelease{"2.0.0", "", {{"A", "https://a.invalid/x"}, {"B", "HTTPS://b.invalid/y"}}, ""});
  dialog.show();
  // Clicked in reverse order, so the recorded order shows it follows the clicks and not the button
  // order; the capitalised scheme also reaches the https handler.
  dialog.download_buttons[1]->click();
  dialog.download_buttons[0]->click();
  // Removed before the checks, so a failed expectation cannot leave the handler pointing at this
  // stack object for later tests.
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  EXPECT_EQ(browser.opened, (QList<QUrl>{QUrl(QStringLiteral("HTTPS://b.invalid/y")),
                                         QUrl(QStringLiteral("https://a.invalid/x"))}));
  // Opening a link leaves the dialog shown.
  EXPECT_TRUE(dialog.isVisible());

  // Close rejects the dialog, which hides it with the result Rejected.
  dialog.button_box->button(QDialogButtonBox::Close)->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(UpdateDialog, WithoutNotesOrDownloads) {
  // Markup in the version, empty notes and no downloads.
  UpdateDialog dialog(LatestRelease{"<i>3.0.0</i>", "", {}, ""});
  // Empty notes create no label at all, not an empty one.
  EXPECT_EQ(dialog.notes_label, nullptr);
  EXPECT_TRUE(dialog.download_buttons.isEmpty());
  // The feed's text cannot inject markup into the heading.
  EXPECT_EQ(layout_texts(dialog),
            (QStringList{QStringLiteral("<b>Tamsel &lt;i&gt;3.0.0&lt;/i&gt;</b> is available (you "
                                        "have %1).")
                             .arg(QString::fromUtf8(version())),
                         QStringLiteral("No download links published for this release."),
                         QStringLiteral("<buttons>")}));
}

} // namespace
} // namespace tamsel

#include "update_dialog_test.moc"
