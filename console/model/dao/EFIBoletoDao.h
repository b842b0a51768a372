#pragma once
// Accessor of table efiboleto over a charge entity it does not own (the EFI
// controller's): Insert writes a new row from the entity, Update records its payment,
// Delete removes the row of its CODIGO without touching the query, Get(int) opens the
// rows of a charge id. Get(int, scope) is the same search limited to the charges of
// companies the reseller owns, for windows that look a charge up from typed input.
#include "connection/ConnectionInterfaces.h"
#include "connection/DbConnection.h"
#include "dao/DaoInterfaces.h"
#include "entities/EFIBoleto.h"
#include "efi/EFIBoletoInterfaces.h"
#include "core/ResellerScope.h"

#include <QDateTime>

#include <functional>

class iModelDAOEFIBoleto : public iModelDAOEnity<TEFIBoleto> {
public:
    using iModelDAOEnity<TEFIBoleto>::Get;
    virtual iModelDAOEFIBoleto& Get(int aNumeroCobranca, const ResellerScope& aScope) = 0;
    using iModelDAOEnity<TEFIBoleto>::Insert;
    // Insert, with alsoStore on the same connection in the same transaction.
    virtual iModelDAOEFIBoleto& Insert(const ChargeStoredWith& alsoStore) = 0;
    // Update, only while the charge's row is still open (not paid, nothing paid on it);
    // whether a row changed. The change from open to paid happens once, so whatever
    // goes with it happens once too.
    virtual bool UpdateIfOpen() = 0;
};

class TModelDAOEFIBoleto : public iModelDAOEFIBoleto {
public:
    using Clock = std::function<QDateTime()>;

    TModelDAOEFIBoleto(ConnectionPtr connection, TEFIBoleto* entity);
    ~TModelDAOEFIBoleto() override;
    // Works on aEntity, which must outlive the accessor.
    static std::shared_ptr<iModelDAOEFIBoleto> New(TEFIBoleto& aEntity, const DbSettings& settings);
    // With an entity of its own, freed with the accessor.
    static std::shared_ptr<iModelDAOEFIBoleto> New(const DbSettings& settings);

    iModelDAOEnity& DataSet(TDataSource& aDataSource) override;
    iModelDAOEnity& Delete() override;
    iModelDAOEnity& Get() override;
    iModelDAOEnity& Get(int aNumeroCobranca) override;
    iModelDAOEnity& Get(const QString&) override { return *this; }
    iModelDAOEFIBoleto& Get(int aNumeroCobranca, const ResellerScope& aScope) override;
    iModelDAOEnity& Insert() override;
    iModelDAOEFIBoleto& Insert(const ChargeStoredWith& alsoStore) override;
    iModelDAOEnity& Update() override;
    bool UpdateIfOpen() override;
    TEFIBoleto& This() override { return *FEntity; }

    // The moment written into dataprocessamento (tests fix it).
    void setClock(Clock clock) { m_clock = std::move(clock); }

private:
    TDataSource* FDataSource = nullptr;
    ConnectionPtr FConnection;
    TEFIBoleto* FEntity;
    std::unique_ptr<TEFIBoleto> m_ownEntity;
    Clock m_clock;
};
