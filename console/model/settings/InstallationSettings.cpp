/*
 * Wraps a loaded Carvomel.ini and its folder and derives each part of the installation's
 * configuration from named keys with defaults. Plain keys come through value, secrets through
 * secret, integers through number, and time-outs through timeoutMs or callMargin, which refuse
 * malformed text. database, http, mail and efi assemble their structs from these. File and
 * decryption errors become console errors through withConsoleErrors. m_edition decides where
 * edition-dependent keys are read; withEdition gives a copy bound to another edition.
 */
#include "settings/InstallationSettings.h"

#include "common/SecretProtection.h"
#include "core/Errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString fileName = QStringLiteral("Carvomel.ini");

QString trimmedUrl(QString url)
{
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}

} // namespace

InstallationSettings InstallationSettings::load()
{
    return loadFile(filePath());
}

InstallationSettings InstallationSettings::loadFile(const QString& path)
{
    return withConsoleErrors([&] {
        // The folder containing the file becomes m_folder, which file() and efi()'s default
        // PdfFolder build on.
        return InstallationSettings(common::IniFile::load(path.toStdString()), QFileInfo(path).absolutePath());
    });
}

InstallationSettings InstallationSettings::withEdition(const ConsoleEdition& edition) const
{
    InstallationSettings settings = *this;
    // Only a pointer is kept, so the edition must outlive the returned copy.
    settings.m_edition = &edition;
    return settings;
}

QString InstallationSettings::file() const
{
    return QDir(m_folder).filePath(fileName);
}

QString InstallationSettings::installationFolder()
{
    const QString home = qEnvironmentVariable("CARVOMEL_HOME");
    // A CARVOMEL_HOME set to the empty text counts as unset.
    if (!home.isEmpty())
        return home;
    // applicationDirPath needs the application object; without one, the folder comes from the
    // /proc/self/exe link.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Before the application object exists (tools, early start-up).
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

QString InstallationSettings::filePath()
{
    return QDir(installationFolder()).filePath(fileName);
}

QString InstallationSettings::value(const QString& section, const QString& key, const QString& fallback) const
{
    const auto found = m_ini.find(section.toStdString(), key.toStdString());
    // The fallback applies only to an absent key; a key present but empty gives the empty text.
    return found ? QString::fromStdString(*found) : fallback;
}

QString InstallationSettings::secret(const QString& section, const QString& key, const QString& fallback) const
{
    const auto found = m_ini.find(section.toStdString(), key.toStdString());
    // An absent key returns the fallback without any decryption attempt.
    if (!found)
        return fallback;
    // The detail names the key, never the value.
    return withConsoleErrors([&] { return QString::fromStdString(common::unprotectSecret(*found)); },
                             QStringLiteral("%1/%2 in %3").arg(section, key, fileName));
}

int InstallationSettings::number(const QString& section, const QString& key, int fallback) const
{
    bool ok = false;
    // Absent or non-numeric text gives the fallback, but any integer is accepted, negatives
    // included.
    const int n = value(section, key).toInt(&ok);
    return ok ? n : fallback;
}

int InstallationSettings::timeoutMs(const QString& section, const QString& key, int fallback) const
{
    // Trimmed first, so " 500 " is accepted and a blank value takes the fallback; "0", "-1" or
    // "5s" throws.
    const QString text = value(section, key).trimmed();
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    const int ms = text.toInt(&ok);
    // The first text is the Portuguese message for the user, the second the English detail naming
    // the key.
    if (!ok || ms <= 0)
        throw ValidationError(QStringLiteral("Configuração inválida em %1: [%2] %3 deve ser um número inteiro positivo "
                                             "de milissegundos, e está \"%4\". Nada foi enviado.")
                                  .arg(fileName, section, key, text),
                              QStringLiteral("[%1] %2 is not a positive number in %3").arg(section, key, fileName));
    return ms;
}

std::chrono::milliseconds InstallationSettings::callMargin(std::chrono::milliseconds fallback) const
{
    const QString section = QStringLiteral("Http");
    const QString key = QStringLiteral("CallMarginMs");
    const QString text = value(section, key).trimmed();
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    const int ms = text.toInt(&ok);
    // Unlike timeoutMs, zero is accepted here.
    if (!ok || ms < 0)
        throw ValidationError(QStringLiteral("Configuração inválida em %1: [%2] %3 deve ser um número inteiro de "
                                             "milissegundos, zero ou mais, e está \"%4\". Nada foi enviado.")
                                  .arg(fileName, section, key, text),
                              QStringLiteral("[%1] %2 is not a number of 0 or more in %3").arg(section, key, fileName));
    return std::chrono::milliseconds(ms);
}

int InstallationSettings::bankTimeoutMs() const
{
    return timeoutMs(QStringLiteral("BoletoBB"), QStringLiteral("TimeoutMs"), 30000);
}

int InstallationSettings::nfseTimeoutMs() const
{
    // 120 s for the whole exchange, unless the installation (or a test against a city
    // that never answers) chooses another.
    return timeoutMs(QStringLiteral("NFSe"), QStringLiteral("TimeOutMs"), 120000);
}

DbSettings InstallationSettings::database() const
{
    const QString section = QStringLiteral("Database");
    DbSettings s;
    s.host = value(section, QStringLiteral("Server"), QStringLiteral("127.0.0.1"));
    s.port = number(section, QStringLiteral("Port"), 3306);
    s.database = value(section, QStringLiteral("Schema"), QStringLiteral("carvomel"));
    s.user = value(section, QStringLiteral("User"));
    s.password = secret(section, QStringLiteral("Password"));
    s.socket = value(section, QStringLiteral("Socket"));
    return s;
}

QString InstallationSettings::firebirdUser() const
{
    return value(QStringLiteral("Firebird"), QStringLiteral("User"), QStringLiteral("SYSDBA"));
}

QString InstallationSettings::firebirdPassword() const
{
    return secret(QStringLiteral("Firebird"), QStringLiteral("Password"));
}

QString InstallationSettings::masterRepresentativeCnpj() const
{
    return value(QStringLiteral("Representative"), QStringLiteral("MasterCnpj"));
}

QString InstallationSettings::newCompanyResellerCnpj() const
{
    const ConsoleEdition::SettingKey& key = m_edition->newCompanyReseller;
    // When the edition gives new companies no reseller of their own, the master CNPJ is returned
    // unchecked, even when empty.
    if (!m_edition->newCompanyHasOwnReseller())
        return masterRepresentativeCnpj();
    // Read from the section and key the edition names, trimmed, so a value of only spaces counts
    // as missing.
    const QString cnpj = value(key.section, key.key).trimmed();
    // Stored without a reseller, the company would vanish from every list of this build.
    if (cnpj.isEmpty())
        throw ValidationError(QStringLiteral("CNPJ do representante das novas empresas não configurado: preencha "
                                             "[%1] %2 em %3 e abra o console de novo.")
                                  .arg(key.section, key.key, fileName),
                              QStringLiteral("[%1] %2 is empty in %3").arg(key.section, key.key, fileName));
    return cnpj;
}

QString InstallationSettings::receitaWsUrl() const
{
    // The slash trimming also applies to a value taken from the file, so endpoint paths can be
    // appended with a leading slash.
    return trimmedUrl(value(QStringLiteral("Lookups"), QStringLiteral("ReceitaWS"),
                            QStringLiteral("https://receitaws.com.br")));
}

QString InstallationSettings::brasilApiUrl() const
{
    return trimmedUrl(value(QStringLiteral("Lookups"), QStringLiteral("BrasilAPI"),
                            QStringLiteral("https://brasilapi.com.br")));
}

QString InstallationSettings::viaCepUrl() const
{
    return trimmedUrl(value(QStringLiteral("Lookups"), QStringLiteral("ViaCEP"),
                            QStringLiteral("https://viacep.com.br")));
}

QString InstallationSettings::placeholderEmail() const
{
    return value(QStringLiteral("Lookups"), QStringLiteral("PlaceholderEmail"),
                 QStringLiteral("naoinformado@naoinformado.com"));
}

QString InstallationSettings::fallbackPhone() const
{
    return value(QStringLiteral("Lookups"), QStringLiteral("FallbackPhone"), QStringLiteral("86999999999"));
}

QString InstallationSettings::fallbackCep() const
{
    return value(QStringLiteral("Lookups"), QStringLiteral("FallbackCep"), QStringLiteral("64000000"));
}

PersonFallbacks InstallationSettings::personFallbacks() const
{
    // Phone first, then postal code, in the order PersonFallbacks takes them.
    return {fallbackPhone(), fallbackCep()};
}

common::HttpSettings InstallationSettings::http() const
{
    const QString section = QStringLiteral("Http");
    common::HttpSettings s;
    s.caBundle = value(section, QStringLiteral("CaBundle")).toStdString();
    // ConnectTimeoutMs goes through number without the positive check, while TimeoutMs below is
    // refused unless positive.
    s.connectTimeoutMs = number(section, QStringLiteral("ConnectTimeoutMs"), 10000);
    s.timeoutMs = timeoutMs(section, QStringLiteral("TimeoutMs"), 30000);
    return s;
}

std::chrono::milliseconds InstallationSettings::longestCallTimeout() const
{
    // Computed in qint64 so the doubled bank time-out cannot overflow int; with defaults it is
    // max(30000, 60000, 120000) = 120000 ms.
    const qint64 efi = http().timeoutMs;
    const qint64 bank = 2LL * bankTimeoutMs();
    const qint64 nfse = nfseTimeoutMs();
    return std::chrono::milliseconds(std::max({efi, bank, nfse}));
}

common::SmtpOptions InstallationSettings::mail() const
{
    const QString section = QStringLiteral("Mail");
    // A default-constructed SmtpOptions supplies the fallback for each key.
    const common::SmtpOptions defaults;
    common::SmtpOptions s;
    s.caBundle = value(section, QStringLiteral("CaBundle")).toStdString();
    s.connectTimeoutMs = number(section, QStringLiteral("ConnectTimeoutMs"), static_cast<int>(defaults.connectTimeoutMs));
    s.timeoutMs = number(section, QStringLiteral("TimeoutMs"), static_cast<int>(defaults.timeoutMs));
    s.retryPauseMs = number(section, QStringLiteral("RetryPauseMs"), static_cast<int>(defaults.retryPauseMs));
    const int maxBytes = number(section, QStringLiteral("MaxAttachmentBytes"), static_cast<int>(defaults.maxAttachmentBytes));
    // Zero or negative falls back to the default; a value beyond int's range fails toInt and falls
    // back as well.
    s.maxAttachmentBytes = maxBytes > 0 ? static_cast<std::uintmax_t>(maxBytes) : defaults.maxAttachmentBytes;
    return s;
}

EfiSettings InstallationSettings::efi() const
{
    const QString section = QStringLiteral("EFI");
    EfiSettings s;
    s.apiUrl = trimmedUrl(value(section, QStringLiteral("ApiUrl")));
    // The credentials are read from the section and key the edition names, not necessarily [EFI].
    s.clientId = secret(m_edition->efiClientId.section, m_edition->efiClientId.key);
    s.clientSecret = secret(m_edition->efiClientSecret.section, m_edition->efiClientSecret.key);
    const auto named = [](const ConsoleEdition::SettingKey& key) {
        return QStringLiteral("[%1] %2").arg(key.section, key.key);
    };
    s.clientIdSetting = named(m_edition->efiClientId);
    s.clientSecretSetting = named(m_edition->efiClientSecret);
    s.downloadUrl = value(section, QStringLiteral("DownloadUrl"));
    s.pdfFolder = value(section, QStringLiteral("PdfFolder"),
                        QDir(m_folder).filePath(QStringLiteral("boleto/gerados")));
    // A key of its own, separate from [Lookups] PlaceholderEmail, though it has the same default.
    s.fallbackEmail = value(section, QStringLiteral("FallbackEmail"), QStringLiteral("naoinformado@naoinformado.com"));
    s.chargeMessage = m_edition->efiChargeMessage;
    return s;
}
