#include "home/update_dialogs.h"
#include "home_fixture.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace velto::app::testing {
namespace {

class UpdateUiTest : public HomeTest {
  protected:
    UpdateUiTest() { updates = &fake; }

    QPushButton* button(QWidget* dialog, const char* text) {
        for (auto* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == QString::fromUtf8(text)) {
                return b;
            }
        }
        ADD_FAILURE() << text;
        return nullptr;
    }
    QString progressText(UpdateProgressDialog* dialog) {
        return dialog->findChild<QLabel*>("progressText")->text();
    }

    FakeUpdates fake;
    UpdateInfo offered{.version = "v1.27", .build = 127, .notes = "", .url = "u", .signature = ""};
};

TEST_F(UpdateUiTest, ActionAppearsOnlyAfterAnUpdateWasFound) {
    start();
    auto* action = child<QToolButton>("updateAction");
    EXPECT_FALSE(action->isVisibleTo(page.get()));
    fake.checkDone(std::nullopt);
    EXPECT_FALSE(action->isVisibleTo(page.get()));
    EXPECT_EQ(page->findChild<UpdatePrompt*>(), nullptr);

    page.reset();
    start();
    action = child<QToolButton>("updateAction");
    fake.checkDone(offered);
    EXPECT_TRUE(action->isVisibleTo(page.get()));
    EXPECT_EQ(action->toolTip(), "Обновление v1.27");
    EXPECT_EQ(action->accessibleName(), "Обновление v1.27");
    auto* prompt = page->findChild<UpdatePrompt*>();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->windowTitle(), "Обновление v1.27");
    EXPECT_EQ(prompt->findChild<QLabel*>("notes")->text(), "Доступна новая версия Velto.");

    // Esc counts as "Позже"; the action brings the prompt back.
    QTest::keyClick(prompt, Qt::Key_Escape);
    EXPECT_FALSE(prompt->isVisible());
    EXPECT_FALSE(fake.applied.has_value());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    action->click();
    ASSERT_NE(page->findChild<UpdatePrompt*>(), nullptr);
    button(page->findChild<UpdatePrompt*>(), "Позже")->click();
    EXPECT_FALSE(fake.applied.has_value());
}

TEST_F(UpdateUiTest, NotesAreShownAsGiven) {
    start();
    offered.notes = "Исправлено: <b>не жирный</b>";
    fake.checkDone(offered);
    EXPECT_EQ(page->findChild<UpdatePrompt*>()->findChild<QLabel*>("notes")->text(),
              "Исправлено: <b>не жирный</b>");
}

TEST_F(UpdateUiTest, ProgressShowsPreparingThenThePercentAndClosesOnFailure) {
    start();
    fake.checkDone(offered);
    button(page->findChild<UpdatePrompt*>(), "Обновить")->click();
    ASSERT_TRUE(fake.applied.has_value());
    EXPECT_EQ(fake.applied->build, 127);
    auto* dialog = page->findChild<UpdateProgressDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Загрузка обновления");
    auto* bar = dialog->findChild<QProgressBar*>();
    EXPECT_EQ(progressText(dialog), "Подготовка…");
    EXPECT_EQ(bar->maximum(), 0);

    fake.progress(0.0);
    EXPECT_EQ(progressText(dialog), "Подготовка…");
    const struct {
        double fraction;
        const char* text;
    } steps[] = {{0.004, "0%"}, {0.42, "42%"}, {0.425, "43%"}, {0.999, "100%"}};
    for (const auto& s : steps) {
        fake.progress(s.fraction);
        EXPECT_EQ(progressText(dialog), QString::fromUtf8(s.text));
    }
    EXPECT_GT(bar->maximum(), 0);

    // The user cannot dismiss it.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->close());
    EXPECT_TRUE(dialog->isVisible());

    const QPointer<UpdateProgressDialog> guard(dialog);
    fake.failed();
    EXPECT_TRUE(guard.isNull() || !guard->isVisible());
    EXPECT_TRUE(child<QToolButton>("updateAction")->isVisibleTo(page.get()));
}

TEST_F(UpdateUiTest, ManualCheckSaysCheckingThenLatestOrPrompts) {
    start();
    fake.checkDone(std::nullopt);
    auto* footer = child<QPushButton>("footer");
    EXPECT_TRUE(footer->text().startsWith("v1.26 · "));
    footer->click();
    EXPECT_EQ(notice(), "Проверяю обновления…");
    ASSERT_EQ(fake.checks, 2);
    fake.checkDone(std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(notice(), QString("У вас последняя версия (v1.26)"), 3000);

    QTest::keyClick(footer, Qt::Key_Space);
    ASSERT_EQ(fake.checks, 3);
    fake.checkDone(offered);
    QTRY_VERIFY_WITH_TIMEOUT(page->findChild<UpdatePrompt*>() != nullptr, 3000);
    EXPECT_TRUE(child<QToolButton>("updateAction")->isVisibleTo(page.get()));
}

TEST_F(UpdateUiTest, WithoutAnUpdaterNothingIsCheckedAndTheManualCheckSaysLatest) {
    updates = nullptr;
    start();
    child<QPushButton>("footer")->click();
    EXPECT_EQ(notice(), "Проверяю обновления…");
    QTRY_COMPARE_WITH_TIMEOUT(notice(), QString("У вас последняя версия (v1.26)"), 3000);
    EXPECT_EQ(fake.checks, 0);
    EXPECT_FALSE(child<QToolButton>("updateAction")->isVisibleTo(page.get()));
}

} // namespace
} // namespace velto::app::testing
