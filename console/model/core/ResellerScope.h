#pragma once
// Whose rows a window may reach: the logged-in reseller's CNPJ and the master
// representative's (an installation setting). The master reaches every row; any other
// reseller only the companies whose cnpj_representante equals its CNPJ.
#include <QString>

struct ResellerScope {
    QString resellerCnpj;
    QString masterCnpj;

    bool reachesEverything() const { return !masterCnpj.isEmpty() && resellerCnpj == masterCnpj; }
};
