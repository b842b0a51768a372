/*
 * Loads and stores the console's database settings in section BD of an INI file, and turns them
 * into connection settings. read and write both go through common::IniFile and convert its errors
 * with throwConsoleError. The password passes through unprotectSecret on reading and protectSecret
 * on writing, so only memory holds it plain.
 */
#include "settings/ConfigMysql.h"

#include "common/IniFile.h"
#include "common/SecretProtection.h"

#include <QDir>
#include <QFileInfo>

namespace {

constexpr const char* section = "BD";

QString text(const common::IniFile& ini, const char* key)
{
    return QString::fromStdString(ini.value(section, key));
}

} // namespace

namespace ConfigMysqlFile {

QString pathIn(const QString& folder)
{
    return QDir(folder).filePath(QString::fromLatin1(fileName));
}

bool exists(const QString& path)
{
    return QFileInfo(path).isFile();
}

ConfigMysql read(const QString& path)
{
    try {
        // Every key is read through text(), which gives the empty text for a missing key.
        const auto ini = common::IniFile::load(path.toStdString());
        ConfigMysql config;
        config.servidor = text(ini, "SERVIDOR");
        config.database = text(ini, "DATABASE");
        config.usuario = text(ini, "USUARIO");
        config.senha = QString::fromStdString(common::unprotectSecret(ini.value(section, "SENHA")));
        bool ok = false;
        // An unparsable, zero or out-of-range PORTA keeps the struct's default: "70000" or "" both
        // leave 3306.
        const int porta = text(ini, "PORTA").toInt(&ok);
        if (ok && porta > 0 && porta < 65536)
            config.porta = porta;
        return config;
    } catch (const common::Error& e) {
        throwConsoleError(e);
    }
}

void write(const QString& path, const ConfigMysql& config)
{
    try {
        // The existing file is loaded first so that only the BD keys set below are replaced.
        auto ini = common::IniFile::load(path.toStdString());
        ini.setValue(section, "SERVIDOR", config.servidor.toStdString());
        ini.setValue(section, "DATABASE", config.database.toStdString());
        ini.setValue(section, "SENHA", common::protectSecret(config.senha.toStdString()));
        ini.setValue(section, "USUARIO", config.usuario.toStdString());
        // PORTA is added only for a port other than 3306, so a file without the key stays without
        // it; once the key exists it is updated, e.g. back to "3306".
        if (config.porta != 3306 || ini.find(section, "PORTA"))
            ini.setValue(section, "PORTA", std::to_string(config.porta));
        ini.save(path.toStdString());
    } catch (const common::Error& e) {
        throwConsoleError(e);
    }
}

DbSettings toDbSettings(const ConfigMysql& config)
{
    DbSettings settings;
    settings.host = config.servidor;
    settings.port = config.porta;
    settings.database = config.database;
    settings.user = config.usuario;
    settings.password = config.senha;
    return settings;
}

} // namespace ConfigMysqlFile
