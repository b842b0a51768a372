/*
 * Drives the user register window (TFrmCadastroUsuario) on a test database seeded with three
 * users, two under r1 and one under r2. The window switches a stacked widget between the search
 * card and the data card. Tests read the current card by object name, pick rows by clicking the
 * grid, and compare rows both as the grid shows them and as stored. open() takes the user's
 * reseller and level, with master as the main reseller; opened as master, the window lists every
 * reseller's users.
 */
#include "CadastroUsuario.h"

#include "DbTest.h"
#include "Fixtures.h"
#include "DialogRecorder.h"
#include "WidgetDriver.h"
#include "rules/Login.h"
#include "QtPrinters.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

namespace {

using widgets::click;
using widgets::find;
using widgets::type;

using fixtures::insertUser;
using fixtures::master;
using fixtures::r1;
using fixtures::r2;
// The grid shows the resellers' CNPJs with their mask, as the other grids do.
const QString r1Shown = QStringLiteral("11.111.111/0001-11");
const QString r2Shown = QStringLiteral("22.222.222/0001-22");

class UserWindowTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        // Levels 0 and 1 show as Administrador and Supervisor; the seeded password is stored as
        // the MD5 of "antiga", as the last check of the password test expects.
        insertUser(db(), {.codigo = 1, .usuario = "ana", .reseller = r1, .nivel = 0});
        insertUser(db(), {.codigo = 2, .usuario = "bia", .reseller = r1, .nivel = 1});
        insertUser(db(), {.codigo = 3, .usuario = "caio12", .reseller = r2, .nivel = 0});
    }

    std::unique_ptr<TFrmCadastroUsuario> open(const QString& representante, const QString& nivel = "0")
    {
        auto w = std::make_unique<TFrmCadastroUsuario>(db(), m_dialogs, ResellerScope{representante, master}, nivel);
        w->show();
        QCoreApplication::processEvents();
        return w;
    }

    static QString card(QWidget& w) { return find<QStackedWidget>(w, "CardPanel")->currentWidget()->objectName(); }
    static void selectRow(TFrmCadastroUsuario& w, int row)
    {
        auto* grid = find<QTableView>(w, "GridUsuarios");
        const QModelIndex index = w.QryUsuarios().index(row, 0);
        // Clicks the cell's centre instead of setting the index, so the window reacts as it does
        // to a user's click.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
    }

    // What the grid shows, row by row.
    static QStringList shown(TFrmCadastroUsuario& w)
    {
        QStringList out;
        auto* grid = find<QTableView>(w, "GridUsuarios");
        const QHeaderView* header = grid->horizontalHeader();
        for (int row = 0; row < w.QryUsuarios().rowCount(); ++row) {
            QStringList cells;
            // Walks the header in visual order and skips hidden columns, so each string lists the
            // cells as the user sees them.
            for (int visual = 0; visual < header->count(); ++visual) {
                const int col = header->logicalIndex(visual);
                if (!grid->isColumnHidden(col))
                    cells << w.QryUsuarios().index(row, col).data().toString();
            }
            out << cells.join('|');
        }
        return out;
    }

    QStringList stored()
    {
        return rows("SELECT codigo, nome, usuario, senha, token, cnpj_representante, tipo_permissao FROM usuarios "
                    "ORDER BY codigo");
    }

    DialogRecorder m_dialogs;
};

TEST_F(UserWindowTest, ListsTheResellersUsersAndSearchesAsTyped)
{
    auto w = open(r1);
    EXPECT_EQ(card(*w), "CardPesquisa");
    // As an r1 user only ana and bia are listed, with the masked CNPJ and the level's name.
    EXPECT_EQ(shown(*w), QStringList({"1|ana|Nome ana|" + r1Shown + "|Administrador", "2|bia|Nome bia|" + r1Shown + "|Supervisor"}));
    // The search applies while typing, without a button.
    type(*w, "EdtPesquisa", "bi");
    EXPECT_EQ(shown(*w), QStringList({"2|bia|Nome bia|" + r1Shown + "|Supervisor"}));
    // Enter searches; it used to press "Sair" and close the window.
    db().exec("UPDATE usuarios SET nome = 'Beatriz' WHERE usuario = 'bia'");
    // Enter runs the search again and picks up the renamed user from the database.
    QTest::keyClick(find<QLineEdit>(*w, "EdtPesquisa"), Qt::Key_Return);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(shown(*w), QStringList({"2|bia|Beatriz|" + r1Shown + "|Supervisor"}));

    auto all = open(master);
    // "12" matches the login caio12 of r2: the master's search covers all resellers.
    type(*all, "EdtPesquisa", "12");
    EXPECT_EQ(shown(*all), QStringList({"3|caio12|Nome caio12|" + r2Shown + "|Administrador"}));
    EXPECT_TRUE(m_dialogs.shown().empty());
}

TEST_F(UserWindowTest, IncluirStoresTheNewUserOfTheResellerWithoutALevel)
{
    auto w = open(r1);
    click(*w, "BtnIncluir");
    EXPECT_EQ(card(*w), "CardDados");
    // No level is selected, which is stored as -1 and shown as a blank level.
    EXPECT_EQ(find<QComboBox>(*w, "CbxNIvel")->currentIndex(), -1);
    type(*w, "EdtNomeUser", "Davi");
    type(*w, "EdtLogin", "davi");
    type(*w, "EdtRepresentante", r2);  // replaced by the reseller's own CNPJ
    type(*w, "EdtSenha", "Senha nova");
    click(*w, "BtnSalvar");

    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({{"information", "Dados salvos com sucesso!", ""}}));
    EXPECT_EQ(card(*w), "CardPesquisa");
    EXPECT_EQ(find<QLineEdit>(*w, "EdtSenha")->text(), "");
    // The next code is 4, the password is stored as its MD5, and the CNPJ is r1's despite the r2
    // typed.
    EXPECT_EQ(stored().last(), "4|Davi|davi|" + Login::md5("Senha nova") + "|0|" + r1 + "|-1");
    EXPECT_EQ(shown(*w).last(), "4|davi|Davi|" + r1Shown + "|");
}

TEST_F(UserWindowTest, AFailedSaveKeepsTheEditCard)
{
    auto w = open(master);
    const QStringList before = stored();
    click(*w, "BtnIncluir");
    type(*w, "EdtNomeUser", "Davi");
    type(*w, "EdtLogin", "davi");
    click(*w, "BtnSalvar");  // no CNPJ
    type(*w, "EdtRepresentante", r2);
    click(*w, "BtnSalvar");  // no password
    EXPECT_EQ(m_dialogs.shown(),
              std::vector<ShownDialog>({{"information", "Os campos Nome, Usuário e CNPJ são obrigatórios!", ""},
                                        {"information", "Por favor, defina uma senha para o novo usuário.", ""}}));
    EXPECT_EQ(card(*w), "CardDados");
    // Both refusals keep the edit going and write nothing.
    EXPECT_TRUE(w->isEditing());
    EXPECT_EQ(stored(), before);

    click(*w, "BtnCancelar");
    EXPECT_EQ(card(*w), "CardPesquisa");
    m_dialogs.clear();
    click(*w, "BtnSalvar");  // nothing is being edited any more
    EXPECT_TRUE(m_dialogs.shown().empty());
}

TEST_F(UserWindowTest, APasswordTypedBeforeCancelarGoesToTheNextSavedUser)
{
    auto w = open(r1);
    click(*w, "BtnIncluir");
    // The typed password stays in the field after Cancelar.
    type(*w, "EdtSenha", "digitada");
    click(*w, "BtnCancelar");
    selectRow(*w, 1);
    click(*w, "BtnAlterar");
    EXPECT_EQ(find<QLineEdit>(*w, "EdtLogin")->text(), "bia");
    // Alterar fills the form from the selected user, including bia's level 1.
    EXPECT_EQ(find<QComboBox>(*w, "CbxNIvel")->currentIndex(), 1);
    click(*w, "BtnSalvar");
    EXPECT_EQ(stored().at(1), "2|Nome bia|bia|" + Login::md5("digitada") + "|0|" + r1 + "|1");

    // Left empty, the password stays as it was.
    selectRow(*w, 0);
    click(*w, "BtnAlterar");
    type(*w, "EdtNomeUser", "Ana Maria");
    click(*w, "BtnSalvar");
    // ana keeps the seeded hash.
    EXPECT_EQ(stored().at(0), "1|Ana Maria|ana|" + Login::md5("antiga") + "|0|" + r1 + "|0");
}

TEST_F(UserWindowTest, ExcluirAsksFirstAndNamesTheUser)
{
    auto w = open(r1);
    selectRow(*w, 1);
    m_dialogs.answerNext(false);
    click(*w, "BtnExcluir");
    // Answered No, all three users remain.
    EXPECT_EQ(stored().size(), 3);
    m_dialogs.answerNext(true);
    click(*w, "BtnExcluir");
    EXPECT_EQ(m_dialogs.shown(),
              std::vector<ShownDialog>({{"confirmation", "Deseja realmente excluir o usuário bia?", ""},
                                        {"confirmation", "Deseja realmente excluir o usuário bia?", ""},
                                        {"information", "Usuário excluído com sucesso!", ""}}));
    EXPECT_EQ(shown(*w), QStringList({"1|ana|Nome ana|" + r1Shown + "|Administrador"}));

    m_dialogs.clear();
    // No row matches, so nothing is selected and Excluir asks for a selection instead of a
    // confirmation.
    type(*w, "EdtPesquisa", "ninguem");
    click(*w, "BtnExcluir");
    EXPECT_EQ(m_dialogs.shown(),
              std::vector<ShownDialog>({{"information", "Selecione um usuário para excluir.", ""}}));
}

TEST_F(UserWindowTest, ASupervisorCannotSaveOrDelete)
{
    // The menu hides the window from level 1; its handlers refuse too.
    auto w = open(r1, "1");
    const QStringList before = stored();
    selectRow(*w, 0);
    click(*w, "BtnAlterar");
    type(*w, "EdtSenha", "x");
    click(*w, "BtnSalvar");
    click(*w, "BtnCancelar");
    // The queued Yes is never used: the delete is refused before any question.
    m_dialogs.answerNext(true);
    click(*w, "BtnExcluir");
    EXPECT_EQ(stored(), before);
    const ShownDialog refused{"error", "Acesso não permitido para o seu nível de usuário.", ""};
    // Two refusals, from Salvar and Excluir; Alterar and Cancelar show nothing.
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({refused, refused}));
}

} // namespace
