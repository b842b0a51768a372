/*
 * Tests that Localization::applyBrazilianPortuguese turns an application running under an English
 * (United States) default locale into Brazilian Portuguese. After the call, QMessageBox buttons
 * read "&Sim" and "&Não", and QStyledItemDelegate shows dates as day/month/year. The fixture sets
 * the English default before each test. Afterwards it removes and deletes the translators parented
 * to qApp and restores the C locale, so later tests in the same process start from neither.
 */
#include "Localization.h"

#include "DialogService.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QMessageBox>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

// On an English machine the console showed "Yes"/"No" and dates like "16 Dec 2026".
class LocalizationTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override
    {
        // Only translators whose parent is the application object are found here, and each is
        // uninstalled before it is deleted.
        for (auto* translator : qApp->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
        QLocale::setDefault(QLocale::c());
    }
};

TEST_F(LocalizationTest, ConfirmationsAndDatesAreBrazilianPortugueseOnAnEnglishMachine)
{
    // Returns true when the Portuguese setup was applied; the checks below would be meaningless
    // otherwise.
    ASSERT_TRUE(Localization::applyBrazilianPortuguese(*qApp));

    QtDialogService dialogs;
    QStringList buttons;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* button : box->buttons())
            buttons << button->text();
        // Clicking No makes confirmation() return false.
        box->button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(dialogs.confirmation("Excluir boleto selecionado?"));
    // Sorted because the order of the buttons in the box depends on the platform's button layout.
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({"&Não", "&Sim"}));

    // A date or moment that a grid shows without a format of its own.
    QStyledItemDelegate delegate;
    // QLocale() is now the default the application set, which the delegate uses for values with no
    // format of their own.
    EXPECT_EQ(delegate.displayText(QDate(2026, 12, 16), QLocale()), "16/12/2026");
    EXPECT_EQ(delegate.displayText(QDateTime(QDate(2026, 12, 16), QTime(9, 5)), QLocale()), "16/12/2026 09:05");
    // The month name comes from the locale, so it must read in Portuguese.
    EXPECT_EQ(QLocale().toString(QDate(2026, 12, 16), "d 'de' MMMM 'de' yyyy"), "16 de dezembro de 2026");
}

} // namespace
