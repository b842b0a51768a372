#pragma once
// Settings of the installation: Carvomel.ini in the installation folder (the
// executable's folder unless CARVOMEL_HOME is set), in named sections. A missing file
// or key gives the default; protected secrets are unprotected on reading. Throws
// Error when the file exists but cannot be read or a secret does not decrypt.
#include "connection/DbConnection.h"

#include "common/HttpClient.h"
#include "common/IniFile.h"
#include "common/SmtpMailer.h"

#include <QString>

// [EFI]: the EFI charges API and the download of its boleto PDFs.
struct EfiSettings {
    QString apiUrl;          // ApiUrl: base address of the charges API, no trailing slash
    QString clientId;        // ClientId (protected)
    QString clientSecret;    // ClientSecret (protected)
    QString downloadUrl;     // DownloadUrl: base address the PDF's path is appended to
    QString pdfFolder;       // PdfFolder: where savePDF writes; default <installation>/boleto/gerados
    QString fallbackEmail;   // FallbackEmail: payer e-mail of a charge whose payer has none
};

class InstallationSettings {
public:
    InstallationSettings() = default;
    explicit InstallationSettings(common::IniFile ini) : m_ini(std::move(ini)) {}

    // Reads installationFolder()/Carvomel.ini anew on every call.
    static InstallationSettings load();
    static InstallationSettings loadFile(const QString& path);
    static QString installationFolder();
    static QString filePath();  // installationFolder()/Carvomel.ini

    // Any key; for settings that have no accessor of their own yet.
    QString value(const QString& section, const QString& key, const QString& fallback = {}) const;
    // A key that holds a secret, protected or (in older files) plain.
    QString secret(const QString& section, const QString& key, const QString& fallback = {}) const;
    int number(const QString& section, const QString& key, int fallback) const;

    // [Database] Server, Port, Schema, User, Password (protected), Socket: the data
    // layer's own connection, never the main window's Config_Mysql.ini.
    DbSettings database() const;
    // [Firebird] User, Password (protected): the alternative connection of Banco.ini.
    QString firebirdUser() const;
    QString firebirdPassword() const;

    // [Representative] MasterCnpj: the vendor's own reseller identity (14 digits).
    QString masterRepresentativeCnpj() const;

    // [Lookups] base addresses (scheme and host, no trailing slash) and fallbacks.
    QString receitaWsUrl() const;
    QString brasilApiUrl() const;
    QString viaCepUrl() const;
    QString placeholderEmail() const;  // e-mail of a company the BrasilAPI answer lacks
    QString fallbackPhone() const;     // phone stored when the one given is no mobile number
    QString fallbackCep() const;       // postal code stored when the lookup finds no address

    // [Http] CaBundle, ConnectTimeoutMs, TimeoutMs: every outgoing call of the console.
    common::HttpSettings http() const;

    // [Mail] CaBundle, ConnectTimeoutMs, TimeoutMs, RetryPauseMs, MaxAttachmentBytes: how
    // the NFS-e mail is sent; the server itself comes from table certificado.
    common::SmtpOptions mail() const;

    EfiSettings efi() const;

    const common::IniFile& ini() const { return m_ini; }

private:
    common::IniFile m_ini;
};
