/*
 * Rethrows a shared helper's error as quibeno::Error; a transport failure gets a fixed text and
 * keeps what() as detail when detail is empty.
 */
#include "CommonErrors.h"

#include "uClass.FPopular.WSDL.h"

namespace quibeno::detail {

void rethrowAsQuibenoError(const common::Error& error)
{
    if (dynamic_cast<const common::TransportError*>(&error))
        throw Error("Não foi possível comunicar com o autorizador do Farmácia Popular.",
                    error.detail().empty() ? error.what() : error.detail());
    throw Error(error.what(), error.detail());
}

} // namespace quibeno::detail
