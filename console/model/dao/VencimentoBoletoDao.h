#pragma once
// Moves a company's next due date in table empresa. A CNPJ that matches no company
// moves nothing and reports nothing. Owns its entity and its connection.
#include "connection/ConnectionInterfaces.h"
#include "connection/DbConnection.h"
#include "entities/VencimentoBoleto.h"
#include "bank/MensalidadeSistemaInterfaces.h"

using VencimentoPtr = std::shared_ptr<iDAOVencimentoBoleto<TVencimentoBoleto>>;

class TModelDAOVencimentoBoleto : public iDAOVencimentoBoleto<TVencimentoBoleto> {
public:
    explicit TModelDAOVencimentoBoleto(ConnectionPtr connection);
    static VencimentoPtr New(const DbSettings& settings);

    iDAOVencimentoBoleto& Update() override;
    iDAOVencimentoBoleto& UpdateVencimento() override { return Update(); }
    iDAOVencimentoBoleto& ReturnsVencimento(const QDate& aDate) override;
    TVencimentoBoleto& This() override { return FEntity; }

private:
    ConnectionPtr FConnection;
    TVencimentoBoleto FEntity;
};
