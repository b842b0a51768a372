#pragma once
// What the main window's start-up learns and its pages read: whether a user is logged
// in, who (reseller CNPJ and access level), the installation's master representative
// and settings, today's date, and which build runs (the pages build and behave by its
// profile). The main window owns it and writes it; pages get a const reference.
#include "core/ConsoleEdition.h"
#include "rules/CompanyList.h"
#include "settings/InstallationSettings.h"

#include <QDate>
#include <QString>

#include <functional>

struct ConsoleSession {
    bool loggedIn = false;
    QString cnpjRepresentante;  // sCNPJRepresentante, digits
    QString nivelUsuario;       // NivelUsuario
    QString usuario;            // the login, named by the calls this console records
    QString masterCnpj;
    InstallationSettings settings;  // Carvomel.ini, read once at start-up
    std::function<QDate()> today = [] { return QDate::currentDate(); };
    const ConsoleEdition* profile = &ConsoleEdition::current();

    const ConsoleEdition& edition() const { return *profile; }
    ResellerScope scope() const { return {cnpjRepresentante, masterCnpj}; }
};
