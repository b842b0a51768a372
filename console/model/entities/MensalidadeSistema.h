#pragma once
// One bank boleto and its payer, as the billing service registers, stores and prints
// it. Setters return the entity so the window can fill it in one chain; eEnd goes
// back to the owning service. The service is held weakly: the entity never keeps it
// alive, and eEnd raises when it has gone.
#include "core/Money.h"

#include <QDate>
#include <QString>

#include <memory>

template <class T>
class iMensalidadeSistema;

class TMensalidadeSistema;

class TMensalidadeSistema {
public:
    using Service = iMensalidadeSistema<TMensalidadeSistema>;

    explicit TMensalidadeSistema(std::weak_ptr<Service> aParent = {}) : FParent(std::move(aParent)) {}
    static std::unique_ptr<TMensalidadeSistema> Create(std::weak_ptr<Service> aParent)
    {
        return std::make_unique<TMensalidadeSistema>(std::move(aParent));
    }
    void setParent(std::weak_ptr<Service> aParent) { FParent = std::move(aParent); }

    // The owning service; Error when it no longer exists.
    Service& eEnd();

    TMensalidadeSistema& CODIGO(int aValue) { FCODIGO = aValue; return *this; }
    int CODIGO() const { return FCODIGO; }
    TMensalidadeSistema& NUMERODOCUMENTO(const QString& aValue) { FNUMERODOCUMENTO = aValue; return *this; }
    QString NUMERODOCUMENTO() const { return FNUMERODOCUMENTO; }
    TMensalidadeSistema& NOSSONUMERO(const QString& aValue) { FNOSSONUMERO = aValue; return *this; }
    QString NOSSONUMERO() const { return FNOSSONUMERO; }
    TMensalidadeSistema& DATAPROCESSAMENTO(const QDate& aValue) { FDATAPROCESSAMENTO = aValue; return *this; }
    QDate DATAPROCESSAMENTO() const { return FDATAPROCESSAMENTO; }
    TMensalidadeSistema& DATADOCUMENTO(const QDate& aValue) { FDATADOCUMENTO = aValue; return *this; }
    QDate DATADOCUMENTO() const { return FDATADOCUMENTO; }
    TMensalidadeSistema& VENCIMENTO(const QDate& aValue) { FVENCIMENTO = aValue; return *this; }
    QDate VENCIMENTO() const { return FVENCIMENTO; }
    TMensalidadeSistema& VALORDOCUMENTO(Money aValue) { FVALORDOCUMENTO = aValue; return *this; }
    Money VALORDOCUMENTO() const { return FVALORDOCUMENTO; }
    TMensalidadeSistema& ESPECIEDOC(const QString& aValue) { FESPECIEDOC = aValue; return *this; }
    QString ESPECIEDOC() const { return FESPECIEDOC; }
    TMensalidadeSistema& ESPECIEMOD(const QString& aValue) { FESPECIEMOD = aValue; return *this; }
    QString ESPECIEMOD() const { return FESPECIEMOD; }
    TMensalidadeSistema& CARTEIRA(const QString& aValue) { FCARTEIRA = aValue; return *this; }
    QString CARTEIRA() const { return FCARTEIRA; }
    TMensalidadeSistema& QRCODEENV(const QString& aValue) { FQRCODEENV = aValue; return *this; }
    QString QRCODEENV() const { return FQRCODEENV; }
    TMensalidadeSistema& VALORPAGO(Money aValue) { FVALORPAGO = aValue; return *this; }
    Money VALORPAGO() const { return FVALORPAGO; }
    // Setting the CNPJ forgets the company code: a code left from another company
    // would hide every boleto of this one.
    TMensalidadeSistema& ID_CNPJ(const QString& aValue) { FID_CNPJ = aValue; FID_EMPRESA = 0; return *this; }
    QString ID_CNPJ() const { return FID_CNPJ; }
    // The company whose open boletos GetBoletoAberto lists, when several hold the CNPJ;
    // 0 (or a company that does not hold the CNPJ) lists every boleto of the CNPJ, each
    // under the company it belongs to.
    TMensalidadeSistema& ID_EMPRESA(int aValue) { FID_EMPRESA = aValue; return *this; }
    int ID_EMPRESA() const { return FID_EMPRESA; }
    TMensalidadeSistema& ENDERECO(const QString& aValue) { FENDERECO = aValue; return *this; }
    QString ENDERECO() const { return FENDERECO; }
    TMensalidadeSistema& NUMERO(const QString& aValue) { FNUMERO = aValue; return *this; }
    QString NUMERO() const { return FNUMERO; }
    TMensalidadeSistema& RAZAO(const QString& aValue) { FRAZAO = aValue; return *this; }
    QString RAZAO() const { return FRAZAO; }
    TMensalidadeSistema& BAIRRO(const QString& aValue) { FBAIRRO = aValue; return *this; }
    QString BAIRRO() const { return FBAIRRO; }
    TMensalidadeSistema& CIDADE(const QString& aValue) { FCIDADE = aValue; return *this; }
    QString CIDADE() const { return FCIDADE; }
    TMensalidadeSistema& UF(const QString& aValue) { FUF = aValue; return *this; }
    QString UF() const { return FUF; }
    TMensalidadeSistema& CEP(const QString& aValue) { FCEP = aValue; return *this; }
    QString CEP() const { return FCEP; }
    TMensalidadeSistema& COMPLEMENTO(const QString& aValue) { FCOMPLEMENTO = aValue; return *this; }
    QString COMPLEMENTO() const { return FCOMPLEMENTO; }
    TMensalidadeSistema& EMAILCLIENTE(const QString& aValue) { FEMAILCLIENTE = aValue; return *this; }
    QString EMAILCLIENTE() const { return FEMAILCLIENTE; }
    TMensalidadeSistema& BANCO(const QString& aValue) { FBANCO = aValue; return *this; }
    QString BANCO() const { return FBANCO; }
    TMensalidadeSistema& HOST(const QString& aValue) { FHOST = aValue; return *this; }
    QString HOST() const { return FHOST; }
    TMensalidadeSistema& PORT(const QString& aValue) { FPORT = aValue; return *this; }
    QString PORT() const { return FPORT; }
    TMensalidadeSistema& FROM(const QString& aValue) { FFROM = aValue; return *this; }
    QString FROM() const { return FFROM; }
    TMensalidadeSistema& FROMNAME(const QString& aValue) { FFROMNAME = aValue; return *this; }
    QString FROMNAME() const { return FFROMNAME; }
    TMensalidadeSistema& USERNAME(const QString& aValue) { FUSERNAME = aValue; return *this; }
    QString USERNAME() const { return FUSERNAME; }
    // The mail account's password is held protected, like every local secret.
    TMensalidadeSistema& PASSWORD(const QString& aValue);
    QString PASSWORD() const;

private:
    std::weak_ptr<Service> FParent;
    int FCODIGO = 0;
    QString FNUMERODOCUMENTO;
    QString FNOSSONUMERO;
    QDate FDATAPROCESSAMENTO;
    QDate FDATADOCUMENTO;
    QDate FVENCIMENTO;
    Money FVALORDOCUMENTO;
    QString FESPECIEDOC;
    QString FESPECIEMOD;
    QString FCARTEIRA;
    QString FQRCODEENV;
    Money FVALORPAGO;
    QString FID_CNPJ;
    int FID_EMPRESA = 0;
    QString FENDERECO;
    QString FNUMERO;
    QString FRAZAO;
    QString FBAIRRO;
    QString FCIDADE;
    QString FUF;
    QString FCEP;
    QString FCOMPLEMENTO;
    QString FEMAILCLIENTE;
    QString FBANCO;
    QString FHOST;
    QString FPORT;
    QString FFROM;
    QString FFROMNAME;
    QString FUSERNAME;
    QString FPASSWORD;  // protected form
};
