#pragma once
// The controller facade: holds nothing until asked, then keeps what it made for as
// long as it lives (ControllerInterfaces.h says what it hands out).
#include "controller/ControllerInterfaces.h"

// Makes the field's object with make() when the field is empty and returns the field.
// When make() raises, the field stays empty, so the next call tries again.
template <class Pointer, class Make>
const Pointer& madeOnFirstUse(Pointer& field, Make&& make)
{
    if (!field)
        field = make();
    return field;
}

class TController : public iController {
public:
    explicit TController(InstallationSettings settings) : m_settings(std::move(settings)) {}
    static ControllerPtr New(InstallationSettings settings);

    MensalidadeSistemaPtr MensalidadeSistema() override;
    DAOPtr<TControleVendas> ControleVendas() override;
    UtilsPtr Utils() override;
    ControllerEFIBoletoPtr BoletoEFI() override;
    VencimentoPtr VencimentoBoleto() override;
    DAOPtr<TEmpresaOnline> EmpresaOnline() override;
    const InstallationSettings& Settings() const override { return m_settings; }

private:
    InstallationSettings m_settings;
    DAOPtr<TEmpresaOnline> FEmpresaOnline;
    VencimentoPtr FVencimento;
    ControllerEFIBoletoPtr FBoletoEFI;
    UtilsPtr FUtils;
    DAOPtr<TControleVendas> FControleVendas;
    MensalidadeSistemaPtr FMensalidadeSistema;
};
