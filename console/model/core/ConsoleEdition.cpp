/*
 * Each function returns a reference to one const ConsoleEdition, built on its first call and kept
 * until the program ends. The profile holds behaviour of the data layer (what an update writes,
 * EFI credential settings, list scope), switches for windows, and captions and column titles.
 */
#include "core/ConsoleEdition.h"

// Both profiles field by field, so that the two builds can be compared line by line.

const ConsoleEdition& ConsoleEdition::current()
{
    // A function-local static is initialised once, even when first reached from several threads.
    // Designated initializers must follow the members' declaration order or the code does not
    // compile, which keeps both profiles in the same sequence. Every boolean here is true except
    // moneyEditsFormatOnExit. openBoletoColumns has six entries including tipoboleto, in line with
    // openBoletosHaveKind being true.
    static const ConsoleEdition edition{
        .name = QStringLiteral("carvomel"),
        .updateWritesAdesaoAndIbge = true,
        .openBoletosHaveKind = true,
        .efiChargeMessage =
            QStringLiteral("Pague seu boleto em dias e mantenha seu sistema atualizado e suporte de qualidade!"),
        .efiClientId = {QStringLiteral("EFI"), QStringLiteral("ClientId")},
        .efiClientSecret = {QStringLiteral("EFI"), QStringLiteral("ClientSecret")},
        .newCompanyReseller = {},
        .listScope = ListScope::MasterSeesAll,
        .markedRunSetsKind = true,

        .visualStyle = true,
        .waitOverlay = true,
        .accessLevels = true,
        .holidayDownload = true,

        .mainMenu = true,
        .nfseIssue = true,
        .stateFilter = true,
        .resellerFilter = true,
        .countFollowsList = true,
        .ibgeCode = true,
        .cnpjLookupMenu = true,
        .moneyEditsFormatOnExit = false,
        .messageDialog = true,
        .filtrosCaption = QStringLiteral("Filtros"),
        .relatoriosCaption = QStringLiteral("Relarórios"),
        .novaEmpresaCaption = QStringLiteral("Nova Empresa"),
        .gerarBoletosCaption = QStringLiteral("Gerar Boletos"),
        .openBoletoColumns = {{QStringLiteral("numerodocumento"), QStringLiteral("N. Doc.")},
                              {QStringLiteral("dataprocessamento"), QStringLiteral("Dt.Emissão")},
                              {QStringLiteral("vencimento"), QStringLiteral("Vencimento")},
                              {QStringLiteral("valordocumento"), QStringLiteral("Valor Bol")},
                              {QStringLiteral("tipoboleto"), QStringLiteral("Tipo Bol.")},
                              {QStringLiteral("pdf"), QStringLiteral("Pdf boleto")}},

        .loginTitleAndPicture = true,
        .loginInfoButton = true,
    };
    // The reference stays valid for the whole run, so callers may keep it.
    return edition;
}

// This is the mirror of current(): every boolean is false except moneyEditsFormatOnExit, which is
// the only one the two profiles set the same way round as each other's opposite of all the rest.
const ConsoleEdition& ConsoleEdition::older()
{
    // openBoletoColumns lists five entries and leaves out tipoboleto, matching openBoletosHaveKind
    // being false. listScope is ExactReseller where the current profile has MasterSeesAll.
    static const ConsoleEdition edition{
        .name = QStringLiteral("carvomel-older"),
        .updateWritesAdesaoAndIbge = false,
        .openBoletosHaveKind = false,
        .efiChargeMessage = QStringLiteral("teste"),
        // Its own EFI account and its own reseller for new companies: settings of its
        // installation, never values in the code.
        .efiClientId = {QStringLiteral("OlderBuild"), QStringLiteral("EfiClientId")},
        .efiClientSecret = {QStringLiteral("OlderBuild"), QStringLiteral("EfiClientSecret")},
        .newCompanyReseller = {QStringLiteral("OlderBuild"), QStringLiteral("NewCompanyResellerCnpj")},
        .listScope = ListScope::ExactReseller,
        .markedRunSetsKind = false,

        .visualStyle = false,
        .waitOverlay = false,
        .accessLevels = false,
        .holidayDownload = false,

        .mainMenu = false,
        .nfseIssue = false,
        .stateFilter = false,
        // The older list never reads the reseller filter, so it is not shown.
        .resellerFilter = false,
        .countFollowsList = false,
        .ibgeCode = false,
        .cnpjLookupMenu = false,
        .moneyEditsFormatOnExit = true,
        .messageDialog = false,
        .filtrosCaption = QStringLiteral("Gerar Filtros"),
        .relatoriosCaption = QStringLiteral("Relatorios"),
        .novaEmpresaCaption = QStringLiteral("Novo"),
        .gerarBoletosCaption = QStringLiteral("Gerar Boleto"),
        .openBoletoColumns = {{QStringLiteral("numerodocumento"), QStringLiteral("N.Documento")},
                              {QStringLiteral("dataprocessamento"), QStringLiteral("Data Processamento")},
                              {QStringLiteral("vencimento"), QStringLiteral("Vencimento")},
                              {QStringLiteral("valordocumento"), QStringLiteral("Valor")},
                              {QStringLiteral("pdf"), QStringLiteral("pdf")}},

        .loginTitleAndPicture = false,
        .loginInfoButton = false,
    };
    // The two profiles are distinct static objects, so one address always stands for one profile.
    return edition;
}
