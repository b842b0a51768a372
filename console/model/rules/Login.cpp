/*
 * Implements the login checks and the user lookup by reseller CNPJ. The checks run in a fixed
 * order, and the first failing one decides both the message and the control that gets the focus.
 * The password is compared as the lower-case hex MD5 of its UTF-8 bytes, which is the same form
 * the user register writes.
 */
#include "rules/Login.h"

#include "core/BrFormat.h"

#include <QCryptographicHash>
#include <QSqlQuery>

namespace Login {

QString md5(const QString& texto)
{
    return QString::fromLatin1(QCryptographicHash::hash(texto.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString onlyNumbers(const QString& texto)
{
    return BrFormat::digits(texto);
}

std::vector<UsuarioLogin> usuarios(DbConnection& db, const QString& cnpj)
{
    QSqlQuery query = db.select(QStringLiteral("SELECT codigo, usuario, senha, cnpj_representante, tipo_permissao "
                                               "FROM usuarios WHERE cnpj_representante = :CNPJ ORDER BY codigo"),
                                {{QStringLiteral(":CNPJ"), cnpj}});
    std::vector<UsuarioLogin> list;
    while (query.next())
        list.push_back({query.value(0).toInt(), query.value(1).toString(), query.value(2).toString(),
                        query.value(3).toString(), query.value(4)});
    return list;
}

LoginResult check(const std::optional<UsuarioLogin>& chosen, const QString& senha, const QString& cnpjDigitado)
{
    // A chosen entry with an empty login is treated the same as no choice at all.
    if (!chosen || chosen->usuario.isEmpty())
        throw LoginError(QStringLiteral("Selecione um usuário!"), LoginError::Focus::Usuario);
    if (md5(senha) != chosen->senha)
        throw LoginError(QStringLiteral("Senha Incorreta!"), LoginError::Focus::Senha);
    const QString linked = onlyNumbers(chosen->cnpjRepresentante);
    const QString typed = onlyNumbers(cnpjDigitado);
    // Both sides pass through onlyNumbers, so the typed and the stored CNPJ are compared in the
    // same form; a user linked to a CNPJ can enter only with that CNPJ.
    if (!linked.isEmpty() && linked != typed)
        throw LoginError(QStringLiteral("O CNPJ digitado não confere com o CNPJ vinculado a este usuário!"),
                         LoginError::Focus::Cnpj);
    // This can only fire for a user without a linked CNPJ, because a linked one has already been
    // proved equal to a non-empty typed value.
    if (typed.isEmpty() && linked.isEmpty())
        throw LoginError(QStringLiteral("Informe um CNPJ de Representante válido."), LoginError::Focus::Cnpj);
    // The linked CNPJ wins when there is one, otherwise the typed one is used, which by now is
    // known to be non-empty.
    return {linked.isEmpty() ? typed : linked,
            chosen->tipoPermissao.isNull() ? QString() : chosen->tipoPermissao.toString(), chosen->usuario};
}

} // namespace Login
