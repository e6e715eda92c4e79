/*
 * Connects collection and conversion. create asks the creator for a fresh survey and passes it to
 * the converter, and CreateSystemSurveyAsJsonDocument builds the default chain around a retriever
 * that reads from "/".
 */
#include "systemsurvey/upload/systemsurveyasjsondocumentcreator.h"

#include "systemsurvey/retrievers/systemsurveyvalueretriever.h"
#include "systemsurvey/upload/systemsurveycreator.h"
#include "systemsurvey/upload/systemsurveytojsonconverter.h"

namespace systemsurvey {

TSystemSurveyAsJsonDocumentCreator::TSystemSurveyAsJsonDocumentCreator(
    std::shared_ptr<TSystemSurveyCreator> creator, std::shared_ptr<TSystemSurveyToJsonConverter> converter)
    : m_creator(std::move(creator))
    , m_converter(std::move(converter))
{
}

TSystemSurveyAsJsonDocumentCreator::~TSystemSurveyAsJsonDocumentCreator() = default;

QJsonDocument TSystemSurveyAsJsonDocumentCreator::create() const
{
    // Each call collects the whole survey again; nothing from a previous call is reused.
    return m_converter->convertSystemSurveyDelegated(m_creator->createSystemSurvey());
}

QJsonDocument CreateSystemSurveyAsJsonDocument()
{
    // The creator shares ownership of the retriever; all three objects are released when the
    // function returns.
    auto retriever = std::make_shared<TSystemSurveyValueRetriever>();
    auto creator = std::make_shared<TSystemSurveyCreator>(retriever);
    auto converter = std::make_shared<TSystemSurveyToJsonConverter>();
    const TSystemSurveyAsJsonDocumentCreator documentCreator(creator, converter);
    return documentCreator.create();
}

}
