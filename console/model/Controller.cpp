/*
 * Hands out the data layer's objects. Each accessor passes its own member and a factory lambda to
 * madeOnFirstUse.
 */
#include "Controller.h"

#include "Controller.EFIBoleto.h"
#include "Model.DAO.ControleVendas.h"
#include "Model.DAO.EmpresaOnline.h"
#include "Model.DAO.VencimentoBoleto.h"
#include "Model.MensalidadeSistema.h"
#include "Model.Utils.h"

ControllerPtr TController::New()
{
    return std::make_shared<TController>();
}

MensalidadeSistemaPtr TController::MensalidadeSistema()
{
    return madeOnFirstUse(FMensalidadeSistema, [] { return TModelMensalidadeSistema::New(); });
}

DAOPtr<TControleVendas> TController::ControleVendas()
{
    return madeOnFirstUse(FControleVendas, [] { return TModelControleVendas::New(); });
}

UtilsPtr TController::Utils()
{
    // The only factory that captures this: the utils object is given the controller itself.
    return madeOnFirstUse(FUtils, [this] { return TModelUtils::New(this); });
}

ControllerEFIBoletoPtr TController::BoletoEFI()
{
    return madeOnFirstUse(FBoletoEFI, [] { return TControllerEFIBoleto::New(); });
}

VencimentoPtr TController::VencimentoBoleto()
{
    return madeOnFirstUse(FVencimento, [] { return TModelDAOVencimentoBoleto::New(); });
}

DAOPtr<TEmpresaOnline> TController::EmpresaOnline()
{
    return madeOnFirstUse(FEmpresaOnline, [] { return TModelEmpresaOnline::New(); });
}
