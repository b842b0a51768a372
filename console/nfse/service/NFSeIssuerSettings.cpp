#include "NFSeIssuerSettings.h"

#include "common/IniFile.h"
#include "common/SecretProtection.h"

#include <QSqlQuery>
#include <QVariant>

namespace {

const QString keySection = QStringLiteral("NFSe");
const QString keyName = QStringLiteral("CertificadoKey");

QString text(const QSqlQuery& q, const char* column)
{
    return q.value(QLatin1String(column)).toString();
}

std::optional<int> number(const QSqlQuery& q, const char* column)
{
    const QVariant v = q.value(QLatin1String(column));
    if (v.isNull())
        return std::nullopt;
    return v.toInt();
}

QVariant orNull(const std::optional<int>& value)
{
    return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::Int));
}

QString flag(bool on)
{
    return on ? QStringLiteral("S") : QStringLiteral("N");
}

// The protected form is longer than the password; a column that cut it would leave a
// value nobody can read again, so a password that does not fit is refused.
QString protectedFor(const CertificadoSecrets& secrets, const QString& plain, int columnSize, const QString& label)
{
    const QString stored = secrets.protect(plain);
    if (stored.size() > columnSize)
        throw ValidationError(QStringLiteral("%1 longa demais.").arg(label),
                              QStringLiteral("protected form of %1 characters").arg(stored.size()));
    return stored;
}

} // namespace

CertificadoSecrets CertificadoSecrets::fromSettings(const InstallationSettings& settings)
{
    const QString key = settings.secret(keySection, keyName);
    // The first "Salvar" of the issuer settings makes the key after the console read
    // its settings at start-up: without this, nothing could be signed or mailed until
    // the console was started again.
    if (key.isEmpty() && !settings.file().isEmpty())
        return CertificadoSecrets(InstallationSettings::loadFile(settings.file()).secret(keySection, keyName));
    return CertificadoSecrets(key);
}

CertificadoSecrets CertificadoSecrets::fromSettingsCreatingKey(const QString& iniPath)
{
    const CertificadoSecrets found = fromSettings(InstallationSettings::loadFile(iniPath));
    try {
        common::IniFile ini = common::IniFile::load(iniPath.toStdString());
        const std::string stored = ini.value(keySection.toStdString(), keyName.toStdString());
        if (!found.m_key.isEmpty() && common::isProtected(stored))
            return found;
        // A key given in plain text (copied from the first console) is kept protected
        // from now on; a missing one is made.
        const std::string key = found.m_key.isEmpty() ? common::newSecretKeyText() : found.m_key.toStdString();
        ini.setValue(keySection.toStdString(), keyName.toStdString(), common::protectSecret(key));
        ini.save(iniPath.toStdString());
        return CertificadoSecrets(QString::fromStdString(key));
    } catch (const common::Error& e) {
        throwConsoleError(e);
    }
}

QString CertificadoSecrets::protect(const QString& plain) const
{
    if (plain.isEmpty())
        return plain;
    if (m_key.isEmpty())
        throw Error(QStringLiteral("Chave de proteção das senhas do certificado não configurada."),
                    QStringLiteral("Carvomel.ini [NFSe] CertificadoKey is empty"));
    try {
        return QString::fromStdString(common::protectSecretWithKey(plain.toStdString(), m_key.toStdString()));
    } catch (const common::Error& e) {
        throwConsoleError(e);
    }
}

QString CertificadoSecrets::reveal(const QString& stored) const
{
    const std::string value = stored.toStdString();
    if (!common::isProtected(value))
        return stored;
    if (m_key.isEmpty())
        throw Error(QStringLiteral("Chave de proteção das senhas do certificado não configurada."),
                    QStringLiteral("Carvomel.ini [NFSe] CertificadoKey is empty"));
    try {
        return QString::fromStdString(common::unprotectSecretWithKey(value, m_key.toStdString()));
    } catch (const common::Error& e) {
        throwConsoleError(e);
    }
}

CertificadoRow IssuerSettings::load(const CertificadoSecrets& secrets)
{
    // The readers of this table take the first row the server returns; the key order
    // is that row.
    QSqlQuery q = m_db.select(QStringLiteral("SELECT * FROM certificado ORDER BY id LIMIT 1"));
    CertificadoRow row;
    if (!q.next())
        return row;
    row.id = number(q, "id");
    row.caminho_certificado = text(q, "caminho_certificado");
    row.senha_certificado = secrets.reveal(text(q, "senha_certificado"));
    row.serie_certificado = text(q, "serie_certificado");
    row.tipo_ambiente = number(q, "tipo_ambiente");
    row.emailssl = text(q, "emailssl") == QLatin1String("S");
    row.emailtls = text(q, "emailtls") == QLatin1String("S");
    row.smtp = text(q, "smtp");
    row.porta = number(q, "porta");
    row.email = text(q, "email");
    row.senha = secrets.reveal(text(q, "senha"));
    return row;
}

void IssuerSettings::save(CertificadoRow& row, const CertificadoSecrets& secrets)
{
    const SqlParams params = {
        {QStringLiteral(":caminho"), row.caminho_certificado},
        {QStringLiteral(":senha_cert"),
         protectedFor(secrets, row.senha_certificado, 250, QStringLiteral("Senha do certificado"))},
        {QStringLiteral(":serie"), row.serie_certificado},
        {QStringLiteral(":ambiente"), orNull(row.tipo_ambiente)},
        {QStringLiteral(":ssl"), flag(row.emailssl)},
        {QStringLiteral(":tls"), flag(row.emailtls)},
        {QStringLiteral(":smtp"), row.smtp},
        {QStringLiteral(":porta"), orNull(row.porta)},
        {QStringLiteral(":email"), row.email},
        {QStringLiteral(":senha"), protectedFor(secrets, row.senha, 150, QStringLiteral("Senha do e-mail"))},
    };
    // The row signing reads (the first) is the one updated, whatever id the window holds:
    // after an insert whose answer was lost the window has none, and inserting again
    // would leave signing on the older row. The locking read holds the empty table's
    // gap too, so two consoles saving the first settings cannot both insert.
    Transaction transaction(m_db);
    const QVariant first =
        m_db.scalar(QStringLiteral("SELECT id FROM certificado ORDER BY id LIMIT 1 FOR UPDATE"));
    int id = 0;
    if (first.isValid() && !first.isNull()) {
        id = first.toInt();
        SqlParams update = params;
        update.emplace_back(QStringLiteral(":id"), id);
        m_db.exec(QStringLiteral("UPDATE certificado SET caminho_certificado = :caminho, "
                                 "senha_certificado = :senha_cert, serie_certificado = :serie, "
                                 "tipo_ambiente = :ambiente, emailssl = :ssl, emailtls = :tls, smtp = :smtp, "
                                 "porta = :porta, email = :email, senha = :senha WHERE id = :id"),
                  update);
    } else {
        id = static_cast<int>(m_db.insert(
            QStringLiteral("INSERT INTO certificado (caminho_certificado, senha_certificado, serie_certificado, "
                           "tipo_ambiente, emailssl, emailtls, smtp, porta, email, senha) VALUES (:caminho, "
                           ":senha_cert, :serie, :ambiente, :ssl, :tls, :smtp, :porta, :email, :senha)"),
            params));
    }
    transaction.commit();
    row.id = id;
}