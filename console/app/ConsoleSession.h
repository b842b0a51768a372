#pragma once
// What the main window's start-up learns and its pages read: whether a user is logged
// in, who (reseller CNPJ and access level), the installation's master representative
// and settings, and today's date. The main window owns it and writes it; pages get a
// const reference.
#include "rules/CompanyList.h"
#include "settings/InstallationSettings.h"

#include <QDate>
#include <QString>

#include <functional>

struct ConsoleSession {
    bool loggedIn = false;
    QString cnpjRepresentante;  // sCNPJRepresentante, digits
    QString nivelUsuario;       // NivelUsuario
    QString masterCnpj;
    InstallationSettings settings;  // Carvomel.ini, read once at start-up
    std::function<QDate()> today = [] { return QDate::currentDate(); };

    ResellerScope scope() const { return {cnpjRepresentante, masterCnpj}; }
};
