/*
 * Tests for format_size, TransferRow and TransferList: the size text, a row's status and progress
 * bar as snapshots arrive, its throttling, cancel and finish, and the list's visibility, its cap
 * on finished rows and clearing. ClockedRow replaces a row's clock through its _now hook, so the
 * throttle follows explicit steps of now rather than real time. snapshot builds the
 * TransferProgress values that update_progress receives. finish with an exception_ptr (null for
 * success) ends a row, sets its role and emits completed once.
 */
#include "ui/transfer_list.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "s3/errors.h"

#include <clocale>
#include <string>

namespace tamsel {
namespace {

using namespace std::chrono_literals;

struct SizeCase {
  std::int64_t size;
  const char* text;
};

class FormatSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FormatSize, Text) {
  EXPECT_EQ(format_size(GetParam().size), QString::fromUtf8(GetParam().text)) << GetParam().size;
}

// Binary units: each is 1024 times the one before.
constexpr std::int64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024, TiB = GiB * 1024;

// TiB is the largest unit, so 1024 TiB and more stay in TiB; negative sizes are always shown in
// bytes, even -2048.
INSTANTIATE_TEST_SUITE_P(
    Units, FormatSize,
    ::testing::Values(SizeCase{0, "0 B"}, SizeCase{1, "1 B"}, SizeCase{1023, "1023 B"},
                      SizeCase{1024, "1.0 KiB"}, SizeCase{1536, "1.5 KiB"},
                      // Exactly 1.25 and 1.75: ties go to the even digit.
                      SizeCase{1280, "1.2 KiB"}, SizeCase{1792, "1.8 KiB"},
                      // The unit is chosen before rounding.
                      SizeCase{MiB - 1, "1024.0 KiB"}, SizeCase{MiB, "1.0 MiB"},
                      SizeCase{3 * MiB / 2, "1.5 MiB"}, SizeCase{GiB, "1.0 GiB"},
                      SizeCase{TiB, "1.0 TiB"}, SizeCase{1024 * TiB, "1024.0 TiB"},
                      SizeCase{5000 * TiB, "5000.0 TiB"}, SizeCase{-5, "-5 B"},
                      SizeCase{-2048, "-2048 B"}));

// The program resets the numeric locale at start; format_size must not rely
// on that: a library or plug-in may set it again.
TEST(FormatSizeLocale, KeepsThePointUnderAGermanNumericLocale) {
  // Kept so the process's numeric locale can be restored after the German one.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
    GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/install-deps.sh generates it)";
  // Confirms the locale really uses a comma, so a format that followed the C locale would be
  // caught.
  ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
  // Both texts are made under the German locale, and the locale is restored before they are
  // checked.
  const QString kib = format_size(1536), tib = format_size(5000 * TiB);
  std::setlocale(LC_NUMERIC, before.c_str());
  EXPECT_EQ(kib, QStringLiteral("1.5 KiB"));
  EXPECT_EQ(tib, QStringLiteral("5000.0 TiB"));
}

// A row whose clock the test moves by hand.
struct ClockedRow {
  // The hook lambda holds this, so the row reads this struct's now field, which starts at the
  // clock's epoch and moves only when a test adds to it.
  ClockedRow()
      : control(std::make_shared<TransferControl>()),
        row(QStringLiteral("Uploading 5 files"), control) {
    row._now = [this] { return now; };
  }
  QString status() const { return row.status_label->text(); }
  std::chrono::steady_clock::time_point now{};
  std::shared_ptr<TransferControl> control;
  TransferRow row;
};

// Defaults describe the only file of a single-file upload to bucket b.
TransferProgress snapshot(const std::string& key, std::int64_t done,
                          std::optional<std::int64_t> total, int index = 1, int count = 1) {
  TransferProgress p;
  p.operation = "upload";
  p.bucket = "b";
  p.key = key;
  p.bytes_transferred = done;
  p.total_bytes = total;
  p.file_index = index;
  p.file_count = count;
  return p;
}

// A new row shows a muted "Starting…" with a busy bar, since a maximum of 0 makes the bar
// indeterminate.
TEST(TransferRow, StartsBusyAndShowsEachKindOfSnapshot) {
  ClockedRow r;
  EXPECT_EQ(r.status(), QStringLiteral("Starting\u2026"));
  EXPECT_EQ(r.row.status_label->property("role").toString(), QStringLiteral("muted"));
  EXPECT_EQ(r.row.bar->maximum(), 0);
  EXPECT_FALSE(r.row.bar->isTextVisible());
  EXPECT_EQ(r.row.cancel_btn->toolTip(), QStringLiteral("Stop this transfer and clean up"));

  struct Case {
    TransferProgress p;
    const char* status;
    int maximum;
    int value;
  };
  TransferProgress deleting = snapshot("a/x", 0, 10, 1, 7);
  deleting.phase = "delete";
  deleting.files_deleted = 3;
  TransferProgress negative = snapshot("k", -50, 100);
  // The status shows the key's last part: "a/b/" gives b, while "/" stays "/". The bar value is
  // the done fraction of PROGRESS_STEPS: 1.5 of 3.0 MiB gives 500 and 1 of 3 bytes gives 333. A
  // known total equal to done, zero included, fills the bar and shows "Finishing…". The delete
  // phase counts files, 3 of 7, instead of bytes.
  const Case cases[] = {
      // Size not yet known: busy bar and the file name alone.
      {snapshot("dir/report.csv", 0, std::nullopt), "report.csv", 0, -1},
      // The third of five, 1.5 of 3.0 MiB.
      {snapshot("dir/c.bin", 3 * 1024 * 1024 / 2, 3 * 1024 * 1024, 3, 5),
       "3/5 \u00b7 c.bin \u00b7 1.5 MiB of 3.0 MiB", PROGRESS_STEPS, 500},
      // A zero-byte file and a finished one.
      {snapshot("empty.txt", 0, 0), "empty.txt \u00b7 Finishing\u2026", PROGRESS_STEPS,
       PROGRESS_STEPS},
      {snapshot("a/b/", 10, 10), "b \u00b7 Finishing\u2026", PROGRESS_STEPS, PROGRESS_STEPS},
      {snapshot("plain", 1, 3), "plain \u00b7 1 B of 3 B", PROGRESS_STEPS, 333},
      {snapshot("/", 1, 3), "/ \u00b7 1 B of 3 B", PROGRESS_STEPS, 333},
      // A retry may rewind below zero.
      {negative, "k \u00b7 0 B of 100 B", PROGRESS_STEPS, 0},
      {deleting, "Deleting sources\u2026 3 of 7", 7, 3},
  };
  // Each snapshot comes a full second after the last, so the throttle never drops one here.
  for (const Case& c : cases) {
    r.now += 1s;
    r.row.update_progress(c.p);
    EXPECT_EQ(r.status(), QString::fromUtf8(c.status));
    EXPECT_EQ(r.row.bar->maximum(), c.maximum) << c.status;
    // A value of -1 skips the check, because a busy bar has no meaningful value.
    if (c.value >= 0) {
      EXPECT_EQ(r.row.bar->value(), c.value) << c.status;
    }
  }
}

TEST(TransferRow, LongTitlesAndKeysNeverWidenTheWindow) {
  ClockedRow r;
  // Width needed before any long text, the bound the row must keep.
  const int idle = r.row.minimumSizeHint().width();
  const std::string long_name(400, 'x');
  r.row.title_label->setText(QString::fromStdString("Uploading 1 file to s3://b/" + long_name));
  r.now += 1s;
  r.row.update_progress(snapshot("dir/" + long_name, 1, 3));
  EXPECT_TRUE(r.status().startsWith(QStringLiteral("xxxx")));
  EXPECT_LE(r.row.minimumSizeHint().width(), idle);
  // Cut text stays readable in full from the tool tip.
  EXPECT_EQ(r.row.status_label->toolTip(), r.status());
}

TEST(TransferRow, ThrottleDropsQuickSnapshotsButNeverTheFinishedOne) {
  ClockedRow r;
  // At 50 ms the second snapshot is dropped; the finished one at 60 ms is shown at once. The next
  // wait is counted from it, so g is dropped at 159 ms and shown at 160 ms.
  r.row.update_progress(snapshot("f", 10, 100)); // the first is always shown
  EXPECT_EQ(r.status(), QStringLiteral("f \u00b7 10 B of 100 B"));
  r.now += 50ms;
  r.row.update_progress(snapshot("f", 20, 100));
  EXPECT_EQ(r.status(), QStringLiteral("f \u00b7 10 B of 100 B"));
  r.now += 10ms;
  TransferProgress last = snapshot("f", 100, 100);
  last.finished = true;
  r.row.update_progress(last);
  EXPECT_EQ(r.status(), QStringLiteral("f \u00b7 Finishing\u2026"));
  // The finished snapshot counts as shown: the next one waits its turn.
  r.now += 99ms;
  r.row.update_progress(snapshot("g", 1, 100));
  EXPECT_EQ(r.status(), QStringLiteral("f \u00b7 Finishing\u2026"));
  r.now += 1ms;
  r.row.update_progress(snapshot("g", 1, 100));
  EXPECT_EQ(r.status(), QStringLiteral("g \u00b7 1 B of 100 B"));
}

TEST(TransferRow, CancelKeepsCancellingUntilTheRowFinishes) {
  ClockedRow r;
  r.row.show();
  QSignalSpy completed(&r.row, &TransferRow::completed);
  // The click marks the shared control as cancelled and disables the button; later snapshots, even
  // finished ones, leave "Cancelling…" in place.
  QTest::mouseClick(r.row.cancel_btn, Qt::LeftButton);
  EXPECT_TRUE(r.control->cancelled());
  EXPECT_FALSE(r.row.cancel_btn->isEnabled());
  EXPECT_EQ(r.status(), QStringLiteral("Cancelling\u2026"));
  r.now += 1s;
  TransferProgress late = snapshot("f", 100, 100);
  late.finished = true;
  r.row.update_progress(late);
  EXPECT_EQ(r.status(), QStringLiteral("Cancelling\u2026"));
  EXPECT_EQ(r.row.status_label->property("role").toString(), QStringLiteral("muted"));

  // After finish the row ignores snapshots, and completed has fired exactly once.
  r.row.finish(std::make_exception_ptr(TransferCancelled()));
  EXPECT_EQ(r.status(), QStringLiteral("Cancelled"));
  EXPECT_EQ(completed.count(), 1);
  r.now += 1s;
  r.row.update_progress(snapshot("f", 1, 100));
  EXPECT_EQ(r.status(), QStringLiteral("Cancelled"));
}

TEST(TransferRow, FinishShowsTheOutcome) {
  struct Case {
    std::exception_ptr error;
    const char* status;
    const char* role;
  };
  // The last two arguments are the sources deleted and those not yet deleted: 2 and 3 show as "2
  // of 5". Any other exception, TamselError or not, shows "Failed" in the danger role.
  const Case cases[] = {
      {nullptr, "Done", "success"},
      {std::make_exception_ptr(TransferCancelled()), "Cancelled", "warning"},
      // A move cancelled after its copies: no source deleted yet.
      {std::make_exception_ptr(
           TransferCancelled("Transfer cancelled.", "Cancelled", "", "", "", 0, 4)),
       "Cancelled \u2013 0 of 4 sources deleted", "warning"},
      {std::make_exception_ptr(
           TransferCancelled("Transfer cancelled.", "Cancelled", "", "", "", 2, 3)),
       "Cancelled \u2013 2 of 5 sources deleted", "warning"},
      {std::make_exception_ptr(TamselError("Could not upload.", "AccessDenied")), "Failed",
       "danger"},
      {std::make_exception_ptr(std::runtime_error("disk full")), "Failed", "danger"},
  };
  for (const Case& c : cases) {
    // A new, shown row per case, so the visibility checks on the bar and the cancel button have
    // meaning.
    ClockedRow r;
    r.row.show();
    QSignalSpy completed(&r.row, &TransferRow::completed);
    r.row.finish(c.error);
    EXPECT_TRUE(r.row.done);
    EXPECT_EQ(r.status(), QString::fromUtf8(c.status));
    EXPECT_EQ(r.row.status_label->property("role").toString(), QString::fromUtf8(c.role));
    EXPECT_FALSE(r.row.bar->isVisible());
    EXPECT_FALSE(r.row.cancel_btn->isVisible());
    EXPECT_EQ(completed.count(), 1);
  }
}

TEST(TransferList, HiddenUntilTheFirstRowAndKeepsFiveFinishedRows) {
  QWidget window;
  // The window is the list's parent and deletes it.
  auto* list = new TransferList(&window);
  window.show();
  EXPECT_TRUE(list->isHidden());
  EXPECT_EQ(list->clear_btn->toolTip(), QStringLiteral("Remove finished transfers from the list"));

  QList<TransferRow*> running;
  for (int i = 0; i < 7; ++i)
    running << list->add(QStringLiteral("run %1").arg(i), std::make_shared<TransferControl>());
  EXPECT_FALSE(list->isHidden());
  // Only running rows: nothing to clear.
  EXPECT_FALSE(list->clear_btn->isEnabled());

  // Six finish; the oldest finished row goes, running rows stay.
  for (int i = 0; i < 6; ++i)
    running[i]->finish(nullptr);
  QStringList titles;
  for (TransferRow* row : list->rows())
    titles << row->title_label->text();
  EXPECT_EQ(titles.join(QLatin1Char(',')), QStringLiteral("run 1,run 2,run 3,run 4,run 5,run 6"));
  EXPECT_TRUE(list->clear_btn->isEnabled());

  // Clear removes the finished ones; the running one keeps the panel open.
  QTest::mouseClick(list->clear_btn, Qt::LeftButton);
  ASSERT_EQ(list->rows().size(), 1);
  EXPECT_EQ(list->rows()[0], running[6]);
  EXPECT_FALSE(list->isHidden());
  EXPECT_FALSE(list->clear_btn->isEnabled());

  running[6]->finish(nullptr);
  // Once the last row has finished, clearing empties the list and hides it again.
  list->clear_finished();
  EXPECT_TRUE(list->rows().isEmpty());
  EXPECT_TRUE(list->isHidden());
}

} // namespace
} // namespace tamsel
