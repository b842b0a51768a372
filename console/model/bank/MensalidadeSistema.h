#pragma once
// The bank boleto billing service over our boleto component: configures it from the
// installation settings it is handed ([BoletoBB] of Carvomel.ini), turns the entity into titles,
// registers them with Banco do Brasil, stores them in boletobb, prints them through
// the renderer the window hands in, writes their PDF files under
// boleto/gerados/<dd.mm.yyyy>/ and keeps the open-boleto list of one company (bank
// boletos and EFI charges, 18 columns). Nothing is caught: database, bank and file
// failures reach the caller with their user text.
#include "bank/BoletoComponent.h"
#include "connection/ConnectionInterfaces.h"
#include "entities/MensalidadeSistema.h"
#include "bank/MensalidadeSistemaInterfaces.h"
#include "core/ResellerScope.h"
#include "settings/InstallationSettings.h"

#include <QDateTime>

#include <functional>
#include <memory>

class TDataSource;

// The text of RetornoRegistro.txt for these answers (CR LF line breaks). What the bank
// wrote stays on its own line: its control characters (CR, LF, NUL, ...) become blanks.
QString retornoRegistroText(const std::vector<BoletoWsAnswer>& answers);
// The file's bytes: Windows-1252, the single-byte code page the file has always had ("€"
// is 0x80). A character it lacks is written as its letter without the mark where it has
// one ("ő" as "o"), else as "<U+XXXX>", never as a bare "?".
QByteArray windows1252(const QString& text);

class TModelMensalidadeSistema : public iMensalidadeSistema<TMensalidadeSistema> {
public:
    using Service = iMensalidadeSistema<TMensalidadeSistema>;
    using Clock = std::function<QDateTime()>;

    // connection: MariaDB (list, insert, counter, delete, payment); queryEmpresa: the
    // Firebird database of Banco.ini; qryEmpresaOnline: MariaDB (company read).
    TModelMensalidadeSistema(ConnectionPtr connection, ConnectionPtr queryEmpresa, ConnectionPtr qryEmpresaOnline,
                             InstallationSettings settings);
    ~TModelMensalidadeSistema() override;
    static std::shared_ptr<Service> New(const InstallationSettings& settings);
    static std::shared_ptr<Service> New(ConnectionPtr connection, ConnectionPtr queryEmpresa,
                                        ConnectionPtr qryEmpresaOnline, InstallationSettings settings);

    Service& ConfiguraBoleto() override;
    Service& DataSet(TDataSource& aValue) override;
    Service& Delete() override;
    Service& EnviaBoleto() override;
    Service& EnviarEmail() override { return *this; }
    int GeraNumeroBoleto() override;
    Service& GetBoletoAberto() override;
    Service& GetEmpresaOnline() override;
    QString GetCnpjEmpresa() override;
    Service& InsertBoleto() override;
    Service& InsertBoleto(const std::function<void(iModelConnectionsComponents&)>& alsoStore) override;
    bool storeFoundTitle(const std::function<void(iModelConnectionsComponents&)>& alsoStore) override;
    Service& ImprimeBoleto() override;
    Service& PreencheBoleto() override;
    Service& GerarPDF() override;
    void RetornoBanco() override;
    bool VerificaPagamento() override;
    TMensalidadeSistema& This() override { return *FEntity; }
    Service& ZerarListaBoletos() override;
    Service& Scope(const ResellerScope& aScope) override;

    void setRenderer(std::shared_ptr<BoletoRenderer> renderer) override { FBoleto.setRenderer(std::move(renderer)); }
    bool LastTitleMayBeAtBank() override;
    CallDuration registrationDuration() override;
    void setClock(Clock clock);  // the moment stored with a boleto and in the answers
    BoletoComponent& component() { return FBoleto; }
    int httpCode() const { return FHttpCode; }
    QString qrCode() const { return FQrCode; }
    ConnectionPtr empresaOnline() const { return FQryEmpresaOnline; }
    QString RetornoFalha() override { return FRetornoFalha; }

private:
    // RetornoBanco whose failure is kept in FRetornoFalha rather than raised: the file
    // must not hide what the bank answered.
    void writeRetorno();
    // The text of a failed registration, followed by the return file's failure when
    // the file was not written either: the user is told both.
    QString withRetornoFalha(const QString& message) const;

    InstallationSettings m_settings;
    TDataSource* FDataSource = nullptr;
    std::unique_ptr<TMensalidadeSistema> FEntity;
    ConnectionPtr FConnection;
    ConnectionPtr FQueryEmpresa;
    ConnectionPtr FQryEmpresaOnline;
    BoletoComponent FBoleto;
    int FHttpCode = 0;
    QString FQrCode;
    QString FRetornoFalha;  // why RetornoRegistro.txt was not written by the last EnviaBoleto
    QString FRetornoFalhaDetalhe;  // and the system's words, for the log
    ResellerScope m_scope;  // none until Scope(): no boleto is reached before the login
    Clock m_clock;
};
