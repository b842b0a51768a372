/*
 * Tests UserRegister against a test database: listing users by a search text within a reseller
 * scope, naming permission levels, and saving and removing rows of usuarios. Saves are checked by
 * reading whole rows back through stored(), which includes the MD5 digest of the password, and
 * Login is used to show that a saved user can sign in. Scopes come from the fixtures: asMaster
 * lists users of every reseller, asR1 only those of r1. Refused saves and removals are checked to
 * leave the table exactly as it was.
 */
#include "rules/UserRegister.h"

#include "DbTest.h"
#include "Fixtures.h"
#include "rules/Login.h"
#include "QtPrinters.h"
#include "TestHelpers.h"

namespace {

using fixtures::insertUser;
using fixtures::asMaster;
using fixtures::asR1;
using fixtures::master;
using fixtures::r1;
using fixtures::r2;

class UserRegisterTest : public DbTest {
protected:
    // Runs the statement the register builds, ordered by codigo so the expected lists are stable,
    // and collects only the login column.
    QStringList listed(const QString& pesquisa, const ResellerScope& scope)
    {
        const Statement s = UserRegister::listStatement(pesquisa, scope);
        QStringList out;
        QSqlQuery q = db().select(s.sql + " ORDER BY codigo", s.params);
        while (q.next())
            out << q.value("usuario").toString();
        return out;
    }

    // Every column the register writes, one pipe-joined line per user, so a test can compare the
    // whole table before and after an action.
    QStringList stored()
    {
        return rows("SELECT codigo, nome, usuario, senha, token, cnpj_representante, tipo_permissao FROM usuarios "
                    "ORDER BY codigo");
    }
};

TEST_F(UserRegisterTest, SearchMatchesCodeLoginOrCnpjWithinTheScope)
{
    // Users 12 and 13 belong to different resellers, 14 to a CNPJ that contains 12, and 15 to r1
    // with the fixture's default level.
    insertUser(db(), {.codigo = 12, .usuario = "ana", .reseller = r1, .nivel = 0});
    insertUser(db(), {.codigo = 13, .usuario = "bia12", .reseller = r2, .nivel = 0});
    insertUser(db(), {.codigo = 14, .usuario = "abcd", .reseller = "33333312000133", .nivel = 0});
    insertUser(db(), {.codigo = 15, .usuario = "caio", .reseller = r1});
    struct Case {
        QString pesquisa;
        ResellerScope scope;
        QStringList users;
    };
    // Blank and space-only searches list the whole scope. Under asR1 only ana and caio are
    // visible, so bia12 never appears, even when its login matches.
    const std::vector<Case> cases = {
        {"", asMaster, {"ana", "bia12", "abcd", "caio"}},
        {"   ", asMaster, {"ana", "bia12", "abcd", "caio"}},
        // Code 12, a login containing 12 and a CNPJ containing 12.
        {"12", asMaster, {"ana", "bia12", "abcd"}},
        // Text that is no number matches no code (read as 0).
        {"abc", asMaster, {"abcd"}},
        {"", asR1, {"ana", "caio"}},
        {"12", asR1, {"ana"}},
        {"bia", asR1, {}},
        // A reseller without the master setting is no master.
        {"", ResellerScope{r2, ""}, {"bia12"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(listed(c.pesquisa, c.scope), c.users)
            << "search '" << c.pesquisa.toStdString() << "' as " << c.scope.resellerCnpj().toStdString();
}

// "%" and "_" typed into the search are characters, as in the other searches; as
// wildcards "%" listed every user and "a_a" also "ana".
TEST_F(UserRegisterTest, SearchMatchesPercentAndUnderscoreLiterally)
{
    // Each login holds a character a LIKE pattern could treat specially, so each search must match
    // only the logins that literally contain it.
    insertUser(db(), {.codigo = 1, .usuario = "ana", .reseller = r1});
    insertUser(db(), {.codigo = 2, .usuario = "a_a", .reseller = r1});
    insertUser(db(), {.codigo = 3, .usuario = "100%", .reseller = r1});
    insertUser(db(), {.codigo = 4, .usuario = "x!y", .reseller = r1});
    struct Case { QString pesquisa; QStringList users; };
    const std::vector<Case> cases = {
        {"%", {"100%"}}, {"_", {"a_a"}}, {"a_a", {"a_a"}}, {"0%", {"100%"}}, {"!", {"x!y"}}, {"a", {"ana", "a_a"}}};
    for (const auto& c : cases)
        EXPECT_EQ(listed(c.pesquisa, asMaster), c.users) << "search '" << c.pesquisa.toStdString() << "'";
}

TEST_F(UserRegisterTest, ShowsTheLevelNames)
{
    // Only levels 0 and 1 have names; any other value, including a null QVariant, gives an empty
    // text.
    EXPECT_EQ(UserRegister::nivelTexto(0), "Administrador");
    EXPECT_EQ(UserRegister::nivelTexto(1), "Supervisor");
    EXPECT_EQ(UserRegister::nivelTexto(-1), "");
    EXPECT_EQ(UserRegister::nivelTexto(QVariant()), "");
}

TEST_F(UserRegisterTest, SavesANewUserWithTheDigestAndTheResellerOfTheScope)
{
    const QString senha = QStringLiteral("Ação 1 ");  // accents and a trailing space, kept as typed
    // Under asR1 the user is saved with r1 even though the form names r2, while the master keeps
    // the typed r2; the level -1 is stored as given.
    const int a = UserRegister::save(db(), asR1, {std::nullopt, "Ana", "ana", senha, r2, 1});
    const int b = UserRegister::save(db(), asMaster, {std::nullopt, "Bia", "bia", "x", r2, -1});
    // token is written as 0, and senha holds Login::md5 of the password exactly as typed, accents
    // and trailing space included.
    EXPECT_EQ(stored(), QStringList({QString::number(a) + "|Ana|ana|" + Login::md5(senha) + "|0|" + r1 + "|1",
                                     QString::number(b) + "|Bia|bia|" + Login::md5("x") + "|0|" + r2 + "|-1"}));

    // The login accepts the password typed in the register.
    const auto user = Login::usuarios(db(), r1).at(0);
    // For a matching password, check returns the reseller, the level as text and the login.
    EXPECT_EQ(Login::check(user, senha, r1), (LoginResult{r1, "1", "ana"}));
}

TEST_F(UserRegisterTest, RefusesIncompleteFormsBeforeWriting)
{
    insertUser(db(), {.codigo = 1, .usuario = "ana", .reseller = r1, .nivel = 0});
    struct Case {
        const char* name;
        ResellerScope scope;
        UsuarioForm form;
        std::string message;
    };
    // The required-field message wins over the password message when both apply. A name longer
    // than its column is refused by the database, and that message gets the 'Erro ao salvar: '
    // prefix.
    const std::vector<Case> cases = {
        {"blank name", asMaster, {std::nullopt, "  ", "joao", "x", r1, 0},
         "Os campos Nome, Usuário e CNPJ são obrigatórios!"},
        {"blank login", asMaster, {1, "Ana", "", "x", r1, 0}, "Os campos Nome, Usuário e CNPJ são obrigatórios!"},
        {"blank CNPJ for the master", asMaster, {std::nullopt, "Joao", "joao", "x", " ", 0},
         "Os campos Nome, Usuário e CNPJ são obrigatórios!"},
        {"new user without password", asMaster, {std::nullopt, "Joao", "joao", "   ", r1, 0},
         "Por favor, defina uma senha para o novo usuário."},
        {"required fields come first", asMaster, {std::nullopt, "", "joao", "", r1, 0},
         "Os campos Nome, Usuário e CNPJ são obrigatórios!"},
        {"a database refusal carries the prefix", asMaster,
         {std::nullopt, QString(300, u'n'), "joao", "x", r1, 0},
         "Erro ao salvar: O texto informado é longo demais para o campo nome."},
    };
    // Taken once, because no refused case may write anything: the table must match this snapshot
    // after every case.
    const QStringList before = stored();
    for (const auto& c : cases) {
        EXPECT_EQ(testsupport::errorOf([&] { UserRegister::save(db(), c.scope, c.form); }), c.message) << c.name;
        EXPECT_EQ(stored(), before) << c.name;
    }
    // Any other reseller's CNPJ is replaced by the scope's, so the check never sees it blank.
    EXPECT_NO_THROW(UserRegister::save(db(), asR1, {std::nullopt, "Bia", "bia", "x", "", 0}));
}

TEST_F(UserRegisterTest, ChangingAUserWithoutPasswordKeepsTheStoredDigest)
{
    // Fixture users are stored with the password antiga, as the digests checked below show.
    insertUser(db(), {.codigo = 1, .usuario = "ana", .reseller = r1, .nivel = 0});
    insertUser(db(), {.codigo = 2, .usuario = "bia", .reseller = r2, .nivel = 0});
    // An empty password on an existing user keeps its digest while name, login, CNPJ and level
    // change; a typed password on user 2 replaces its digest.
    UserRegister::save(db(), asMaster, {1, "Ana Maria", "ana.m", "", r2, 1});
    UserRegister::save(db(), asMaster, {2, "Bia", "bia", "nova", r2, 0});
    EXPECT_EQ(stored(), QStringList({"1|Ana Maria|ana.m|" + Login::md5("antiga") + "|0|" + r2 + "|1",
                                     "2|Bia|bia|" + Login::md5("nova") + "|0|" + r2 + "|0"}));
    // The unchanged digest still accepts the old password under the new login.
    EXPECT_EQ(Login::check(Login::usuarios(db(), r2).at(0), "antiga", r2), (LoginResult{r2, "1", "ana.m"}));
}

TEST_F(UserRegisterTest, AResellerChangesAndDeletesOnlyItsOwnUsers)
{
    insertUser(db(), {.codigo = 1, .usuario = "ana", .reseller = r1, .nivel = 0});
    insertUser(db(), {.codigo = 2, .usuario = "bia", .reseller = r2, .nivel = 0});
    // Snapshot for both a refused save and a removal that must do nothing.
    const QStringList before = stored();
    // A stale row of another reseller: refused, nothing written, never reported as saved.
    EXPECT_EQ(testsupport::errorOf([&] { UserRegister::save(db(), asR1, {2, "Bia", "bia", "x", r1, 0}); }),
              "Erro ao salvar: Usuário não encontrado.");
    // Removing another reseller's user raises nothing and deletes nothing.
    UserRegister::remove(db(), asR1, 2);
    EXPECT_EQ(stored(), before);

    UserRegister::save(db(), asR1, {1, "Ana", "ana", "", r2, 0});  // the typed CNPJ is replaced
    // The master can remove a user of any reseller.
    UserRegister::remove(db(), asMaster, 2);
    EXPECT_EQ(stored(), QStringList({"1|Ana|ana|" + Login::md5("antiga") + "|0|" + r1 + "|0"}));
    // A reseller can remove its own user, which leaves the table empty.
    UserRegister::remove(db(), asR1, 1);
    EXPECT_EQ(stored(), QStringList());
}

} // namespace
