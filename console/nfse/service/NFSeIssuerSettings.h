#pragma once
// The issuer's row of table certificado: the signing certificate, the NFS-e
// environment and the mail server of the NFS-e mail. The table holds one row; the
// settings window edits the first one and inserts it when the table is empty.
//
// The two passwords are stored protected under the installation's key ([NFSe]
// CertificadoKey of Carvomel.ini, itself protected with the user's key): every
// console on the database has the same key, and the key never stands in the
// database. A plain password found in an older row is read unchanged and stored
// protected on the next save. Throws DbError, and Error when the key is missing or
// does not open a stored password.
#include "connection/DbConnection.h"
#include "settings/InstallationSettings.h"

#include <QString>

#include <optional>

struct CertificadoRow {
    std::optional<int> id;           // none until the row is stored
    QString caminho_certificado;
    QString senha_certificado;       // plain text while edited
    QString serie_certificado;
    std::optional<int> tipo_ambiente;  // 0 homologation, 1 production; other values kept as found
    bool emailssl = false;           // "S" / "N"
    bool emailtls = false;
    QString smtp;
    std::optional<int> porta;
    QString email;
    QString senha;                   // plain text while edited
    bool operator==(const CertificadoRow&) const = default;
};

// The shared key of the issuer passwords.
class CertificadoSecrets {
public:
    // keyText: the base64 text of 32 bytes; empty when the installation has none yet.
    explicit CertificadoSecrets(QString keyText) : m_key(std::move(keyText)) {}
    // The key of [NFSe] CertificadoKey.
    static CertificadoSecrets fromSettings(const InstallationSettings& settings);
    // The installation's key, made and written to Carvomel.ini (protected) when it has
    // none, so that the first save of a new installation works; a key found in plain
    // text is written back protected.
    static CertificadoSecrets fromSettingsCreatingKey(const QString& iniPath);

    // Empty stays empty; anything else gets the protected form.
    QString protect(const QString& plain) const;
    // A plain value is returned unchanged; a protected one needs the key.
    QString reveal(const QString& stored) const;

private:
    QString m_key;
};

class IssuerSettings {
public:
    explicit IssuerSettings(DbConnection& db) : m_db(db) {}

    // The first row with both passwords revealed; an empty row (no id) when the table
    // is empty.
    CertificadoRow load(const CertificadoSecrets& secrets);
    // Updates the row of row.id, or inserts the first row and sets row.id.
    void save(CertificadoRow& row, const CertificadoSecrets& secrets);

private:
    DbConnection& m_db;
};
