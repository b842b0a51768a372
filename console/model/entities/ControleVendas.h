/*
 * Holds one payment record's fields for the accessor that builds it. Each setter stores its value
 * as given and returns the entity, so a caller can fill it in one chain and then call eEnd to go
 * back to that accessor.
 */
#pragma once
// One payment record (table ControleVendas). CODIGO is carried for callers; no
// statement reads or writes it.
#include "core/Money.h"
#include "dao/DaoInterfaces.h"


#include <QDate>
#include <QString>

class TControleVendas {
public:
    // Only the owner's address is kept, so the accessor must outlive the entity; eEnd dereferences
    // it without a check.
    explicit TControleVendas(iModelDAOEnity<TControleVendas>& aParent) : FParent(&aParent) {}
    // Copies are refused, so each entity stays one object bound to the accessor it was built with.
    TControleVendas(const TControleVendas&) = delete;
    TControleVendas& operator=(const TControleVendas&) = delete;

    TControleVendas& CODIGO(int aValue) { FCODIGO = aValue; return *this; }
    int CODIGO() const { return FCODIGO; }
    TControleVendas& CNPJCLIENTE(const QString& aValue) { FCNPJCLIENTE = aValue; return *this; }
    QString CNPJCLIENTE() const { return FCNPJCLIENTE; }
    // Until set, the date is a default QDate, which is null.
    TControleVendas& DATASITUACAO(const QDate& aValue) { FDATASITUACAO = aValue; return *this; }
    QDate DATASITUACAO() const { return FDATASITUACAO; }
    TControleVendas& FORMAPAGAMENTO(const QString& aValue) { FFORMAPAGAMENTO = aValue; return *this; }
    QString FORMAPAGAMENTO() const { return FFORMAPAGAMENTO; }
    TControleVendas& NUMEROBOLETO(const QString& aValue) { FNUMEROBOLETO = aValue; return *this; }
    QString NUMEROBOLETO() const { return FNUMEROBOLETO; }
    TControleVendas& RAZAO(const QString& aValue) { FRAZAO = aValue; return *this; }
    QString RAZAO() const { return FRAZAO; }
    TControleVendas& VALORMES(Money aValue) { FVALORMES = aValue; return *this; }
    Money VALORMES() const { return FVALORMES; }
    // Returns the accessor given at construction, so a chain of setters can end in one of its
    // calls.
    iModelDAOEnity<TControleVendas>& eEnd() const { return *FParent; }


private:
    iModelDAOEnity<TControleVendas>* FParent;  // the owner; not kept alive by the entity
    int FCODIGO = 0;
    QString FCNPJCLIENTE;
    QDate FDATASITUACAO;
    QString FFORMAPAGAMENTO;
    QString FNUMEROBOLETO;
    QString FRAZAO;
    Money FVALORMES;
};
