#pragma once
// The two builds of the console side by side. The current build and the older one are
// the same program over the same database and Config_Mysql.ini; every way in which
// they differ is a field of this profile, and nothing else tells them apart. Each
// executable's main picks its profile; the main window hands it to its pages, and the
// installation settings carry it to the data layer (InstallationSettings::edition()).
#include <QString>

#include <vector>

struct ConsoleEdition {
    // Which reseller's companies the company list shows.
    enum class ListScope {
        // The master representative sees every company and may narrow the list with
        // the reseller filter; any other reseller sees its own.
        MasterSeesAll,
        // Every reseller sees exactly the companies registered with it, the master
        // included; an empty reseller sees the companies without one (NULL or empty).
        ExactReseller,
    };
    // Where a setting lives in Carvomel.ini.
    struct SettingKey {
        QString section;
        QString key;
    };
    struct Column {
        QString field;
        QString title;
    };

    QString name;

    // --- data layer
    // The company update also writes the adhesion value (vladesao) and the IBGE code
    // (codibge); without them saving a company leaves both columns as they are.
    bool updateWritesAdesaoAndIbge;
    // The open-boleto list ends with the boleto kind column tipoboleto after pdf.
    bool openBoletosHaveKind;
    // Stored on the charge entity after every EFI charge; the next charge sends it.
    QString efiChargeMessage;
    // The EFI API credentials (protected in the file).
    SettingKey efiClientId;
    SettingKey efiClientSecret;
    // A company created on the record tab belongs to the master representative, or,
    // when this key is set, to the fixed reseller CNPJ of this build's installation.
    SettingKey newCompanyReseller;
    ListScope listScope;
    // The marked-company EFI run bills every company as "Licença Softwere"; otherwise
    // each charge keeps the kind the last open-company run left on the shared entity.
    bool markedRunSetsKind;

    // --- start-up
    bool visualStyle;      // "Amethyst Kamri"
    bool waitOverlay;      // the wait overlay of long runs (NFS-e)
    bool accessLevels;     // the user's tipo_permissao restricts controls and handlers
    bool holidayDownload;  // the national holidays fetched after the login

    // --- main window
    bool mainMenu;              // users, holidays, readjustment, NFS-e, certificate
    bool nfseIssue;             // "Emitir NFSe" on the list tab
    bool stateFilter;           // the state list, its condition and the grid's "UF" column
    bool resellerFilter;        // the master's reseller filter edit
    bool countFollowsList;      // the count label follows every change of the list, not only searches
    bool ibgeCode;              // the record's "Cod IBGE" edit
    bool cnpjLookupMenu;        // the CNPJ button offers both registries; else the first at once
    bool moneyEditsFormatOnExit;  // plain money edits that reformat their text when left
    bool messageDialog;         // the message dialog component; else the platform's plain boxes
    QString filtrosCaption;
    QString relatoriosCaption;
    QString novaEmpresaCaption;
    QString gerarBoletosCaption;
    std::vector<Column> openBoletoColumns;  // the record tab's open-boleto grid

    // --- login dialog
    bool loginTitleAndPicture;  // the title "Sistema Carvomel" and the picture on the left
    bool loginInfoButton;       // the information button and the second close button

    bool newCompanyHasOwnReseller() const { return !newCompanyReseller.key.isEmpty(); }

    static const ConsoleEdition& current();
    static const ConsoleEdition& older();
};
