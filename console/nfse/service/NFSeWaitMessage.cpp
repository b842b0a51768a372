/*
 * Provides none(): one shared, lazily created wait message whose show and close do nothing.
 */
#include "NFSeWaitMessage.h"

namespace {

class NoWaitMessage final : public NFSeWaitMessage {
public:
    void show(QObject*, const QString&) override {}
    void showOverActiveWindow(const QString&) override {}
    void close() override {}
};

} // namespace

NFSeWaitMessage& NFSeWaitMessage::none()
{
    static NoWaitMessage instance;
    return instance;
}
