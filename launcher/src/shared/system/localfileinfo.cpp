/*
 * Keeps a file's path and size as given; the file name is derived from the path on every call
 * rather than stored.
 */
#include "shared/system/localfileinfo.h"

#include <QFileInfo>

#include <utility>

namespace shared {

TLocalFileInfo::TLocalFileInfo(QString completeFilepath, unsigned long size)
    : m_completeFilepath(std::move(completeFilepath))
    , m_size(size)
{
}

TLocalFileInfo::~TLocalFileInfo() = default;

uint64_t TLocalFileInfo::getSize() const
{
    return m_size;
}

QString TLocalFileInfo::getLocalFilename() const
{
    // Only the last path segment: "/a/b/c.txt" gives "c.txt".
    return QFileInfo(m_completeFilepath).fileName();
}

QString TLocalFileInfo::getCompleteFilepath() const
{
    return m_completeFilepath;
}

}
