/*
 * Implements the entity's two non-inline parts. eEnd locks the weak owner reference and raises
 * Error when the service is gone. The password is kept only in protected form and is unprotected
 * on each read.
 */
#include "entities/MensalidadeSistema.h"

#include "core/Errors.h"
#include "bank/MensalidadeSistemaInterfaces.h"

#include "common/SecretProtection.h"

TMensalidadeSistema::Service& TMensalidadeSistema::eEnd()
{
    const auto parent = FParent.lock();
    if (!parent)
        throw Error(QStringLiteral("O serviço de boletos não está mais disponível."));
    // The service owns this entity, so it outlives the reference handed back.
    return *parent;
}

TMensalidadeSistema& TMensalidadeSistema::PASSWORD(const QString& aValue)
{
    // An empty password stays empty and is never passed through protection.
    FPASSWORD = aValue.isEmpty() ? QString() : QString::fromStdString(common::protectSecret(aValue.toStdString()));
    return *this;
}

QString TMensalidadeSistema::PASSWORD() const
{
    return FPASSWORD.isEmpty() ? QString() : QString::fromStdString(common::unprotectSecret(FPASSWORD.toStdString()));
}
