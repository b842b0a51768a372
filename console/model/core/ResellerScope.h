#pragma once
// Whose rows a user may reach: the logged-in reseller's CNPJ and the master
// representative's (an installation setting). The master reaches every row; any other
// reseller only rows whose cnpj_representante equals its CNPJ. A scope that was never
// set (no reseller) reaches no row at all, so a list read before the login, or by a
// service nobody scoped, shows nothing rather than everything.
//
// Boletos and charges name their company only by CNPJ (fk_cnpj), and a CNPJ is not
// unique in empresa. A reseller reaches a boleto when a company of its own holds that
// CNPJ and no company of anyone else does (a company without a reseller counts as
// someone else's): a CNPJ that two resellers share, old data included, opens its
// boletos to the master only, never to either reseller.
#include "connection/DbConnection.h"

#include <QString>

class ResellerScope {
public:
    ResellerScope() = default;
    ResellerScope(QString resellerCnpj, QString masterCnpj)
        : m_reseller(std::move(resellerCnpj)), m_master(std::move(masterCnpj)) {}

    const QString& resellerCnpj() const { return m_reseller; }
    const QString& masterCnpj() const { return m_master; }
    bool isSet() const { return !m_reseller.isEmpty(); }
    // The master representative (never when no master CNPJ is configured).
    bool isMaster() const { return isSet() && m_reseller == m_master; }

    // The condition on column: none for the master (TRUE), FALSE while no scope is set,
    // otherwise column = :representante. Bind it with bind().
    QString condition(const QString& column = QStringLiteral("cnpj_representante")) const;
    // Adds :representante when condition() uses it and params lack it.
    void bind(SqlParams& params) const;
    bool bindsReseller() const { return isSet() && !isMaster(); }
    // sql += " AND " + condition(column), and its parameter.
    void restrict(QString& sql, SqlParams& params, const QString& column = QStringLiteral("cnpj_representante")) const;

    // The condition that the boleto whose company CNPJ is in fkCnpjColumn is reached
    // (see above): TRUE for the master, FALSE while no scope is set. Bind it with bind().
    QString boletoCondition(const QString& fkCnpjColumn) const;
    // sql += " AND " + boletoCondition(fkCnpjColumn), and its parameter.
    void restrictBoletos(QString& sql, SqlParams& params, const QString& fkCnpjColumn) const;

    static QString parameterName() { return QStringLiteral(":representante"); }

private:
    QString m_reseller;
    QString m_master;
};
