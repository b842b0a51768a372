#pragma once
// Hands a document or a link to the desktop's default handler. The data layer has no
// desktop of its own: the console's dialog service implements this, and tests record
// what would have been opened. openDocument throws Error when the desktop refuses.
#include <QUrl>

class DocumentOpener {
public:
    virtual ~DocumentOpener() = default;
    virtual void openDocument(const QUrl& url) = 0;

    // An absolute https address with a host: the only kind of link the console hands
    // to the desktop, since links come from outside answers.
    static bool isHttpsLink(const QUrl& url);

    // The opener of objects made without one (the main window registers its dialog
    // service at start-up); null until then. Not owned.
    static void setApplicationOpener(DocumentOpener* opener);
    static DocumentOpener* applicationOpener();
};
