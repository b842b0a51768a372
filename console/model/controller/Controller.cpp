#include "controller/Controller.h"

#include "controller/ControllerEFIBoleto.h"
#include "dao/ControleVendasDao.h"
#include "dao/EmpresaOnlineDao.h"
#include "dao/VencimentoBoletoDao.h"
#include "bank/MensalidadeSistema.h"
#include "lookups/Utils.h"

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
