#pragma once

#include <QString>

#include <functional>

namespace korva::launcher {

// Where the engine's funnel events go. The application installs its sender, so the
// engine never needs the application; without a sender nothing is sent. GUI thread only.
class TFunnelSink
{
public:
    using TSender = std::function<void(const QString& step, const QString& firstTimeKey)>;

    // An empty sender uninstalls.
    static void install(TSender sender);
    static void send(const QString& step, const QString& firstTimeKey);
};

}
