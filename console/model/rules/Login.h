#pragma once
// The rules of the reseller and user login: the users of a reseller CNPJ, the four
// checks of "Entrar" in their order, and the hash the user register stores
// (lower-case hexadecimal MD5 of the UTF-8 bytes: the stored format of `usuarios.senha`).
#include "connection/DbConnection.h"

#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

struct UsuarioLogin {
    int codigo = 0;
    QString usuario;
    QString senha;
    QString cnpjRepresentante;
    QVariant tipoPermissao;  // null when saved without a level
};

// What the main window keeps after a successful login.
struct LoginResult {
    QString cnpjRepresentante;  // digits
    QString nivelUsuario;       // tipo_permissao as text, "" when null
    QString usuario;            // the login, which the calls this console records name
    bool operator==(const LoginResult&) const = default;
};

// A failed check: what() is the message, focus the control that gets the focus.
class LoginError : public ValidationError {
public:
    enum class Focus { Usuario, Senha, Cnpj };
    LoginError(const QString& message, Focus focus) : ValidationError(message), m_focus(focus) {}
    Focus focus() const { return m_focus; }

private:
    Focus m_focus;
};

namespace Login {

QString md5(const QString& texto);
QString onlyNumbers(const QString& texto);

// Users whose cnpj_representante equals cnpj exactly as stored, in the order of their codes.
std::vector<UsuarioLogin> usuarios(DbConnection& db, const QString& cnpj);

// "Entrar": the chosen user (none when the list has no current entry), the password as
// typed and the CNPJ edit's text. Throws LoginError.
LoginResult check(const std::optional<UsuarioLogin>& chosen, const QString& senha, const QString& cnpjDigitado);

} // namespace Login
