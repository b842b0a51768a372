#include "rules/Login.h"

#include "DbTest.h"
#include "Fixtures.h"
#include "QtPrinters.h"

namespace {

using fixtures::r1;
using fixtures::r2;
using LoginTest = DbTest;

TEST_F(LoginTest, HashesTheUtf8BytesAsTheUserRegisterStores)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"segredo", "40847951488f9395f242f30ed27cdc47"},
        {"Ação@2026", "364d2d0dbba5d65ba497258be2b91030"},  // not the Latin-1 bytes
    };
    for (const auto& [text, digest] : cases)
        EXPECT_EQ(Login::md5(text), digest) << text.toStdString();
    EXPECT_EQ(Login::onlyNumbers("12.345.678/0001-9x0"), "12345678000190");
    EXPECT_EQ(Login::onlyNumbers(""), "");
}

TEST_F(LoginTest, ListsTheUsersOfTheCnpjAsStored)
{
    using fixtures::insertUser;
    insertUser(db(), {.nome = "A", .usuario = "ana", .senha = "x", .reseller = r1, .nivel = 1});
    insertUser(db(), {.nome = "B", .usuario = "bia", .senha = "y", .reseller = "11.111.111/0001-11", .nivel = 0});
    insertUser(db(), {.nome = "C", .usuario = "caio", .senha = "z", .reseller = r1});
    insertUser(db(), {.nome = "D", .usuario = "duda", .senha = "w", .reseller = r2, .nivel = 0});
    const auto users = Login::usuarios(db(), r1);
    QStringList seen;
    for (const auto& u : users)
        seen << QString("%1|%2|%3|%4").arg(u.usuario, u.senha, u.cnpjRepresentante,
                                           u.tipoPermissao.isNull() ? "NULL" : u.tipoPermissao.toString());
    // The punctuated CNPJ of "bia" is a different text and is not listed.
    EXPECT_EQ(seen, QStringList({"ana|x|11111111000111|1", "caio|z|11111111000111|NULL"}));
    EXPECT_TRUE(Login::usuarios(db(), "").empty());
}

TEST_F(LoginTest, EntrarRunsTheFourChecksInOrder)
{
    const QString senha = QStringLiteral("Ação@2026");
    const auto user = [&](QString cnpj, QVariant nivel = 0, QString usuario = "ana") {
        return std::optional<UsuarioLogin>(UsuarioLogin{1, usuario, Login::md5(senha), cnpj, nivel});
    };
    using F = LoginError::Focus;
    struct Case {
        const char* name;
        std::optional<UsuarioLogin> chosen;
        QString senha, typed;
        QString message;  // empty: success
        F focus;
        LoginResult result;
    };
    const std::vector<Case> cases = {
        {"no user chosen", std::nullopt, senha, "11111111000111", "Selecione um usuário!", F::Usuario, {}},
        {"user without a name", user("11111111000111", 0, ""), senha, "11111111000111", "Selecione um usuário!",
         F::Usuario, {}},
        {"wrong password before the CNPJ", user("99999999000199"), "Acao@2026", "11111111000111",
         "Senha Incorreta!", F::Senha, {}},
        {"password is not trimmed", user("11111111000111"), senha + " ", "11111111000111", "Senha Incorreta!",
         F::Senha, {}},
        {"CNPJ differs", user("11111111000111"), senha, "22222222000122",
         "O CNPJ digitado não confere com o CNPJ vinculado a este usuário!", F::Cnpj, {}},
        {"both empty", user(""), senha, "", "Informe um CNPJ de Representante válido.", F::Cnpj, {}},
        {"punctuation ignored", user("11.111.111/0001-11", 1), senha, "11111111000111", "", F::Cnpj,
         {"11111111000111", "1", "ana"}},
        {"user without a reseller takes the typed one", user(""), senha, "33333333000133", "", F::Cnpj,
         {"33333333000133", "0", "ana"}},
        {"null level is the empty level", user("11111111000111", QVariant()), senha, "11111111000111", "", F::Cnpj,
         {"11111111000111", "", "ana"}},
        {"level -1", user("11111111000111", -1), senha, "11111111000111", "", F::Cnpj, {"11111111000111", "-1", "ana"}},
    };
    for (const auto& c : cases) {
        try {
            const LoginResult result = Login::check(c.chosen, c.senha, c.typed);
            EXPECT_EQ(QString(), c.message) << c.name;
            // The login goes with the result: the calls this console records name it.
            EXPECT_EQ(result, c.result) << c.name;
        } catch (const LoginError& e) {
            EXPECT_EQ(e.message(), c.message) << c.name;
            EXPECT_EQ(e.focus(), c.focus) << c.name;
        }
    }
}

} // namespace
