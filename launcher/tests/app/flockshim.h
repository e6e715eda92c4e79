#pragma once

#include "support/testhome.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

namespace korva::testing {

// The library that gives a launcher the flock(2) of another file system (see
// probes/flockshim.cpp), copied into the test home: the build tree may be closed to the
// other user of a test, and the loader passes over a library that it cannot read.
inline QString flockShimLibrary()
{
    const QString copy = TTestHome::root() + "/flockshim.so";
    if (!QFileInfo::exists(copy)) {
        QFile::copy(QStringLiteral(FLOCK_SHIM_LIBRARY), copy);
        QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    }
    return copy;
}

}
