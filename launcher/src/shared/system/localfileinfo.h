#pragma once

#include <QString>

#include <cstdint>

namespace shared {

// One entry of a directory listing: the file's absolute path and its size.
class TLocalFileInfo
{
public:
    TLocalFileInfo(QString completeFilepath, unsigned long size);
    virtual ~TLocalFileInfo();

    uint64_t getSize() const;
    QString getLocalFilename() const;
    QString getCompleteFilepath() const;

private:
    QString m_completeFilepath;
    uint64_t m_size = 0;
};

}
