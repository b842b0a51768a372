/*
 * Each accessor gives madeOnFirstUse a lambda that builds its object from m_settings. The field
 * keeps the result, so every later call returns the same pointer. Most objects get only the
 * database settings. EmpresaOnline also gets the edition, and MensalidadeSistema and BoletoEFI get
 * the whole settings.
 */
#include "controller/Controller.h"

#include "controller/ControllerEFIBoleto.h"
#include "dao/ControleVendasDao.h"
#include "dao/EmpresaOnlineDao.h"
#include "dao/VencimentoBoletoDao.h"
#include "bank/MensalidadeSistema.h"
#include "lookups/Utils.h"

ControllerPtr TController::New(InstallationSettings settings)
{
    return std::make_shared<TController>(std::move(settings));
}

MensalidadeSistemaPtr TController::MensalidadeSistema()
{
    return madeOnFirstUse(FMensalidadeSistema, [this] { return TModelMensalidadeSistema::New(m_settings); });
}

DAOPtr<TControleVendas> TController::ControleVendas()
{
    return madeOnFirstUse(FControleVendas, [this] { return TModelControleVendas::New(m_settings.database()); });
}

UtilsPtr TController::Utils()
{
    // Passes the raw this, so the controller has to outlive every use of the utilities.
    return madeOnFirstUse(FUtils, [this] { return TModelUtils::New(this, m_settings); });
}

ControllerEFIBoletoPtr TController::BoletoEFI()
{
    return madeOnFirstUse(FBoletoEFI, [this] { return TControllerEFIBoleto::New(m_settings); });
}

VencimentoPtr TController::VencimentoBoleto()
{
    return madeOnFirstUse(FVencimento, [this] { return TModelDAOVencimentoBoleto::New(m_settings.database()); });
}

DAOPtr<TEmpresaOnline> TController::EmpresaOnline()
{
    // This is the only object here made with the edition as well as the database settings.
    return madeOnFirstUse(FEmpresaOnline, [this] { return TModelEmpresaOnline::New(m_settings.database(), m_settings.edition()); });
}
