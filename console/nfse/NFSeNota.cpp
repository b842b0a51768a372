/*
 * Both helpers here throw an Error on every call, whatever their arguments.
 */
#include "NFSeNota.h"

#include "Errors.h"

QString decimalTwoPlaces(const QString&)
{
    throw Error(QStringLiteral("não implementado"));
}

QString percentOf(Money, const QString&)
{
    throw Error(QStringLiteral("não implementado"));
}
