/*
 * Turns a user's level text into access decisions: restricts says whether the level is the
 * Supervisor's, and allows and require build on it to refuse every action to that level alone.
 * requireMaster guards the certificate settings by reseller scope instead of level, and
 * supervisorRestrictions lists the main-window controls that level loses.
 */
#include "rules/AccessLevel.h"

#include "core/Errors.h"

namespace AccessLevel {

bool restricts(const QString& nivel)
{
    // The comparison is exact, so " 1" or "01" does not restrict.
    return nivel == QStringLiteral("1");
}

bool allows(const QString& nivel, Action)
{
    // Every restricted action is closed to the supervisor, and to nobody else.
    return !restricts(nivel);
}

void require(const QString& nivel, Action action)
{
    if (!allows(nivel, action))
        throw ValidationError(QStringLiteral("Acesso não permitido para o seu nível de usuário."));
}

void requireMaster(const ResellerScope& scope)
{
    if (!scope.isMaster())
        throw ValidationError(QStringLiteral("Somente usuários do representante principal podem alterar as "
                                             "configurações do certificado."));
}

const std::vector<Restriction>& supervisorRestrictions()
{
    using E = Restriction::Effect;
    // A function-local static is built once, on the first call, and lives until the program ends,
    // so the returned reference stays valid for every caller.
    static const std::vector<Restriction> list = {
        {"Label22", E::Hide},           {"lblTotClientes", E::Hide},  {"Label18", E::Hide},
        {"edtCNPJRepresentante", E::Hide}, {"btnMultiBoletoEFI", E::Hide}, {"BtnEmitirNFSe", E::Hide},
        {"Label24", E::Hide},           {"lbl_valormensal", E::Hide}, {"Button10", E::Disable},
        {"EdtVencimento", E::Disable},  {"Usurios1", E::Disable},     {"Reajuste1", E::Disable},
        {"Feriados1", E::Disable},
    };
    return list;
}

} // namespace AccessLevel
