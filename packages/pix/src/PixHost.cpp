/*
 * Keeps the host application's callbacks in process-wide statics guarded by one mutex. The
 * wrappers fall back when a hook is absent: messages go to standard error and message pumping is
 * skipped. Each wrapper copies the hooks under the lock and calls them outside it, so a hook may
 * itself call SetHostHooks without deadlocking.
 */
#include "PixHost.h"

#include <iostream>
#include <mutex>

namespace pix {

namespace {

std::mutex hooksMutex;

THostHooks& hooks()
{
    static THostHooks current;
    return current;
}

std::function<TPrinter*()>& printerProvider()
{
    static std::function<TPrinter*()> provider;
    return provider;
}

} // namespace

void SetHostHooks(const THostHooks& newHooks)
{
    std::lock_guard lock(hooksMutex);
    hooks() = newHooks;
}

THostHooks GetHostHooks()
{
    std::lock_guard lock(hooksMutex);
    return hooks();
}

void HostMessageBox(const std::string& text, TMsgDlgType type)
{
    const auto h = GetHostHooks();
    if (h.messageBox)
        h.messageBox(text, type);
    else
        std::cerr << text << '\n';
}

void HostProcessMessages()
{
    const auto h = GetHostHooks();
    if (h.processMessages)
        h.processMessages();
}

void SetDefaultPrinter(std::function<TPrinter*()> provider)
{
    std::lock_guard lock(hooksMutex);
    printerProvider() = std::move(provider);
}

// Used by the line printing routine; null when the host installed no printer.
TPrinter* defaultPrinter()
{
    std::function<TPrinter*()> provider;
    {
        std::lock_guard lock(hooksMutex);
        provider = printerProvider();
    }
    // The provider is called outside the lock, for the same reason as the hooks.
    return provider ? provider() : nullptr;
}

TField::~TField() = default;
TCheckBox::~TCheckBox() = default;
TEditControl::~TEditControl() = default;
TPrinter::~TPrinter() = default;

} // namespace pix
