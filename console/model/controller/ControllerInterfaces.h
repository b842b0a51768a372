#pragma once
// The one object through which the main window reaches the data layer. Each
// operation makes its object on first use and hands out the same one from then on,
// so entities and queries keep their state from one action to the next. Making an
// object may raise; the next call then tries again. The installation settings are
// handed to the controller once, and from it to everything it makes.
#include "controller/ControllerEFIBoletoInterfaces.h"
#include "dao/DaoInterfaces.h"
#include "dao/VencimentoBoletoDao.h"
#include "entities/ControleVendas.h"
#include "entities/EmpresaOnline.h"
#include "entities/MensalidadeSistema.h"
#include "bank/MensalidadeSistemaInterfaces.h"
#include "lookups/UtilsInterfaces.h"
#include "settings/InstallationSettings.h"

#include <memory>

using MensalidadeSistemaPtr = std::shared_ptr<iMensalidadeSistema<TMensalidadeSistema>>;

class iController {
public:
    virtual ~iController() = default;

    virtual MensalidadeSistemaPtr MensalidadeSistema() = 0;
    virtual DAOPtr<TControleVendas> ControleVendas() = 0;
    // The utilities refer back to this controller without keeping it alive.
    virtual UtilsPtr Utils() = 0;
    virtual ControllerEFIBoletoPtr BoletoEFI() = 0;
    virtual VencimentoPtr VencimentoBoleto() = 0;
    virtual DAOPtr<TEmpresaOnline> EmpresaOnline() = 0;
    // The settings the controller was made with.
    virtual const InstallationSettings& Settings() const = 0;
};

using ControllerPtr = std::shared_ptr<iController>;
