/*
 * Takes the update flow from the check to the failed install, with the test playing the updater.
 * start() triggers a check, whose callback the fake keeps; the test runs it with an update, a
 * refusal or nothing and looks at the toolbar action, the prompt and the notice. Accepting the
 * prompt hands over the progress and failure callbacks, which then drive the progress dialog.
 * Checks asked for through the footer report their result in the notice, whereas the one at start
 * stays silent if it finds nothing to offer.
 */
#include "home/update_dialogs.h"
#include "home_fixture.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

namespace velto::app::testing {
namespace {

class UpdateUiTest : public HomeTest {
  protected:
    // Set in the constructor so that start() finds the fake; a test that wants no updater sets it
    // back to null first.
    UpdateUiTest() { updates = &fake; }

    QPushButton* button(QWidget* dialog, const char* text) {
        for (auto* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == QString::fromUtf8(text)) {
                return b;
            }
        }
        // Reports the missing text without ending the test, and the caller gets null.
        ADD_FAILURE() << text;
        return nullptr;
    }
    QString progressText(UpdateProgressDialog* dialog) {
        return dialog->findChild<QLabel*>("progressText")->text();
    }
    // What a tooltip shows: markup rendered when Qt takes it for rich text.
    static QString rendered(const QString& toolTip) {
        // Undoes escaping the way a tooltip would: "&lt;b&gt;" comes back as "<b>", while a raw
        // "<b>v1.27</b>" would come back as "v1.27" and not match the title.
        if (!Qt::mightBeRichText(toolTip)) {
            return toolTip;
        }
        QTextDocument document;
        document.setHtml(toolTip);
        return document.toPlainText();
    }
    static UpdateCheck found(const UpdateInfo& update) {
        return {.update = update, .refused = std::nullopt};
    }

    FakeUpdates fake;
    // The empty notes make the prompt fall back to its stock sentence.
    UpdateInfo offered{.version = "v1.27", .build = 127, .notes = "", .url = "u", .signature = ""};
};

TEST_F(UpdateUiTest, ActionAppearsOnlyAfterAnUpdateWasFound) {
    start();
    auto* action = child<QToolButton>("updateAction");
    EXPECT_FALSE(action->isVisibleTo(page.get()));
    // A default result has neither an update nor a refusal, which means nothing newer was found.
    fake.checkDone({});
    EXPECT_FALSE(action->isVisibleTo(page.get()));
    EXPECT_EQ(page->findChild<UpdatePrompt*>(), nullptr);

    // The second page asks again, so checkDone now holds its callback and no longer that of the
    // page destroyed here.
    page.reset();
    start();
    action = child<QToolButton>("updateAction");
    fake.checkDone(found(offered));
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
    // Carries out pending deleteLater() calls, so that the search below finds the prompt opened by
    // the action and not the one just closed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    action->click();
    ASSERT_NE(page->findChild<UpdatePrompt*>(), nullptr);
    button(page->findChild<UpdatePrompt*>(), "Позже")->click();
    EXPECT_FALSE(fake.applied.has_value());
}

TEST_F(UpdateUiTest, MarkupFromTheManifestIsShownLiterally) {
    start();
    // offered is changed before found() puts it into the result.
    offered.version = "<b>v1.27</b><img src=\"file:///etc/x.png\">";
    offered.notes = "Исправлено: <b>не жирный</b>";
    fake.checkDone(found(offered));
    const QString title = "Обновление " + offered.version;

    auto* prompt = page->findChild<UpdatePrompt*>();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->windowTitle(), title);
    for (const char* name : {"heading", "notes"}) {
        auto* label = prompt->findChild<QLabel*>(name);
        ASSERT_NE(label, nullptr) << name;
        // Plain text format makes a label show tags as characters instead of interpreting them.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
    }
    EXPECT_EQ(prompt->findChild<QLabel*>("heading")->text(), title);
    EXPECT_EQ(prompt->findChild<QLabel*>("notes")->text(), offered.notes);
    auto* action = child<QToolButton>("updateAction");
    // The tooltip is compared as it would be displayed, since its raw string may hold escaped
    // markup.
    EXPECT_EQ(rendered(action->toolTip()), title);
    EXPECT_EQ(action->accessibleName(), title);
}

TEST_F(UpdateUiTest, ProgressShowsPreparingThenThePercentAndSaysWhyItStopped) {
    start();
    fake.checkDone(found(offered));
    button(page->findChild<UpdatePrompt*>(), "Обновить")->click();
    ASSERT_TRUE(fake.applied.has_value());
    EXPECT_EQ(fake.applied->build, 127);
    auto* dialog = page->findChild<UpdateProgressDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Загрузка обновления");
    auto* bar = dialog->findChild<QProgressBar*>();
    EXPECT_EQ(progressText(dialog), "Подготовка…");
    // With the minimum also 0, a maximum of 0 makes QProgressBar show a busy indicator without a
    // percentage.
    EXPECT_EQ(bar->maximum(), 0);

    // A fraction of exactly 0 does not count as progress yet, so the preparing text stays.
    fake.progress(0.0);
    EXPECT_EQ(progressText(dialog), "Подготовка…");
    // The percent is rounded to the nearest whole number: 0.004 is 0.4 and gives 0%, 0.425 is 42.5
    // and gives 43%, 0.999 is 99.9 and gives 100%. So 100% can show before the download is
    // complete, and 0% already replaces the preparing text.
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
    // close() returns false when the dialog refuses the close event, so the window's close button
    // is covered as well as Esc.
    EXPECT_FALSE(dialog->close());
    EXPECT_TRUE(dialog->isVisible());

    // A failure is said in the dialog, which can then be closed.
    fake.failed(
        {.reason = UpdateFailure::Reason::Download, .detail = "HTTP 404", .openedInBrowser = true});
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "Обновление не установлено");
    auto* failure = dialog->findChild<QLabel*>("failureText");
    EXPECT_EQ(failure->text(),
              "Не удалось загрузить обновление: HTTP 404\nАдрес архива открыт в браузере.");
    EXPECT_EQ(failure->textFormat(), Qt::PlainText);
    EXPECT_FALSE(bar->isVisible());
    auto* close = button(dialog, "Закрыть");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->accessibleName(), "Закрыть");
    const QPointer<UpdateProgressDialog> guard(dialog);
    close->click();
    // Either deletion or hiding counts as closed.
    EXPECT_TRUE(guard.isNull() || !guard->isVisible());
    // The action stays after a failure, so the update can still be reached.
    EXPECT_TRUE(child<QToolButton>("updateAction")->isVisibleTo(page.get()));
}

TEST(UpdateTexts, EachStopSaysWhy) {
    using Reason = UpdateFailure::Reason;
    // The fields are reason, detail and whether the archive's address was opened in the browser;
    // true adds the last line. For TooLarge the detail with the byte count is left out of the
    // text, while NotOwned, for one, ends with its path.
    const struct {
        UpdateFailure failure;
        const char* text;
    } cases[] = {
        {{Reason::TooLarge, "larger than 536870912 bytes", true},
         "Не удалось загрузить обновление: архив слишком большой\nАдрес архива открыт в браузере."},
        {{Reason::Signature, "", false},
         "Обновление отклонено: подпись архива не прошла проверку. Ничего не изменено."},
        {{Reason::NotSelfContained, "", true},
         "Эта установка Velto не обновляется сама\nАдрес архива открыт в браузере."},
        {{Reason::OthersCanWrite, "/tmp/Velto", true},
         "Velto не обновляет себя там, где файлы могут менять другие пользователи: /tmp/Velto\n"
         "Адрес архива открыт в браузере."},
        {{Reason::NotOwned, "/srv/Velto", false},
         "Velto не обновляет себя в папке другого пользователя: /srv/Velto"},
        {{Reason::NotWritable, "/opt/Velto", false},
         "Нет права записи в папку с Velto: /opt/Velto"},
        {{Reason::Install, "bash could not be started", false},
         "Не удалось запустить установку: bash could not be started"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(updateFailureText(c.failure), QString::fromUtf8(c.text));
    }
}

TEST_F(UpdateUiTest, ManualCheckSaysCheckingThenLatestOrPrompts) {
    start();
    // Answers the check made by start(), so what follows comes from the footer alone.
    fake.checkDone({});
    auto* footer = child<QPushButton>("footer");
    EXPECT_TRUE(footer->text().startsWith("v1.26 · "));
    footer->click();
    EXPECT_EQ(notice(), "Проверяю обновления…");
    // One check from start() and one from the click.
    ASSERT_EQ(fake.checks, 2);
    fake.checkDone({});
    // The result may replace the checking text with a delay, so it is polled for up to 3000 ms.
    QTRY_COMPARE_WITH_TIMEOUT(notice(), QString("У вас последняя версия (v1.26)"), 3000);

    // A manifest that was not believed is said so; nothing is offered.
    footer->click();
    ASSERT_EQ(fake.checks, 3);
    fake.checkDone({.update = std::nullopt, .refused = ManifestRefusal::Unverified});
    QTRY_COMPARE_WITH_TIMEOUT(
        notice(), QString("Обновление отклонено: описание не подписано ключом выпуска"), 3000);
    EXPECT_EQ(page->findChild<UpdatePrompt*>(), nullptr);
    EXPECT_FALSE(child<QToolButton>("updateAction")->isVisibleTo(page.get()));

    // The keyboard has to start a check just as the mouse does.
    QTest::keyClick(footer, Qt::Key_Space);
    ASSERT_EQ(fake.checks, 4);
    fake.checkDone(found(offered));
    QTRY_VERIFY_WITH_TIMEOUT(page->findChild<UpdatePrompt*>() != nullptr, 3000);
    EXPECT_TRUE(child<QToolButton>("updateAction")->isVisibleTo(page.get()));
}

TEST_F(UpdateUiTest, RefusedManifestAtStartOffersNothingAndSaysNothing) {
    start();
    fake.checkDone({.update = std::nullopt, .refused = ManifestRefusal::Replayed});
    EXPECT_EQ(page->findChild<UpdatePrompt*>(), nullptr);
    EXPECT_FALSE(child<QToolButton>("updateAction")->isVisibleTo(page.get()));
    // The same kind of refusal is put into words after a manual check; at start the notice stays
    // empty.
    EXPECT_TRUE(notice().isEmpty());
}

TEST_F(UpdateUiTest, WithoutAnUpdaterNothingIsCheckedAndTheManualCheckSaysLatest) {
    // Takes back what the constructor set, before start() reads it.
    updates = nullptr;
    start();
    child<QPushButton>("footer")->click();
    EXPECT_EQ(notice(), "Проверяю обновления…");
    QTRY_COMPARE_WITH_TIMEOUT(notice(), QString("У вас последняя версия (v1.26)"), 3000);
    // The fake is still there but not connected to the page: the footer goes through both texts
    // without asking it.
    EXPECT_EQ(fake.checks, 0);
    EXPECT_FALSE(child<QToolButton>("updateAction")->isVisibleTo(page.get()));
}

} // namespace
} // namespace velto::app::testing
