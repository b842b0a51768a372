#pragma once
// Interfaces of the billing side of the data layer.
#include <QDate>

#include <memory>

// Moves the next due date (empresa.vencimento) of the company whose CNPJ the entity
// holds. All but This return the accessor.
template <class T>
class iDAOVencimentoBoleto {
public:
    virtual ~iDAOVencimentoBoleto() = default;
    // One calendar month (the day kept, or the month's last day) and then three days on.
    virtual iDAOVencimentoBoleto& Update() = 0;
    virtual iDAOVencimentoBoleto& UpdateVencimento() = 0;
    // Sets the due date to the one given.
    virtual iDAOVencimentoBoleto& ReturnsVencimento(const QDate& aDate) = 0;
    virtual T& This() = 0;
};
