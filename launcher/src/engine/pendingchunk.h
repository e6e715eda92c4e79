#pragma once

#include <QByteArray>
#include <QTemporaryFile>

namespace korva::launcher {

// The content of one distinct chunk that is needed at positions that cannot be
// written yet. Count, data and load type change only under the downloader's
// pending-chunk mutex; the temporary file is used by the one task that handles it.
class TPendingChunk
{
public:
    enum ELoadType : int32_t {
        NotLoaded = 0,
        InMemory = 1,
        InTemporaryFile = 2,
    };

    TPendingChunk() = default;
    TPendingChunk(const TPendingChunk&) = delete;
    TPendingChunk& operator=(const TPendingChunk&) = delete;

    void addUsage();
    void removeUsage();
    bool used() const;

    const QByteArray& data() const;
    void setData(QByteArray data);

    // Created on disk when first opened.
    QTemporaryFile& file();

    ELoadType loadType() const;
    void setLoadType(ELoadType loadType);

private:
    int32_t m_usage = 0;
    QByteArray m_data;
    QTemporaryFile m_file;
    ELoadType m_loadType = NotLoaded;
};

}
