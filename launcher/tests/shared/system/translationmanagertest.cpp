#include "shared/system/translationmanager.h"

#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// The build copies the catalogue to ../Resources beside this suite's directory,
// which is where the manager looks.
namespace {

using korva::shared::TTranslationManager;

const char* const KNOWN_ID = "launcher.about.title";

bool knownIdTranslates()
{
    return qtTrId(KNOWN_ID) != QLatin1String(KNOWN_ID);
}

TEST(TranslationManagerTest, KeepsAtMostOneTranslatorInstalledAndRemovesIt)
{
    enum class EThen { Keep, Remove, Destroy };
    struct TCase
    {
        const char* name;
        int loads;
        EThen then;
        bool translatesAfterwards;
    };
    const std::vector<TCase> cases = {
        {"loaded once", 1, EThen::Keep, true},
        {"loaded twice", 2, EThen::Keep, true},
        {"loaded twice, then removed", 2, EThen::Remove, false},
        {"loaded once, then destroyed", 1, EThen::Destroy, false},
        {"loaded twice, then destroyed", 2, EThen::Destroy, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = std::make_unique<TTranslationManager>();
        for (int load = 0; load < c.loads; ++load)
            ASSERT_TRUE(manager->loadEnglishTranslation());
        ASSERT_TRUE(knownIdTranslates());

        if (c.then == EThen::Remove)
            manager->removeEnglishTranslation();
        else if (c.then == EThen::Destroy)
            manager.reset();
        // A translator left behind by an earlier load would still answer here.
        EXPECT_EQ(knownIdTranslates(), c.translatesAfterwards);

        manager.reset();
        ASSERT_FALSE(knownIdTranslates());
    }
}

// Every translation id that the code looks up has an entry that takes the
// arguments its caller fills in.
TEST(TranslationManagerTest, CatalogueHasEveryIdWithItsArguments)
{
    struct TCase
    {
        const char* id;
        int arguments;
    };
    const std::vector<TCase> cases = {
        {"launcher.about.title", 0},
        {"launcher.about.text", 6},
        {"%1 %2", 2},
        {"%1:%2", 2},
        {"%1:%2:%3", 3},
        {"time_hours_and_minutes", 2},
        {"time_hours_and_minutes_short", 2},
        {"time_minutes_short", 1},
        {"time_days_hours_and_minutes_short", 3},
        {"time_minutes_and_seconds", 2},
        {"time_minutes_and_seconds_short", 2},
        {"time_second_short", 1},
        {"time_second", 1},
        {"time_seconds_plural", 1},
        {"time_minutes", 1},
        {"time_less_than_one_minute", 0},
        {"time_less_than_one_minute_short", 0},
        {"bounty_list_reroll_is_free", 0},
        {"bounty_list_reroll_is_free_short", 0},
    };
    QTranslator catalogue;
    ASSERT_TRUE(catalogue.load("launcher.en", QCoreApplication::applicationDirPath() + "/../Resources/"));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.id);
        // Unlike qtTrId, the translator answers an empty text for a missing entry.
        const QString text = catalogue.translate(nullptr, c.id);
        ASSERT_FALSE(text.isEmpty());
        for (int argument = 1; argument <= c.arguments; ++argument)
            EXPECT_TRUE(text.contains(QString("%%1").arg(argument))) << "missing %" << argument;
        EXPECT_FALSE(text.contains(QString("%%1").arg(c.arguments + 1))) << text.toStdString();
    }
}

}
