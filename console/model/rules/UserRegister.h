#pragma once
// The rules of the user register (`usuarios`): its list statement with the search and
// the reseller scope, the save with its checks in their order, and the deletion. A
// reseller other than the master reaches only its own users; whatever CNPJ its
// administrator types, a saved user belongs to that reseller. Passwords are stored as
// the digest the login compares (Login::md5), never as typed.
#include "rules/CompanyList.h"
#include "connection/DbConnection.h"

#include <QString>
#include <QVariant>

#include <optional>

// The edit card as plain values.
struct UsuarioForm {
    std::optional<int> codigo;  // none while a user is being added
    QString nome;
    QString usuario;
    QString senha;              // the password edit as typed; empty keeps a changed user's digest
    QString cnpjRepresentante;
    int tipoPermissao = -1;     // index of the level entry, -1 when none is chosen
};

// A failed save: what() is the whole message the register shows.
class UserSaveError : public ValidationError {
public:
    using ValidationError::ValidationError;
};

namespace UserRegister {

// DefinirConsulta: every user the scope reaches, narrowed by the search text when it
// is not blank (code equal to the text read as a number, or login or reseller CNPJ
// containing it). No order of its own.
Statement listStatement(const QString& pesquisa, const ResellerScope& scope);

// "Administrador" for 0, "Supervisor" for 1, empty for anything else.
QString nivelTexto(const QVariant& tipoPermissao);

// Checks and stores the user; returns its code. Throws UserSaveError with the text to
// show: the checks' own messages, or "Erro ao salvar: " and the database's message.
int save(DbConnection& db, const ResellerScope& scope, const UsuarioForm& form);

// Deletes the user when the scope reaches it; throws DbError.
void remove(DbConnection& db, const ResellerScope& scope, int codigo);

} // namespace UserRegister
