#pragma once

#include <QString>

namespace korva::launcher {

// Rich text from the network as HTML that names no resource: Qt's rich text would
// load images, backgrounds and style sheets from local files and data: addresses by
// itself. Formatting, colours and links stay; images go, and background pictures and
// linked style sheets are dropped.
QString resourceFreeRichText(const QString& richText);

}
