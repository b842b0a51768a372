#pragma once
// The three objects of an EFI charge around one shared charge entity: what is set
// through one of them is what the others read.
#include "dao/EFIBoletoDao.h"
#include "efi/EFIBoletoInterfaces.h"
#include "entities/EFIBoleto.h"
#include "lookups/PostalCodeLookup.h"

#include <memory>

class iControllerEFIBoleto {
public:
    virtual ~iControllerEFIBoleto() = default;

    // The charge accessor over Entity(), made on first use and kept.
    virtual std::shared_ptr<iModelDAOEFIBoleto> DAO() = 0;
    // The EFI charges client over Entity(), made on first use and kept.
    virtual std::shared_ptr<iEFIBoleto> Services() = 0;
    virtual TEFIBoleto& Entity() = 0;
    // Where the payer's postal code is looked up when the entity is filled.
    virtual PostalCodeLookup& PostalCodes() = 0;
};

using ControllerEFIBoletoPtr = std::shared_ptr<iControllerEFIBoleto>;
