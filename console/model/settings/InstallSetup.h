#pragma once
// The set-up run of `carvomel --setup`: writes Config_Mysql.ini (SENHA protected) and
// the data layer's settings into Carvomel.ini, and gives the master representative an
// administrator on the first run. There is no built-in password: it comes from the
// caller or is generated. Throws Error.
#include "settings/ConfigMysql.h"

#include <QString>

struct SetupRequest {
    ConfigMysql database;      // server, port, schema, user and password
    QString masterCnpj;        // empty: keep the installation's, else the default below
    QString adminPassword;     // empty: a generated one
    QString socket;            // optional local socket for the data layer
};

struct SetupResult {
    QString masterCnpj;
    bool administratorCreated = false;
    QString generatedPassword;  // set only when the password was generated
};

namespace InstallSetup {

// Used only when neither the request nor Carvomel.ini names the master representative.
inline constexpr const char* defaultMasterCnpj = "00000000000000";
inline constexpr const char* administratorLogin = "admin";

// Writes both files in folder and creates the administrator when the master
// representative has no user yet.
SetupResult run(const QString& folder, const SetupRequest& request);

// The master representative's administrator, unless it already has users. Returns
// whether a row was written.
bool ensureAdministrator(DbConnection& db, const QString& masterCnpj, const QString& password);

// 20 characters from an alphabet without look-alikes, from the system's secure source.
QString generatePassword();

} // namespace InstallSetup
