#pragma once

#include <QJsonDocument>

#include <memory>

namespace systemsurvey {

class TSystemSurveyCreator;
class TSystemSurveyToJsonConverter;

// A freshly collected survey as the document that is posted.
class TSystemSurveyAsJsonDocumentCreator
{
public:
    TSystemSurveyAsJsonDocumentCreator(std::shared_ptr<TSystemSurveyCreator> creator, std::shared_ptr<TSystemSurveyToJsonConverter> converter);
    virtual ~TSystemSurveyAsJsonDocumentCreator();

    virtual QJsonDocument create() const;

private:
    std::shared_ptr<TSystemSurveyCreator> m_creator;
    std::shared_ptr<TSystemSurveyToJsonConverter> m_converter;
};

// The survey document of this machine, made with a retriever, creator and converter of its own.
QJsonDocument CreateSystemSurveyAsJsonDocument();

}
