/*
 * Builds the uploader from the survey address, the document creator and the sender, which goes to
 * the base. On request it creates the survey document and hands it, with that address, to the
 * base's post.
 */
#include "systemsurvey/upload/systemsurveyuploader.h"

#include "shared/net/jsondocumenthttppostsender.h"
#include "systemsurvey/upload/systemsurveyasjsondocumentcreator.h"

namespace systemsurvey {

TSystemSurveyUploader::TSystemSurveyUploader(const QUrl& url, std::shared_ptr<TSystemSurveyAsJsonDocumentCreator> documentCreator,
    std::shared_ptr<::shared::TJsonDocumentHttpPostSender> sender, QObject* parent)
    : TJsonDocumentUploaderBase(std::move(sender), parent)
    , m_url(url)
    , m_documentCreator(std::move(documentCreator))
{
}

void TSystemSurveyUploader::requestsSystemSurveyAndUploadToServer()
{
    // create() runs before post is called, so each request sends a survey gathered at that moment.
    post(m_url, m_documentCreator->create());
}

bool TSystemSurveyUploader::isSurveyAddress(const QUrl& url)
{
    // Lowering the scheme first makes the http/https comparison ignore case.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.isRelative() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

}
