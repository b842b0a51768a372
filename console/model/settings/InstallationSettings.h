#pragma once
// Settings of the installation: Carvomel.ini in the installation folder (the
// executable's folder unless CARVOMEL_HOME is set), in named sections. A missing file
// or key gives the default; protected secrets are unprotected on reading. Throws
// Error when the file exists but cannot be read or a secret does not decrypt.
// Which build reads them (ConsoleEdition) decides where a few of them are kept.
//
// The program reads the file once at start-up and hands the value to the controller
// and to the services that need it; no class of the data layer reads it by itself.
#include "connection/DbConnection.h"
#include "core/ConsoleEdition.h"
#include "entities/Pessoa.h"

#include "common/HttpClient.h"
#include "common/IniFile.h"
#include "common/SmtpMailer.h"

#include <QString>

#include <chrono>

// [EFI]: the EFI charges API and the download of its boleto PDFs.
struct EfiSettings {
    QString apiUrl;          // ApiUrl: base address of the charges API, no trailing slash
    QString clientId;        // ClientId (protected)
    QString clientSecret;    // ClientSecret (protected)
    QString downloadUrl;     // DownloadUrl: base address the PDF's path is appended to
    QString pdfFolder;       // PdfFolder: where savePDF writes; default <installation>/boleto/gerados
    QString fallbackEmail;   // FallbackEmail: payer e-mail of a charge whose payer has none
    // Not settings: where the build keeps the credentials, as a refusal names them.
    QString clientIdSetting = QStringLiteral("[EFI] ClientId");
    QString clientSecretSetting = QStringLiteral("[EFI] ClientSecret");
    // Not a setting: what the build stores on the entity after each charge.
    QString chargeMessage = ConsoleEdition::current().efiChargeMessage;
};

class InstallationSettings {
public:
    InstallationSettings() = default;
    // folder: the installation folder the file lies in (boleto folders, logos, answers).
    explicit InstallationSettings(common::IniFile ini, QString folder = {})
        : m_ini(std::move(ini)), m_folder(std::move(folder)) {}

    // Reads installationFolder()/Carvomel.ini: the start-up read of the program.
    static InstallationSettings load();
    // Reads the file at path; its folder becomes the installation folder.
    static InstallationSettings loadFile(const QString& path);
    static QString installationFolder();
    static QString filePath();  // installationFolder()/Carvomel.ini

    // The same settings as the given build reads them; the current build's by default.
    InstallationSettings withEdition(const ConsoleEdition& edition) const;
    const ConsoleEdition& edition() const { return *m_edition; }

    // The folder of the file these settings were read from.
    const QString& folder() const { return m_folder; }
    // folder()/Carvomel.ini
    QString file() const;

    // Any key; for settings that have no accessor of their own yet.
    QString value(const QString& section, const QString& key, const QString& fallback = {}) const;
    // A key that holds a secret, protected or (in older files) plain.
    QString secret(const QString& section, const QString& key, const QString& fallback = {}) const;
    int number(const QString& section, const QString& key, int fallback) const;
    // A time-out in milliseconds: fallback when the key is absent or empty; anything
    // but a positive whole number is refused (ValidationError naming the key) before a
    // call is made with it, since 0 is "no time-out" to the transport but no time at all
    // to a call's duration.
    int timeoutMs(const QString& section, const QString& key, int fallback) const;

    // [Database] Server, Port, Schema, User, Password (protected), Socket: the data
    // layer's own connection, never the main window's Config_Mysql.ini.
    DbSettings database() const;
    // [Firebird] User, Password (protected): the alternative connection of Banco.ini.
    QString firebirdUser() const;
    QString firebirdPassword() const;

    // [Representative] MasterCnpj: the vendor's own reseller identity (14 digits).
    QString masterRepresentativeCnpj() const;
    // The reseller of a company created on the record tab: the master representative,
    // or the build's own fixed reseller ([OlderBuild] NewCompanyResellerCnpj), which
    // must then be set (ValidationError otherwise).
    QString newCompanyResellerCnpj() const;

    // [Lookups] base addresses (scheme and host, no trailing slash) and fallbacks.
    QString receitaWsUrl() const;
    QString brasilApiUrl() const;
    QString viaCepUrl() const;
    QString placeholderEmail() const;  // e-mail of a company the BrasilAPI answer lacks
    QString fallbackPhone() const;     // phone stored when the one given is no mobile number
    QString fallbackCep() const;       // postal code stored when the lookup finds no address
    PersonFallbacks personFallbacks() const;  // the two above, as a person takes them

    // [Http] CaBundle, ConnectTimeoutMs, TimeoutMs (timeoutMs): every outgoing call of
    // the console.
    common::HttpSettings http() const;

    // [BoletoBB] TimeoutMs: each request to the bank (timeoutMs).
    int bankTimeoutMs() const;
    // [NFSe] TimeOutMs: each exchange with the city (timeoutMs).
    int nfseTimeoutMs() const;
    // [Http] CallMarginMs: how long after its caller gave up a service may still finish
    // a request; zero or more (ValidationError naming the key otherwise).
    std::chrono::milliseconds callMargin(std::chrono::milliseconds fallback) const;

    // The longest time-out of the calls this installation makes after their intent, as
    // set or by default: [Http] TimeoutMs (an EFI charge), twice [BoletoBB] TimeoutMs
    // (the bank's token and title), [NFSe] TimeOutMs (an NFS-e issue or cancellation).
    std::chrono::milliseconds longestCallTimeout() const;

    // [Mail] CaBundle, ConnectTimeoutMs, TimeoutMs, RetryPauseMs, MaxAttachmentBytes: how
    // the NFS-e mail is sent; the server itself comes from table certificado.
    common::SmtpOptions mail() const;

    // [EFI]; the credentials where the build keeps them (ConsoleEdition).
    EfiSettings efi() const;

    const common::IniFile& ini() const { return m_ini; }

private:
    common::IniFile m_ini;
    QString m_folder;
    const ConsoleEdition* m_edition = &ConsoleEdition::current();
};
