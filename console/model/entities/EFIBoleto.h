#pragma once
// One charge of the EFI charges API and its payer (the inherited person fields). The
// charge setters store their value unchecked and return the charge; a chain that goes
// on to a person setter goes on as TPessoa, so set the charge fields first.
//
// TOTAL is the charge's amount as Money in both phases: what the window asks to bill
// (the company's monthly fee) and what the API's answer holds; the EFI client sends
// TOTAL().cents(). VENCIMENTO is text: dd/mm/yyyy when a charge is requested, the
// API's "YYYY-MM-DD" after its answer.
#include "entities/Pessoa.h"
#include "core/Money.h"

#include <QString>

class TEFIBoleto : public TPessoa {
public:
    TEFIBoleto() = default;

    TEFIBoleto& CODIGO(int aValue) { FCODIGO = aValue; return *this; }
    int CODIGO() const { return FCODIGO; }
    TEFIBoleto& CODIGO_BARRAS(const QString& aValue) { FCODIGO_BARRAS = aValue; return *this; }
    QString CODIGO_BARRAS() const { return FCODIGO_BARRAS; }
    TEFIBoleto& QRCODE(const QString& aValue) { FQRCODE = aValue; return *this; }
    QString QRCODE() const { return FQRCODE; }
    TEFIBoleto& QRCODE_IMG(const QString& aValue) { FQRCODE_IMG = aValue; return *this; }
    QString QRCODE_IMG() const { return FQRCODE_IMG; }
    TEFIBoleto& LINK(const QString& aValue) { FLINK = aValue; return *this; }
    QString LINK() const { return FLINK; }
    TEFIBoleto& PDF(const QString& aValue) { FPDF = aValue; return *this; }
    QString PDF() const { return FPDF; }
    TEFIBoleto& MENSAGEM(const QString& aValue) { FMENSAGEM = aValue; return *this; }
    QString MENSAGEM() const { return FMENSAGEM; }
    TEFIBoleto& VENCIMENTO(const QString& aValue) { FVENCIMENTO = aValue; return *this; }
    QString VENCIMENTO() const { return FVENCIMENTO; }
    TEFIBoleto& NUMERO_COBRANCA(int aValue) { FNUMERO_COBRANCA = aValue; return *this; }
    int NUMERO_COBRANCA() const { return FNUMERO_COBRANCA; }
    TEFIBoleto& STATUS(const QString& aValue) { FSTATUS = aValue; return *this; }
    QString STATUS() const { return FSTATUS; }
    TEFIBoleto& TOTAL(Money aValue) { FTOTAL = aValue; return *this; }
    Money TOTAL() const { return FTOTAL; }
    TEFIBoleto& DATADOCUMENTO(const QString& aValue) { FDATADOCUMENTO = aValue; return *this; }
    QString DATADOCUMENTO() const { return FDATADOCUMENTO; }
    TEFIBoleto& BANCO(const QString& aValue) { FBANCO = aValue; return *this; }
    QString BANCO() const { return FBANCO; }
    TEFIBoleto& TIPOBOLETO(const QString& aValue) { FTIPOBOLETO = aValue; return *this; }
    QString TIPOBOLETO() const { return FTIPOBOLETO; }
    TEFIBoleto& FK_EMPRESA(int aValue) { FFK_EMPRESA = aValue; return *this; }
    int FK_EMPRESA() const { return FFK_EMPRESA; }

private:
    int FCODIGO = 0;
    QString FCODIGO_BARRAS;
    QString FQRCODE;
    QString FQRCODE_IMG;
    QString FLINK;
    QString FPDF;
    QString FMENSAGEM;
    QString FVENCIMENTO;
    int FNUMERO_COBRANCA = 0;
    QString FSTATUS;
    Money FTOTAL;
    QString FDATADOCUMENTO;
    QString FBANCO;
    QString FTIPOBOLETO;
    int FFK_EMPRESA = 0;
};
