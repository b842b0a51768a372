#pragma once
// Config_Mysql.ini: the console's own database settings beside the executable, section
// BD. A missing key reads as the empty text. SENHA is stored protected; a plain SENHA of
// an older installation is still read and is written back protected. Throws Error when
// the file cannot be read or written, or a protected SENHA does not decrypt.
#include "connection/DbConnection.h"

#include <QString>

struct ConfigMysql {
    QString servidor;
    QString database;
    QString usuario;
    QString senha;  // always the plain password in memory
    // Not among the file's historical keys: a server on another port than the
    // connection's 3306 needs it. Absent or invalid means 3306.
    int porta = 3306;

    bool operator==(const ConfigMysql&) const = default;
};

namespace ConfigMysqlFile {

inline constexpr const char* fileName = "Config_Mysql.ini";

// The full path of Config_Mysql.ini in folder (the window's `arquivo`).
QString pathIn(const QString& folder);

bool exists(const QString& path);
ConfigMysql read(const QString& path);
// Creates the file when missing and keeps every other line of an existing one.
void write(const QString& path, const ConfigMysql& config);

// The connection's settings: the four values over the connection's design settings.
DbSettings toDbSettings(const ConfigMysql& config);

} // namespace ConfigMysqlFile
