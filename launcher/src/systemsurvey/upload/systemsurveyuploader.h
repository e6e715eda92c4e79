#pragma once

#include "shared/net/jsondocumentuploaderbase.h"

#include <QUrl>

#include <memory>

class QObject;

namespace shared {
class TJsonDocumentHttpPostSender;
}

namespace systemsurvey {

class TSystemSurveyAsJsonDocumentCreator;

// Collects the survey and posts it to the survey address. The collection is
// synchronous; the post is not, and its answer is read by the base.
class TSystemSurveyUploader : public ::shared::TJsonDocumentUploaderBase
{
public:
    TSystemSurveyUploader(const QUrl& url, std::shared_ptr<TSystemSurveyAsJsonDocumentCreator> documentCreator,
        std::shared_ptr<::shared::TJsonDocumentHttpPostSender> sender, QObject* parent);

    virtual void requestsSystemSurveyAndUploadToServer();

    // Only an absolute http or https address with a host is worth a survey: the
    // configuration's address is read leniently and may be relative or of another scheme.
    static bool isSurveyAddress(const QUrl& url);

private:
    QUrl m_url;
    std::shared_ptr<TSystemSurveyAsJsonDocumentCreator> m_documentCreator;
};

}
