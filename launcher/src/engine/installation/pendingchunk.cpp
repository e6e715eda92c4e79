/*
 * Holds the state of one pending chunk: a usage count, its bytes in memory, an optional temporary
 * file, a load type and a lock. These methods only read or set that state, and any locking is left
 * to the callers.
 */
#include "engine/installation/pendingchunk.h"

#include <stdexcept>
#include <utility>

namespace korva::launcher {

void TPendingChunk::addUsage()
{
    ++m_usage;
}

void TPendingChunk::removeUsage()
{
    --m_usage;
}

bool TPendingChunk::used() const
{
    // A count at zero, or below it after extra removals, reads as unused.
    return m_usage > 0;
}

const QByteArray& TPendingChunk::data() const
{
    return m_data;
}

void TPendingChunk::setData(QByteArray data)
{
    m_data = std::move(data);
}

QTemporaryFile& TPendingChunk::makeFile(const QString& fileTemplate)
{
    // Made only once; later calls return the first file and ignore their template.
    if (!m_file)
        m_file = std::make_unique<QTemporaryFile>(fileTemplate);
    return *m_file;
}

QTemporaryFile& TPendingChunk::file()
{
    if (!m_file)
        throw std::logic_error("the chunk has no temporary file");
    return *m_file;
}

QMutex& TPendingChunk::contentLock()
{
    return m_contentLock;
}

TPendingChunk::ELoadType TPendingChunk::loadType() const
{
    return m_loadType;
}

void TPendingChunk::setLoadType(ELoadType loadType)
{
    m_loadType = loadType;
}

}
