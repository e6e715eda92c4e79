#include "engine/installation/funnelsink.h"

#include <utility>

namespace korva::launcher {

namespace {

TFunnelSink::TSender& installedSender()
{
    static TFunnelSink::TSender sender;
    return sender;
}

}

void TFunnelSink::install(TSender sender)
{
    installedSender() = std::move(sender);
}

void TFunnelSink::send(const QString& step, const QString& firstTimeKey)
{
    // A copy, so that a sender that uninstalls itself is not destroyed while it runs.
    const TSender sender = installedSender();
    if (sender)
        sender(step, firstTimeKey);
}

}
