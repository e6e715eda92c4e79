/*
 * Holds the write state of one file, which the writer's tasks share through shared pointers: a
 * copy of the chunked file, the positions still to write, the touched and refused flags, and a
 * target QFile named by the full path but not opened. The accessors hand out references without
 * locking, so callers hold fileLock() around their use.
 */
#include "engine/installation/chunkedfilestate.h"

namespace korva::launcher {

TChunkedFileState::TChunkedFileState(const TChunkedFileInPackage& file, const std::list<int>& remaining, const QString& fullPath)
    : m_file(file)
    , m_remainingChunks(remaining)
    , m_targetFile(fullPath)
{
}

const TChunkedFileInPackage& TChunkedFileState::fileData() const
{
    return m_file;
}

QMutex& TChunkedFileState::fileLock()
{
    return m_fileLock;
}

std::list<int>& TChunkedFileState::remainingChunks()
{
    return m_remainingChunks;
}

bool TChunkedFileState::touched() const
{
    return m_touched;
}

void TChunkedFileState::setTouched(bool touched)
{
    m_touched = touched;
}

bool TChunkedFileState::refused() const
{
    return m_refused;
}

void TChunkedFileState::setRefused(bool refused)
{
    m_refused = refused;
}

QFile& TChunkedFileState::targetFile()
{
    return m_targetFile;
}

}
