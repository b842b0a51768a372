/*
 * Holds one process-wide DocumentOpener pointer: setApplicationOpener stores it, applicationOpener
 * returns it, and it starts as null.
 */
#include "DocumentOpener.h"

namespace {

DocumentOpener* registeredOpener = nullptr;

} // namespace

void DocumentOpener::setApplicationOpener(DocumentOpener* opener)
{
    registeredOpener = opener;
}

DocumentOpener* DocumentOpener::applicationOpener()
{
    return registeredOpener;
}
