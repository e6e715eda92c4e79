#pragma once

#include "engine/installation/chunkedfileinpackage.h"

#include <QFile>
#include <QMutex>
#include <QString>

#include <list>

namespace korva::launcher {

// The write state of one target file, shared by every chunk that feeds the file and
// by the tasks that write it. Touched only while fileLock() is held.
class TChunkedFileState
{
public:
    TChunkedFileState(const TChunkedFileInPackage& file, const std::list<int>& remaining, const QString& fullPath);
    TChunkedFileState(const TChunkedFileState&) = delete;
    TChunkedFileState& operator=(const TChunkedFileState&) = delete;

    const TChunkedFileInPackage& fileData() const;
    QMutex& fileLock();
    // Positions still to be written, in writing order.
    std::list<int>& remainingChunks();
    bool touched() const;
    void setTouched(bool touched);
    // Set when the file's path leads through a symbolic link: nothing is written to
    // it for the rest of the run.
    bool refused() const;
    void setRefused(bool refused);
    QFile& targetFile();

private:
    TChunkedFileInPackage m_file;
    QMutex m_fileLock;
    std::list<int> m_remainingChunks;
    bool m_touched = false;
    bool m_refused = false;
    QFile m_targetFile;
};

}
