#pragma once
// Access levels of the console's users (`usuarios.tipo_permissao` as text). Only the
// exact text "1" (Supervisor) restricts; "0", "-1", "" and anything else keep every
// control. The same rule backs both the hidden controls and the handlers' refusal.
#include "core/ResellerScope.h"

#include <QString>

#include <vector>

namespace AccessLevel {

enum class Action {
    TotalClientes,        // count and fee sum of the company list
    FiltroRepresentante,  // the reseller filter
    AcoesEmLote,          // "Gerar Boletos", "Emitir NFSe"
    GerarBoleto,
    AlterarVencimento,
    Usuarios,
    Feriados,
    Reajuste,
};

struct Restriction {
    const char* objectName;
    enum class Effect { Hide, Disable } effect;
};

bool restricts(const QString& nivel);
bool allows(const QString& nivel, Action action);
// Throws ValidationError when the level does not allow the action.
void require(const QString& nivel, Action action);
// The issuer settings (the certificate that signs every note and the mail account
// that sends them) are the vendor's: only users of the master representative open
// and save them, whatever their level. Throws ValidationError for anyone else.
void requireMaster(const ResellerScope& scope);
// The controls of the main window that CarregarNivel hides or disables.
const std::vector<Restriction>& supervisorRestrictions();

} // namespace AccessLevel
