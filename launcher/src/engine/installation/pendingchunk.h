#pragma once

#include <QByteArray>
#include <QMutex>
#include <QTemporaryFile>

#include <memory>

namespace korva::launcher {

// The content of one distinct chunk that is needed at positions that cannot be
// written yet. Count, data and load type change only under the downloader's
// pending-chunk mutex. The content lock is held while the content is being cached
// and while it is read back from the temporary file: the same content can reach the
// writer under two URLs, and then two save tasks meet at one pending chunk.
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

    // The temporary file is made only for a chunk that goes to the disk cache (a
    // client of many small files has a pending chunk per file), and created on disk
    // when first opened; file() is for a chunk cached there.
    QTemporaryFile& makeFile(const QString& fileTemplate);
    QTemporaryFile& file();
    QMutex& contentLock();

    ELoadType loadType() const;
    void setLoadType(ELoadType loadType);

private:
    int32_t m_usage = 0;
    QByteArray m_data;
    std::unique_ptr<QTemporaryFile> m_file;
    QMutex m_contentLock;
    ELoadType m_loadType = NotLoaded;
};

}
