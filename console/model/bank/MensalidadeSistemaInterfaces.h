#pragma once
// Interfaces of the billing side of the data layer.
#include "outside/OutsideCalls.h"

#include <QDate>
#include <QString>

#include <functional>
#include <memory>

class iModelConnectionsComponents;

class BoletoRenderer;
class TDataSource;
class ResellerScope;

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

// The bank boleto billing service: registers titles with the bank through the boleto
// component, stores them in boletobb, prints them, writes their PDF files and keeps
// the open-boleto list of one company. Operations without a value return the service.
// Failures raise: the bank's rejection text, HttpError, DbError, Error for files.
template <class T>
class iMensalidadeSistema {
public:
    virtual ~iMensalidadeSistema() = default;
    virtual iMensalidadeSistema& ConfiguraBoleto() = 0;
    virtual iMensalidadeSistema& DataSet(TDataSource& aValue) = 0;
    virtual iMensalidadeSistema& Delete() = 0;
    virtual iMensalidadeSistema& EnviaBoleto() = 0;
    virtual iMensalidadeSistema& EnviarEmail() = 0;
    virtual int GeraNumeroBoleto() = 0;
    virtual iMensalidadeSistema& GetBoletoAberto() = 0;
    virtual iMensalidadeSistema& GetEmpresaOnline() = 0;
    virtual QString GetCnpjEmpresa() = 0;
    virtual iMensalidadeSistema& InsertBoleto() = 0;
    // Stores the row and runs alsoStore on the same connection, in one transaction:
    // what must change with the stored boleto (a company's mark) changes with it or not.
    virtual iMensalidadeSistema& InsertBoleto(const std::function<void(iModelConnectionsComponents&)>& alsoStore) = 0;
    // A registration whose answer was lost, settled by the bank's query of the entity's
    // NUMERODOCUMENTO and CARTEIRA: when the bank holds that very title, of the entity's
    // VALORDOCUMENTO and VENCIMENTO (what was sent), the row is stored as if the answer
    // had come (alsoStore with it, as above) and the title joins the list as registered,
    // to be printed and saved with the others. False when the bank says it has no such
    // title; HttpError when its answer cannot tell; TitleDiffers naming both when the
    // bank describes another number, amount or due date (nothing is stored then).
    virtual bool storeFoundTitle(const std::function<void(iModelConnectionsComponents&)>& alsoStore) = 0;
    virtual iMensalidadeSistema& ImprimeBoleto() = 0;
    virtual iMensalidadeSistema& PreencheBoleto() = 0;
    virtual iMensalidadeSistema& GerarPDF() = 0;
    virtual void RetornoBanco() = 0;
    // Why the last EnviaBoleto could not write RetornoRegistro.txt; empty when it did.
    // The registration's own outcome does not depend on the file.
    virtual QString RetornoFalha() = 0;
    virtual bool VerificaPagamento() = 0;
    virtual T& This() = 0;
    virtual iMensalidadeSistema& ZerarListaBoletos() = 0;
    // Whose boletos the list shows and the delete reaches (the logged-in reseller).
    // Until it is given the service reaches no boleto.
    virtual iMensalidadeSistema& Scope(const ResellerScope& aScope) = 0;
    // What draws the titles: ImprimeBoleto prints through it and GerarPDF writes the
    // files with it (the window hands in the console's slip drawing).
    virtual void setRenderer(std::shared_ptr<BoletoRenderer> renderer) = 0;
    // Whether the bank may hold the last title of the list: its registration was sent
    // and not refused (an answer lost on the way counts). A run gives its number back
    // only when this is false.
    virtual bool LastTitleMayBeAtBank() = 0;
    // How long after its intent a registration may still reach the bank: the time-outs
    // of the requests EnviaBoleto makes and the installation's margin (CallDuration::of).
    virtual CallDuration registrationDuration() = 0;
};
