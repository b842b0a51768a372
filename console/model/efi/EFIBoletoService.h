#pragma once
// The EFI charges client over the EFI controller's shared charge entity: requests a
// one-step boleto charge for the payer the entity holds, stores the answer in the
// entity and in efiboleto, and queries, settles, cancels and re-sends charges. Every
// request takes a fresh token. API refusals raise HttpError with the texts the
// windows show; an answer without the expected keys raises before anything changes.
#include "core/DocumentOpener.h"
#include "settings/InstallationSettings.h"
#include "connection/UniDacConnection.h"
#include "dao/ControleVendasDao.h"
#include "dao/EFIBoletoDao.h"
#include "dao/VencimentoBoletoDao.h"
#include "entities/EFIBoleto.h"
#include "efi/EFIBoletoInterfaces.h"
#include "lookups/UtilsInterfaces.h"
#include "lookups/RestRequest.h"

#include "common/HttpClient.h"

#include <nlohmann/json.hpp>

#include <QDateTime>

#include <functional>
#include <memory>
#include <string>

class TModelEFIBoleto : public iEFIBoleto {
public:
    using Clock = std::function<QDateTime()>;

    // Works on aEntity, which must outlive the service. A null opener means the
    // application's (DocumentOpener::applicationOpener) when the PDF is opened. db: the
    // connection of the service's own charge accessor and of its payment checks. A
    // charge's duration is http's time-out and the default margin, the installation's
    // margin when built from its settings.
    TModelEFIBoleto(TEFIBoleto& aEntity, EfiSettings efi, common::HttpSettings http, const DbSettings& db,
                    DocumentOpener* opener = nullptr);
    TModelEFIBoleto(TEFIBoleto& aEntity, const InstallationSettings& settings, DocumentOpener* opener = nullptr);
    static std::shared_ptr<iEFIBoleto> New(TEFIBoleto& aEntity, const InstallationSettings& settings,
                                           DocumentOpener* opener = nullptr);

    QString getToken() override;
    QString getBody() override;
    iEFIBoleto& charge() override;
    iEFIBoleto& charge(const ChargeStoredWith& alsoStore) override;
    iEFIBoleto& charge(const QString& customId, const std::function<void()>& beforeSend,
                       const ChargeStoredWith& alsoStore) override;
    bool storeFoundCharge(const QString& customId, const QDate& from, const QDate& to, const SentFacts& sent,
                          const ChargeStoredWith& alsoStore) override;
    CallDuration chargeDuration() const override { return m_chargeDuration; }
    iEFIBoleto& insertCharge() override;
    iEFIBoleto& getCharge() override;
    iEFIBoleto& paymentCheck(const QString& Status) override;
    std::shared_ptr<IEFIBoletoPrint> print() override;
    iEFIBoleto& sendEmail() override;
    iEFIBoleto& cancel() override;

    // The answer of the last request, a token request included.
    const RestResponse& Response() const { return FResponse; }
    // The moment of the stored charge row and the date of the payment record.
    void setClock(Clock clock);

private:
    // Without a token: the token request itself (Basic authentication). once: a request
    // that charges or cancels, sent at most once (RestRequest::sendsOnce).
    RestResponse send(const std::string& method, const QString& path, const QString* token,
                      const std::string* jsonBody, bool once = false);
    QString bearerToken();
    iEFIBoleto& storeCharge(const ChargeStoredWith& alsoStore);
    // The data of charge chargeId as its own detail gives it (GET /v1/charge/<id>), once
    // it carries customId; HttpError when it cannot be read or is another charge's.
    nlohmann::json chargeDetail(std::int64_t chargeId, const QString& customId);
    // The body of a charge, as getBody gives it.
    std::string chargeBody();
    // The charge of the one-step answer or of the charge list, into the entity and
    // efiboleto; everything read before anything changes. data gives the charge's
    // members by path: text, integer and cents, raising as textAt and the like do.
    template <class Members>
    void storeChargeData(const Members& data, const ChargeStoredWith& alsoStore);

    UtilsPtr Utils;  // declared for the interface's sake; never set or read
    std::shared_ptr<IEFIBoletoPrint> FEFIPrint;
    TEFIBoleto& FEntity;
    RestResponse FResponse;
    // One connection for the charge rows and the payment checks, so a payment is
    // recorded in one transaction.
    std::shared_ptr<TModelConnectionsComponentsUniDac> m_connection;
    std::shared_ptr<TModelDAOEFIBoleto> FDAO;
    VencimentoPtr FDAOVencimento;
    DAOPtr<TControleVendas> FDAOControleVendas;
    nlohmann::json joData = nlohmann::json::object();

    EfiSettings m_efi;
    common::HttpClient m_client;
    DocumentOpener* m_opener;
    Clock m_clock;
    QString m_customId;  // sent in the next body's metadata when set
    CallDuration m_chargeDuration;
};
