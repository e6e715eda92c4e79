#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace shared {

// The single-instance test could not be made: the file it needs and why, or the data
// directory that could not be made and why.
class TSingleInstanceError : public std::runtime_error
{
public:
    enum class EPathKind
    {
        File,
        MissingDirectory,
    };

    TSingleInstanceError(const QString& filePath, const std::string& reason, EPathKind kind = EPathKind::File);

    // The file, or the directory that could not be made.
    const QString& filePath() const;
    EPathKind pathKind() const;

private:
    QString m_filePath;
    EPathKind m_pathKind;
};

}
