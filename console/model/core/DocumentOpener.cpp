/*
 * Keeps the application-wide opener in one file-scope pointer that setApplicationOpener replaces
 * and applicationOpener reads, so registering null clears it.
 */
#include "core/DocumentOpener.h"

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

bool DocumentOpener::isHttpsLink(const QUrl& url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}
