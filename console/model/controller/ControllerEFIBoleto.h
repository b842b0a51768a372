#pragma once
// The EFI controller: one charge entity, created with the controller, and the
// accessor and client made over it on first use. The accessor and the client work on
// the entity without owning it, so each one handed out also keeps the entity alive:
// a caller that holds either beyond the controller never reaches a freed entity.
#include "controller/ControllerEFIBoletoInterfaces.h"
#include "settings/InstallationSettings.h"

class TControllerEFIBoleto : public iControllerEFIBoleto {
public:
    explicit TControllerEFIBoleto(InstallationSettings settings);
    static ControllerEFIBoletoPtr New(InstallationSettings settings);

    std::shared_ptr<iModelDAOEFIBoleto> DAO() override;
    std::shared_ptr<iEFIBoleto> Services() override;
    TEFIBoleto& Entity() override { return *FEntity; }
    PostalCodeLookup& PostalCodes() override { return m_postalCodes; }

private:
    InstallationSettings m_settings;
    std::shared_ptr<TEFIBoleto> FEntity;
    PostalCodeLookup m_postalCodes;
    std::shared_ptr<iEFIBoleto> FServices;
    std::shared_ptr<iModelDAOEFIBoleto> FDAO;
};
