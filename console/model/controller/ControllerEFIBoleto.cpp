/*
 * The controller creates the charge entity when it is constructed and gives it the settings'
 * person fallbacks. On first use it builds the DAO and the EFI client over a reference to that
 * entity. keepingEntity wraps each of them in an aliasing shared_ptr whose control block owns both
 * the object and the entity.
 */
#include "controller/ControllerEFIBoleto.h"

#include "controller/Controller.h"
#include "efi/EFIBoletoService.h"

namespace {

// An object over the entity that, wherever it goes, keeps the entity alive: the
// holder releases the object first and the entity after it.
template <class Object>
std::shared_ptr<Object> keepingEntity(std::shared_ptr<TEFIBoleto> entity, std::shared_ptr<Object> object)
{
    // Members are destroyed in the reverse order of their declaration, so object, declared second,
    // is released before the entity it refers to.
    struct Holder {
        std::shared_ptr<TEFIBoleto> entity;
        std::shared_ptr<Object> object;
    };
    auto holder = std::make_shared<Holder>(Holder{std::move(entity), std::move(object)});
    Object* raw = holder->object.get();
    // This is the aliasing constructor: the result shares ownership of the whole Holder but points
    // at the object, and the Holder goes only when the last copy does.
    return std::shared_ptr<Object>(std::move(holder), raw);
}

} // namespace

TControllerEFIBoleto::TControllerEFIBoleto(InstallationSettings settings)
    : m_settings(std::move(settings)), FEntity(std::make_shared<TEFIBoleto>()), m_postalCodes(m_settings)
{
    // The fallbacks are set here, before any DAO or client exists to read the entity.
    FEntity->setFallbacks(m_settings.personFallbacks());
}

ControllerEFIBoletoPtr TControllerEFIBoleto::New(InstallationSettings settings)
{
    return std::make_shared<TControllerEFIBoleto>(std::move(settings));
}

std::shared_ptr<iModelDAOEFIBoleto> TControllerEFIBoleto::DAO()
{
    // *FEntity goes to the DAO as a reference; keepingEntity adds the shared owner that keeps it
    // valid.
    return madeOnFirstUse(FDAO, [this] { return keepingEntity(FEntity, TModelDAOEFIBoleto::New(*FEntity, m_settings.database())); });
}

std::shared_ptr<iEFIBoleto> TControllerEFIBoleto::Services()
{
    return madeOnFirstUse(FServices, [this] { return keepingEntity(FEntity, TModelEFIBoleto::New(*FEntity, m_settings)); });
}
