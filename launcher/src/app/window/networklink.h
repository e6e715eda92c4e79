#pragma once

class QUrl;

namespace korva::launcher {

// Opens a link that came from the network in the system browser, but only over http
// or https: another scheme (file:, a custom one) could start a local program, so such
// a link is logged and left alone. True when the link was handed to the browser.
bool openLinkFromNetwork(const QUrl& url);

}
