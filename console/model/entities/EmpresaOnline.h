/*
 * Holds one customer company's record fields for the accessor that builds it. The entity is filled
 * through chained setters and handed back with eEnd. No setter checks or converts its input, and
 * none relates one field to another: the monthly, annual and joining fees are three independent
 * Money values. Text fields such as ATIVO, TIPOPLANO, UF or CEP keep whatever text they are given.
 */
#pragma once
// One customer company as the company record edits it (table empresa). Setters store
// their value unchecked and return the entity; eEnd returns the accessor that owns it.
// Fees are Money (cents), dates QDate (an unfilled one is stored as NULL).
#include "core/Money.h"
#include "dao/DaoInterfaces.h"

#include <QDate>
#include <QString>

class TEmpresaOnline {
public:
    // Stores only the accessor's address; that accessor must outlive the entity, because eEnd
    // dereferences the pointer with no check.
    explicit TEmpresaOnline(iModelDAOEnity<TEmpresaOnline>& aParent) : FParent(&aParent) {}
    // Copying is deleted, so an entity cannot be duplicated away from the accessor it was built
    // with.
    TEmpresaOnline(const TEmpresaOnline&) = delete;
    TEmpresaOnline& operator=(const TEmpresaOnline&) = delete;

    // CODIGO starts at 0 until a caller sets it.
    TEmpresaOnline& CODIGO(int aValue) { FCODIGO = aValue; return *this; }
    int CODIGO() const { return FCODIGO; }
    TEmpresaOnline& CNPJ(const QString& aValue) { FCNPJ = aValue; return *this; }
    QString CNPJ() const { return FCNPJ; }
    TEmpresaOnline& RAZAO(const QString& aValue) { FRAZAO = aValue; return *this; }
    QString RAZAO() const { return FRAZAO; }
    TEmpresaOnline& ENDERECO(const QString& aValue) { FENDERECO = aValue; return *this; }
    QString ENDERECO() const { return FENDERECO; }
    TEmpresaOnline& CIDADE(const QString& aValue) { FCIDADE = aValue; return *this; }
    QString CIDADE() const { return FCIDADE; }
    TEmpresaOnline& UF(const QString& aValue) { FUF = aValue; return *this; }
    QString UF() const { return FUF; }
    TEmpresaOnline& CEP(const QString& aValue) { FCEP = aValue; return *this; }
    QString CEP() const { return FCEP; }
    TEmpresaOnline& BAIRRO(const QString& aValue) { FBAIRRO = aValue; return *this; }
    QString BAIRRO() const { return FBAIRRO; }
    TEmpresaOnline& EMAIL(const QString& aValue) { FEMAIL = aValue; return *this; }
    QString EMAIL() const { return FEMAIL; }
    TEmpresaOnline& FONE(const QString& aValue) { FFONE = aValue; return *this; }
    QString FONE() const { return FFONE; }
    // A date never set stays a default QDate, which is null; the header treats such a date as
    // unfilled.
    TEmpresaOnline& DT_CADASTRO(const QDate& aValue) { FDT_CADASTRO = aValue; return *this; }
    QDate DT_CADASTRO() const { return FDT_CADASTRO; }
    TEmpresaOnline& VENCIMENTO(const QDate& aValue) { FVENCIMENTO = aValue; return *this; }
    QDate VENCIMENTO() const { return FVENCIMENTO; }
    TEmpresaOnline& FANTASIA(const QString& aValue) { FFANTASIA = aValue; return *this; }
    QString FANTASIA() const { return FFANTASIA; }
    // ATIVO is free text; nothing here limits it to a set of values.
    TEmpresaOnline& ATIVO(const QString& aValue) { FATIVO = aValue; return *this; }
    QString ATIVO() const { return FATIVO; }
    TEmpresaOnline& OBSERVACAO(const QString& aValue) { FOBSERVACAO = aValue; return *this; }
    QString OBSERVACAO() const { return FOBSERVACAO; }
    TEmpresaOnline& NUMERO(const QString& aValue) { FNUMERO = aValue; return *this; }
    QString NUMERO() const { return FNUMERO; }
    TEmpresaOnline& RESPONSAVEL(const QString& aValue) { FRESPONSAVEL = aValue; return *this; }
    QString RESPONSAVEL() const { return FRESPONSAVEL; }
    // The fee setters take Money by value and store it unchanged; a zero fee is kept as zero.
    TEmpresaOnline& VLMENSAL(Money aValue) { FVLMENSAL = aValue; return *this; }
    Money VLMENSAL() const { return FVLMENSAL; }
    TEmpresaOnline& VLANUAL(Money aValue) { FVLANUAL = aValue; return *this; }
    Money VLANUAL() const { return FVLANUAL; }
    TEmpresaOnline& VLADESAO(Money aValue) { FVLADESAO = aValue; return *this; }
    Money VLADESAO() const { return FVLADESAO; }
    // CODIBGE is held as text and stored exactly as passed.
    TEmpresaOnline& CODIBGE(const QString& aValue) { FCODIBGE = aValue; return *this; }
    QString CODIBGE() const { return FCODIBGE; }
    TEmpresaOnline& TIPOPLANO(const QString& aValue) { FTIPOPLANO = aValue; return *this; }
    QString TIPOPLANO() const { return FTIPOPLANO; }
    // Returns the accessor given at construction, so a chain of setters can continue with one of
    // its calls.
    iModelDAOEnity<TEmpresaOnline>& eEnd() const { return *FParent; }

private:
    iModelDAOEnity<TEmpresaOnline>* FParent;  // the owner; not kept alive by the entity
    int FCODIGO = 0;
    QString FCNPJ;
    QString FRAZAO;
    QString FENDERECO;
    QString FCIDADE;
    QString FUF;
    QString FCEP;
    QString FBAIRRO;
    QString FEMAIL;
    QString FFONE;
    QDate FDT_CADASTRO;
    QDate FVENCIMENTO;
    QString FFANTASIA;
    QString FATIVO;
    QString FOBSERVACAO;
    QString FNUMERO;
    QString FRESPONSAVEL;
    Money FVLMENSAL;
    Money FVLANUAL;
    Money FVLADESAO;
    QString FCODIBGE;
    QString FTIPOPLANO;
};
