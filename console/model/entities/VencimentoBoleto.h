#pragma once
// The company whose next due date moves, by its CNPJ (compared exactly as stored).
#include "bank/MensalidadeSistemaInterfaces.h"

#include <QString>

class TVencimentoBoleto {
public:
    explicit TVencimentoBoleto(iDAOVencimentoBoleto<TVencimentoBoleto>& aParent) : FParent(&aParent) {}
    TVencimentoBoleto(const TVencimentoBoleto&) = delete;
    TVencimentoBoleto& operator=(const TVencimentoBoleto&) = delete;

    TVencimentoBoleto& CNPJ(const QString& aValue) { FCNPJ = aValue; return *this; }
    QString CNPJ() const { return FCNPJ; }
    iDAOVencimentoBoleto<TVencimentoBoleto>& eEnd() const { return *FParent; }

private:
    iDAOVencimentoBoleto<TVencimentoBoleto>* FParent;  // the owner; not kept alive by the entity
    QString FCNPJ;
};
