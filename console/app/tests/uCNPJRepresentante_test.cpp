/*
 * Drives the login dialog over the test database. Typing a reseller's CNPJ and pressing Enter
 * loads that reseller's users into the list, and a user is then chosen. "Entrar" compares the
 * password's md5 with the stored one and accepts the dialog with the CNPJ, the user's level and
 * the user. SetUp stores two users for r1 and one for r2, and makes the dialog the active window
 * because several tests check where the keyboard focus moves. Boxes go to a DialogRecorder. The
 * last test shows the dialog over a connection that was never opened.
 */
#include "uCNPJRepresentante.h"

#include "DbTest.h"
#include "Fixtures.h"
#include "DialogRecorder.h"
#include "WidgetDriver.h"
#include "QtPrinters.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QImage>
#include <QTest>

namespace {

class LoginDialogTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        using fixtures::insertUser;
        // Passwords are stored as md5, matching the hash the dialog compares. The first r1 user
        // has accented letters in its password and level 1, which the login result carries.
        insertUser(db(), {.nome = "Ana", .usuario = "ana", .senha = Login::md5("Ação@2026"), .reseller = fixtures::r1,
                          .nivel = 1});
        insertUser(db(), {.nome = "Bia", .usuario = "bia", .senha = Login::md5("b"), .reseller = fixtures::r1});
        insertUser(db(), {.nome = "Caio", .usuario = "caio", .senha = Login::md5("c"), .reseller = fixtures::r2,
                          .nivel = 0});
        m_dialog = std::make_unique<TfrmCNPJRepresentante>(db(), m_dialogs);
        m_dialog->show();
        // Focus moves are only reported for the active window, so the dialog is activated and
        // waited for.
        QApplication::setActiveWindow(m_dialog.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_dialog.get()));
    }

    template <class W>
    W* find(const char* name)
    {
        return widgets::find<W>(*m_dialog, name);
    }

    // Types the CNPJ and presses Enter, which leaves the edit for the user list.
    void typeCnpj(const QString& digits)
    {
        auto* cnpj = find<QLineEdit>("edtCNPJRepre");
        cnpj->setFocus();
        // Select all followed by Backspace empties whatever CNPJ was there before.
        cnpj->selectAll();
        QTest::keyClick(cnpj, Qt::Key_Backspace);
        // With the cursor at 0, the digits fill the mask from its first blank.
        cnpj->setCursorPosition(0);
        QTest::keyClicks(cnpj, digits);
        QTest::keyClick(cnpj, Qt::Key_Return);
    }
    QStringList listedUsers()
    {
        QStringList out;
        auto* list = find<QComboBox>("LcbxUsuario");
        for (int i = 0; i < list->count(); ++i)
            out << list->itemText(i);
        return out;
    }
    // Picks the user by its text and presses Enter, which moves on to the password.
    void choose(const QString& usuario)
    {
        auto* list = find<QComboBox>("LcbxUsuario");
        list->setCurrentIndex(list->findText(usuario));
        QTest::keyClick(list, Qt::Key_Return);
    }
    void entrar(const QString& senha)
    {
        auto* edit = find<QLineEdit>("EdtSenha");
        edit->clear();
        edit->insert(senha);  // QTest types only ASCII keys
        QTest::mouseClick(find<QPushButton>("btnEntrar"), Qt::LeftButton);
    }

    DialogRecorder m_dialogs;
    std::unique_ptr<TfrmCNPJRepresentante> m_dialog;
};

TEST_F(LoginDialogTest, LogsInWithTheTypedCnpjAndAnAccentedPassword)
{
    // Users are listed only after a CNPJ is entered.
    EXPECT_TRUE(listedUsers().isEmpty());
    typeCnpj("11111111000111");
    // Lists r1's two users and not r2's.
    EXPECT_EQ(listedUsers(), QStringList({"ana", "bia"}));
    EXPECT_EQ(QApplication::focusWidget(), find<QComboBox>("LcbxUsuario"));
    choose("ana");
    EXPECT_EQ(QApplication::focusWidget(), find<QLineEdit>("EdtSenha"));

    // The unaccented password hashes differently, so it is refused. The dialog stays open with the
    // cursor back in the password.
    entrar("Acao@2026");
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({{"message", "Senha Incorreta!", ""}}));
    EXPECT_EQ(QApplication::focusWidget(), find<QLineEdit>("EdtSenha"));
    EXPECT_TRUE(m_dialog->isVisible());

    entrar("Ação@2026");
    // "1" is the level SetUp gave this user.
    EXPECT_EQ(m_dialog->result(), LoginResult({"11111111000111", "1", "ana"}));
    EXPECT_EQ(m_dialog->QDialog::result(), QDialog::Accepted);
}

// A first login failed: the click into the empty CNPJ edit fell right of its blanks,
// and the digits typed there were dropped.
TEST_F(LoginDialogTest, TheCnpjIsTypedFromItsStartWhereverTheEmptyEditIsClicked)
{
    auto* cnpj = find<QLineEdit>("edtCNPJRepre");
    // Clicks near the right edge of the empty edit, to the right of its blanks.
    QTest::mouseClick(cnpj, Qt::LeftButton, {}, QPoint(cnpj->width() - 6, cnpj->height() / 2));
    QTest::keyClicks(cnpj, "11111111000111");
    // The mask adds the dots, slash and dash.
    EXPECT_EQ(cnpj->text(), "11.111.111/0001-11");
    QTest::keyClick(cnpj, Qt::Key_Return);
    EXPECT_EQ(listedUsers(), QStringList({"ana", "bia"}));
}

TEST_F(LoginDialogTest, ChangingTheCnpjReloadsTheListAndForgetsTheChoice)
{
    typeCnpj("11111111000111");
    choose("bia");
    // A new CNPJ reloads the list with r2's user only and drops the earlier choice. "Entrar" then
    // asks for a user and puts the cursor in the list.
    typeCnpj("22222222000122");
    EXPECT_EQ(listedUsers(), QStringList({"caio"}));
    entrar("c");
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({{"message", "Selecione um usuário!", ""}}));
    EXPECT_EQ(QApplication::focusWidget(), find<QComboBox>("LcbxUsuario"));
    EXPECT_FALSE(m_dialog->result());
}

// Enter never logged in: the password's Enter moves to "Entrar", whose own Enter did
// nothing, as no button of the dialog answered the key.
TEST_F(LoginDialogTest, EnterOnEntrarLogsIn)
{
    typeCnpj("11111111000111");
    choose("ana");
    auto* senha = find<QLineEdit>("EdtSenha");
    senha->insert(QStringLiteral("Ação@2026"));
    // Enter in the password only moves to "Entrar"; nothing is accepted yet.
    QTest::keyClick(senha, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), find<QPushButton>("btnEntrar"));
    EXPECT_FALSE(m_dialog->result());
    // Enter on the focused button accepts the dialog, with no box shown.
    QTest::keyClick(find<QPushButton>("btnEntrar"), Qt::Key_Return);
    EXPECT_EQ(m_dialog->result(), LoginResult({"11111111000111", "1", "ana"}));
    EXPECT_EQ(m_dialog->QDialog::result(), QDialog::Accepted);
    EXPECT_TRUE(m_dialogs.shown().empty());
}

// The close box was the platform's grey icon on the purple button, hardly visible.
TEST_F(LoginDialogTest, TheCloseBoxIsDrawnInWhite)
{
    // Renders the close icon at 16×16 and counts pixels that are mostly opaque (alpha above 128)
    // and light (grey above 200). More than 10 such pixels pass.
    const QImage icon = find<QPushButton>("btnFechar2")->icon().pixmap(16, 16).toImage();
    int white = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (qAlpha(icon.pixel(x, y)) > 128 && qGray(icon.pixel(x, y)) > 200)
                ++white;
    EXPECT_GT(white, 10);
}

TEST_F(LoginDialogTest, FecharAndTheInformationButton)
{
    // The information button explains where the connection file must be.
    QTest::mouseClick(find<QPushButton>("btnInfo"), Qt::LeftButton);
    EXPECT_EQ(m_dialogs.shown(),
              std::vector<ShownDialog>({{"message",
                                         "O arquivo Config_Mysql precisa estar preenchido\n com as informações do "
                                         "servidor e na mesma \npasta desse executável",
                                         ""}}));
    typeCnpj("11111111000111");
    QTest::mouseClick(find<QPushButton>("btnFechar"), Qt::LeftButton);
    // "Fechar" closes the dialog with no result, and the dialog records that it was closed that
    // way.
    EXPECT_TRUE(m_dialog->closedByFechar());
    EXPECT_FALSE(m_dialog->result());
    EXPECT_FALSE(m_dialog->isVisible());
}

TEST(LoginDialogWithoutConnection, AsksToCheckTheConnection)
{
    // A connection that was never opened: showing the dialog asks to check the connection data,
    // and the dialog stays open.
    DbConnection closed;
    DialogRecorder dialogs;
    TfrmCNPJRepresentante dialog(closed, dialogs);
    dialog.show();
    EXPECT_EQ(dialogs.shown(), std::vector<ShownDialog>({{"message", "Verifique os Dados de Conexão", ""}}));
    EXPECT_TRUE(dialog.isVisible());
}

} // namespace
