/*
 * Lists, saves and deletes users of the register. save fixes the CNPJ for a non-master reseller
 * and checks the required fields. It then updates an existing code or inserts a new one, wrapping
 * any Error from either path in UserSaveError. Passwords are stored as Login::md5 of the typed
 * text. The list, the update and the delete are passed through scope.restrict; the insert is not.
 */
#include "rules/UserRegister.h"

#include "rules/Login.h"

namespace {

void insert(DbConnection& db, const UsuarioForm& form, int& codigo)
{
    // Every insert writes token as '0', and the returned id becomes the new user's code.
    codigo = static_cast<int>(db.insert(QStringLiteral("INSERT INTO usuarios (nome, usuario, senha, token, cnpj_representante, tipo_permissao)"
                           " VALUES (:nome, :usuario, :senha, '0', :cnpj, :nivel)"),
            {{QStringLiteral(":nome"), form.nome},
             {QStringLiteral(":usuario"), form.usuario},
             {QStringLiteral(":senha"), Login::md5(form.senha)},
             {QStringLiteral(":cnpj"), form.cnpjRepresentante},
             {QStringLiteral(":nivel"), form.tipoPermissao}}));
}

void update(DbConnection& db, const ResellerScope& scope, const UsuarioForm& form)
{
    // A user outside the scope is not there for this reseller: saving it must not
    // report success while nothing was written.
    QString find = QStringLiteral("SELECT COUNT(*) FROM usuarios WHERE codigo = :codigo");
    // Reached only when form.codigo is set, as save decides.
    SqlParams findParams{{QStringLiteral(":codigo"), *form.codigo}};
    scope.restrict(find, findParams);
    if (db.scalar(find, findParams).toInt() == 0)
        throw DbError(QStringLiteral("Usuário não encontrado."));

    QString sql = QStringLiteral("UPDATE usuarios SET nome = :nome, usuario = :usuario, "
                                 "cnpj_representante = :cnpj, tipo_permissao = :nivel");
    SqlParams params{{QStringLiteral(":nome"), form.nome},
                     {QStringLiteral(":usuario"), form.usuario},
                     {QStringLiteral(":cnpj"), form.cnpjRepresentante},
                     {QStringLiteral(":nivel"), form.tipoPermissao},
                     {QStringLiteral(":codigo"), *form.codigo}};
    // A blank password keeps the stored hash; only a typed one replaces it.
    if (!form.senha.trimmed().isEmpty()) {
        sql += QStringLiteral(", senha = :senha");
        params.emplace_back(QStringLiteral(":senha"), Login::md5(form.senha));
    }
    sql += QStringLiteral(" WHERE codigo = :codigo");
    // The same scope as the existence check is applied to the UPDATE itself.
    scope.restrict(sql, params);
    db.exec(sql, params);
}

} // namespace

namespace UserRegister {

Statement listStatement(const QString& pesquisa, const ResellerScope& scope)
{
    Statement s;
    s.sql = QStringLiteral("SELECT nome, usuario, senha, token, cnpj_representante, codigo, tipo_permissao "
                           "FROM usuarios WHERE 1 = 1");
    if (!pesquisa.trimmed().isEmpty()) {
        bool isNumber = false;
        // A non-numeric text such as "ana" binds 0 for the code comparison, and the LIKE terms
        // still search it.
        const int code = pesquisa.toInt(&isNumber);
        // The text is matched literally, as in the other searches: "%" and "_" typed are
        // characters of a login, not wildcards.
        s.sql += QStringLiteral(" AND (codigo = :pesquisa_int OR usuario LIKE :pesquisa_like ESCAPE '!'"
                                " OR cnpj_representante LIKE :pesquisa_like ESCAPE '!')");
        s.params.emplace_back(QStringLiteral(":pesquisa_int"), isNumber ? code : 0);
        s.params.emplace_back(QStringLiteral(":pesquisa_like"),
                              QStringLiteral("%") + DbConnection::likeLiteral(pesquisa) + QStringLiteral("%"));
    }
    scope.restrict(s.sql, s.params);
    return s;
}

QString nivelTexto(const QVariant& tipoPermissao)
{
    if (tipoPermissao.isNull())
        return {};
    // Levels other than 0 and 1 show as empty text, the same as a null level.
    switch (tipoPermissao.toInt()) {
    case 0: return QStringLiteral("Administrador");
    case 1: return QStringLiteral("Supervisor");
    default: return {};
    }
}

int save(DbConnection& db, const ResellerScope& scope, const UsuarioForm& typed)
{
    UsuarioForm form = typed;
    // A non-master reseller always saves under its own CNPJ, whatever was typed.
    if (!scope.isMaster())
        form.cnpjRepresentante = scope.resellerCnpj();
    if (form.nome.trimmed().isEmpty() || form.usuario.trimmed().isEmpty() ||
        form.cnpjRepresentante.trimmed().isEmpty())
        throw UserSaveError(QStringLiteral("Os campos Nome, Usuário e CNPJ são obrigatórios!"));
    // A new user needs a password; an existing one may leave it blank.
    if (!form.codigo && form.senha.trimmed().isEmpty())
        throw UserSaveError(QStringLiteral("Por favor, defina uma senha para o novo usuário."));

    int codigo = form.codigo.value_or(0);
    try {
        if (form.codigo)
            update(db, scope, form);
        else
            insert(db, form, codigo);
    } catch (const Error& e) {
        // The caller sees one error type with a prefixed message, and the original detail is kept.
        throw UserSaveError(QStringLiteral("Erro ao salvar: ") + e.message(), e.detail());
    }
    return codigo;
}

void remove(DbConnection& db, const ResellerScope& scope, int codigo)
{
    // Unlike update, no existence check is made before the delete.
    QString sql = QStringLiteral("DELETE FROM usuarios WHERE codigo = :codigo");
    SqlParams params{{QStringLiteral(":codigo"), codigo}};
    scope.restrict(sql, params);
    db.exec(sql, params);
}

} // namespace UserRegister
