/*
 * Both settings functions throw NFSeError on every call, so neither yields an issuer nor changes a
 * configuration.
 */
#include "NFSeSettings.h"

TEmitente issuerFromSettings(const InstallationSettings&)
{
    throw NFSeError(QStringLiteral("não implementado"));
}

void applyInstallationSettings(TConfiguracoes&, const InstallationSettings&)
{
    throw NFSeError(QStringLiteral("não implementado"));
}
