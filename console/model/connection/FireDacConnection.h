#pragma once
// A Firebird database named in Banco.ini (section BD: Path, IP) in the installation
// folder, through Qt's QIBASE driver, port 3050. User and password are installation
// settings, handed in.
// Construction reads Banco.ini and never connects; the first statement does, and
// raises DbError when it cannot.
#include "connection/ConnectionBase.h"

#include <QSqlDatabase>

class InstallationSettings;

class TModelConnectionsComponentsFireDac : public ConnectionsComponentsBase {
public:
    explicit TModelConnectionsComponentsFireDac(const InstallationSettings& settings);
    ~TModelConnectionsComponentsFireDac() override;
    static ConnectionPtr New(const InstallationSettings& settings);

    QSqlDatabase database() const;

protected:
    QSqlQuery select(const QString& sql, const SqlParams& params) override;
    qint64 exec(const QString& sql, const SqlParams& params) override;

private:
    QSqlQuery run(const QString& sql, const SqlParams& params);
    QString m_name;
};
