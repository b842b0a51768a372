#pragma once
// The EFI charges client and its PDF object, as the EFI controller hands them out.
// Implemented by TModelEFIBoleto and TModelEFIBoletoPrint.
#include <QString>

#include <functional>
#include <memory>

class iModelConnectionsComponents;

// Statements that belong with a stored charge row (a batch clearing the company's
// mark): run on the row's connection, in the transaction that inserts the row.
using ChargeStoredWith = std::function<void(iModelConnectionsComponents&)>;

// The PDF of one EFI charge: print hands its https link to the desktop, savePDF
// downloads it into the installation's boleto folder. Both return the object.
class IEFIBoletoPrint {
public:
    virtual ~IEFIBoletoPrint() = default;
    virtual IEFIBoletoPrint& savePDF() = 0;
    virtual IEFIBoletoPrint& print() = 0;
};

// The client of the EFI charges API over one shared charge entity. Every request
// takes a fresh token; failures raise with the user's text.
class iEFIBoleto {
public:
    virtual ~iEFIBoleto() = default;
    // The token as the answer's JSON text, double quotes included.
    virtual QString getToken() = 0;
    virtual QString getBody() = 0;
    virtual iEFIBoleto& charge() = 0;
    // The same charge; alsoStore runs with the insert of its row, all or nothing.
    virtual iEFIBoleto& charge(const ChargeStoredWith& alsoStore) = 0;
    virtual iEFIBoleto& insertCharge() = 0;
    virtual iEFIBoleto& getCharge() = 0;
    virtual iEFIBoleto& paymentCheck(const QString& Status) = 0;
    // Made on the first call and kept.
    virtual std::shared_ptr<IEFIBoletoPrint> print() = 0;
    virtual iEFIBoleto& sendEmail() = 0;
    virtual iEFIBoleto& cancel() = 0;
};
