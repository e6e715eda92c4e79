#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace shared {

// The single-instance test could not be made: the file it needs and why.
class TSingleInstanceError : public std::runtime_error
{
public:
    TSingleInstanceError(const QString& filePath, const std::string& reason);

    const QString& filePath() const;

private:
    QString m_filePath;
};

}
