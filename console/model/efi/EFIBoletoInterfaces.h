#pragma once
// The EFI charges client and its PDF object, as the EFI controller hands them out.
// Implemented by TModelEFIBoleto and TModelEFIBoletoPrint.
#include "core/Errors.h"
#include "outside/OutsideCalls.h"

#include <QDate>
#include <QString>

#include <functional>
#include <memory>

class iModelConnectionsComponents;

// Statements that belong with a stored charge row (a batch clearing the company's
// mark): run on the row's connection, in the transaction that inserts the row.
using ChargeStoredWith = std::function<void(iModelConnectionsComponents&)>;

// EFI answered a charge with a refusal (a 4xx status): no charge was made.
class ChargeRefused : public HttpError {
public:
    using HttpError::HttpError;
};

// EFI made the charge, but its row could not be stored (an unreadable answer, the
// database): the charge exists at EFI and only its lookup can bring it in.
class ChargeNotStored : public Error {
public:
    using Error::Error;
};

// EFI holds a charge under our reference, but not as it was sent (another amount, due
// date or payer), or more than one: nothing was stored; the message names both sides.
class ChargeDiffers : public Error {
public:
    using Error::Error;
};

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
    // The same charge carrying our reference in metadata.custom_id; beforeSend runs when
    // the token and the body are ready, right before the charge is posted (the intent
    // is recorded there). Throws ChargeRefused when EFI refused it, ChargeNotStored when
    // it was made and not stored, a ClaimLost that alsoStore raised (another console
    // recorded the charge first) as it came, RequestNotSent when the charge provably
    // never left, HttpError when its outcome is unknown.
    virtual iEFIBoleto& charge(const QString& customId, const std::function<void()>& beforeSend,
                               const ChargeStoredWith& alsoStore) = 0;
    // Looks the charge of our reference up in EFI's charge list (created between from
    // and to), by the reference alone, every page read; when found and as sent (its
    // total, due date and payer; what sent holds), the entity and efiboleto take it as
    // if its answer had come, alsoStore with the row. False when no page has it;
    // ChargeDiffers when it differs from what was sent, or EFI holds two; HttpError
    // when the list cannot be read or is not as the API writes it.
    virtual bool storeFoundCharge(const QString& customId, const QDate& from, const QDate& to, const SentFacts& sent,
                                  const ChargeStoredWith& alsoStore) = 0;
    // How long after its intent a charge may still reach EFI: the charge request's
    // time-out and the installation's margin (CallDuration::of).
    virtual CallDuration chargeDuration() const = 0;
    virtual iEFIBoleto& insertCharge() = 0;
    virtual iEFIBoleto& getCharge() = 0;
    virtual iEFIBoleto& paymentCheck(const QString& Status) = 0;
    // Made on the first call and kept.
    virtual std::shared_ptr<IEFIBoletoPrint> print() = 0;
    virtual iEFIBoleto& sendEmail() = 0;
    virtual iEFIBoleto& cancel() = 0;
};
