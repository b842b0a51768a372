#pragma once
// An installation folder for one test: a fresh folder whose Carvomel.ini holds the
// test schema's connection and the fake services' addresses; settings() reads it as
// the program's start-up does, for the objects that are handed the settings.
#include "DbTest.h"
#include "TempDir.h"
#include "settings/InstallationSettings.h"

#include <map>
#include <string>

class ModelTestHome {
public:
    // Extra "Section/Key" -> value lines on top of the database section.
    explicit ModelTestHome(const std::map<std::string, std::string>& extra = {})
    {
        const DbSettings db = DbTest::settings();
        std::map<std::string, std::map<std::string, std::string>> sections;
        sections["Database"] = {{"Server", db.host.toStdString()},
                                {"Port", std::to_string(db.port)},
                                {"Schema", db.database.toStdString()},
                                {"User", db.user.toStdString()},
                                {"Password", db.password.toStdString()},
                                {"Socket", db.socket.toStdString()}};
        sections["Http"] = {{"ConnectTimeoutMs", "2000"}, {"TimeoutMs", "3000"}};
        for (const auto& [path, value] : extra) {
            const auto slash = path.find('/');
            sections[path.substr(0, slash)][path.substr(slash + 1)] = value;
        }
        std::string text;
        for (const auto& [section, keys] : sections) {
            text += "[" + section + "]\n";
            for (const auto& [key, value] : keys)
                text += key + "=" + value + "\n";
        }
        m_dir.write("Carvomel.ini", text);
    }
    ModelTestHome(const ModelTestHome&) = delete;
    ModelTestHome& operator=(const ModelTestHome&) = delete;

    const testsupport::TempDir& dir() const { return m_dir; }
    // Carvomel.ini as it stands now.
    InstallationSettings settings() const
    {
        return InstallationSettings::loadFile(QString::fromStdString(m_dir.file("Carvomel.ini")));
    }

private:
    testsupport::TempDir m_dir;
};
